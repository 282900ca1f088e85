// Long texts in a scroll area that holds only the rows in view (and a few more on each side): the
// webview lays text out at about 2 s a megabyte, so a whole bundle or file never enters the
// document. Rows are equal in height (the text never wraps; a very long line continues on further
// rows), placed absolutely in a spacer as tall as all rows together.
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
  type RefObject,
} from "react";

import { lineStarts, rowText, textRows, type TextRows } from "../lib/lineIndex";
import { rowWindow, spacerHeight, type RowWindow } from "../lib/virtualRows";

/** Longest row drawn; a longer line continues on the next rows. */
export const MAX_ROW_LENGTH = 1000;
// Comfortably below the webview's largest layout position (about 33.5 million pixels).
const MAX_SPACER = 15_000_000;
const OVERSCAN = 20;
// Used until the row's real height is known (12 px code font at line height 1.55).
const DEFAULT_ROW_HEIGHT = 18.6;
// Used while the area has no height yet (not laid out).
const FALLBACK_VIEWPORT = 800;

export function useTextRows(text: string): TextRows {
  return useMemo(() => textRows(text, MAX_ROW_LENGTH, lineStarts(text)), [text]);
}

export interface VirtualRows extends RowWindow {
  rowHeight: number;
  spacer: number;
  onScroll: () => void;
}

/**
 * The rows to draw for a scroll area (`scroller`) whose rows sit in `body` (a descendant of it,
 * which also gives the rows' line height).
 */
export function useVirtualRows(
  scroller: RefObject<HTMLElement | null>,
  body: RefObject<HTMLElement | null>,
  rowCount: number,
): VirtualRows {
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW_HEIGHT);
  const [view, setView] = useState({ scrolled: 0, height: FALLBACK_VIEWPORT });
  const bodyTop = useRef(0);

  const measure = useCallback(() => {
    const area = scroller.current;
    const rows = body.current;
    if (!area || !rows) return;
    const lineHeight = Number.parseFloat(getComputedStyle(rows).lineHeight);
    if (Number.isFinite(lineHeight) && lineHeight > 0) setRowHeight(lineHeight);
    bodyTop.current = rows.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    const height = area.clientHeight > 0 ? area.clientHeight : FALLBACK_VIEWPORT;
    const scrolled = Math.max(0, area.scrollTop - bodyTop.current);
    setView((old) => (old.scrolled === scrolled && old.height === height ? old : { scrolled, height }));
  }, [scroller, body]);

  useLayoutEffect(() => {
    measure();
    const area = scroller.current;
    if (!area || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(area);
    return () => observer.disconnect();
  }, [measure, scroller]);

  const onScroll = useCallback(() => {
    const area = scroller.current;
    if (!area) return;
    const scrolled = Math.max(0, area.scrollTop - bodyTop.current);
    setView((old) => (old.scrolled === scrolled ? old : { ...old, scrolled }));
  }, [scroller]);

  const inView = rowWindow(view.scrolled, rowCount, rowHeight, view.height, MAX_SPACER, OVERSCAN);
  return { ...inView, rowHeight, spacer: spacerHeight(rowCount, rowHeight, MAX_SPACER), onScroll };
}

/** Style of the element that stands for all rows. */
export function spacerStyle(virtual: VirtualRows, widest: number): CSSProperties {
  return { display: "block", position: "relative", height: virtual.spacer, minWidth: `${widest}ch` };
}

/** Style of one row (or of what stands beside it, such as its line number). */
export function rowStyle(virtual: VirtualRows, row: number): CSSProperties {
  return {
    display: "block",
    position: "absolute",
    left: 0,
    top: row * virtual.rowHeight + virtual.shift,
    height: virtual.rowHeight,
  };
}

/** The rows of the window, drawn by `draw`. */
export function drawRows(virtual: VirtualRows, draw: (row: number) => ReactNode): ReactNode[] {
  const drawn: ReactNode[] = [];
  for (let row = virtual.first; row < virtual.last; row += 1) drawn.push(draw(row));
  return drawn;
}

/**
 * A preformatted block (class and label as given) showing a long text unchanged, with only the
 * rows in view in the document.
 */
export function VirtualText({ text, className, label }: { text: string; className: string; label: string }) {
  const scroller = useRef<HTMLPreElement>(null);
  const body = useRef<HTMLSpanElement>(null);
  const rows = useTextRows(text);
  const virtual = useVirtualRows(scroller, body, rows.rowCount);
  return (
    <pre ref={scroller} className={className} aria-label={label} onScroll={virtual.onScroll}>
      <span ref={body} className="virtual-rows" style={spacerStyle(virtual, rows.widest)}>
        {drawRows(virtual, (row) => (
          <span key={row} className="virtual-row" style={rowStyle(virtual, row)}>
            {rowText(rows, row)}
          </span>
        ))}
      </span>
    </pre>
  );
}
