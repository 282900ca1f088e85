// The arithmetic of a list of equal-height rows of which only those in view are drawn.
//
// A scroll area cannot be arbitrarily tall (the webview's layout positions stop a little above
// 33 million pixels), so past `maxSpacer` the spacer that gives the scroll bar its length is
// capped and scroll positions are mapped proportionally onto the rows: the first and last
// positions still show the first and last rows, and every row can be reached.

/** Height of the spacer that stands for all rows. */
export function spacerHeight(rowCount: number, rowHeight: number, maxSpacer: number): number {
  return Math.min(rowCount * rowHeight, maxSpacer);
}

/**
 * How far into the rows (in pixels of the full, unscaled height) the viewport's top edge is, for
 * a scroll offset measured from the spacer's top.
 */
export function contentTop(
  scrolled: number,
  rowCount: number,
  rowHeight: number,
  viewportHeight: number,
  maxSpacer: number,
): number {
  const total = rowCount * rowHeight;
  const spacer = spacerHeight(rowCount, rowHeight, maxSpacer);
  const clamped = Math.max(0, Math.min(scrolled, Math.max(0, spacer - viewportHeight)));
  if (total <= spacer) return clamped;
  const range = spacer - viewportHeight;
  if (range <= 0) return 0;
  return (clamped / range) * (total - viewportHeight);
}

export interface RowWindow {
  /** First row drawn (inclusive). */
  first: number;
  /** Last row drawn (exclusive). */
  last: number;
  /** Add to a row's natural top (row * rowHeight) to place it in the spacer; 0 unless scaled. */
  shift: number;
}

/** The rows to draw: those in view and `overscan` more on each side. */
export function rowWindow(
  scrolled: number,
  rowCount: number,
  rowHeight: number,
  viewportHeight: number,
  maxSpacer: number,
  overscan: number,
): RowWindow {
  if (rowCount === 0 || rowHeight <= 0) return { first: 0, last: 0, shift: 0 };
  const top = contentTop(scrolled, rowCount, rowHeight, viewportHeight, maxSpacer);
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const last = Math.min(rowCount, Math.ceil((top + Math.max(viewportHeight, rowHeight)) / rowHeight) + overscan);
  const scaled = rowCount * rowHeight > maxSpacer;
  const visibleScroll = Math.max(0, Math.min(scrolled, Math.max(0, maxSpacer - viewportHeight)));
  return { first, last, shift: scaled ? visibleScroll - top : 0 };
}
