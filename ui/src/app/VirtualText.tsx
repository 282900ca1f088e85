// Long texts in a scroll area that holds only the rows in view (and a few more on each side): the
// webview lays text out at about 2 s a megabyte, so a whole bundle or file never enters the
// document. Rows are equal in height (the text never wraps; a very long line continues on further
// rows), placed absolutely in a spacer as tall as all rows together.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
  type RefObject,
} from "react";

import { lineStarts, RowIndexer, textRows, type TextRows } from "../lib/lineIndex";
import { rowWindow, spacerHeight, type RowWindow } from "../lib/virtualRows";

/** Longest row drawn; a longer line continues on the next rows. */
export const MAX_ROW_LENGTH = 1000;
// Comfortably below the webview's largest layout position (about 33.5 million pixels).
const MAX_SPACER = 15_000_000;
// Rows drawn beyond each edge of the view. Rows scrolled in are drawn within the scroll's own
// frame, so a small margin is enough, and every row more is laid out and painted on each jump.
const OVERSCAN = 6;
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

// What a preformatted block indexes before its first paint (whole lines; more when the first rows
// need it), and then, between frames, in slices of about SLICE_MS. The first part stays small: the
// first preview in a window runs this code before the engine has compiled it, at about 40 ns a
// character.
const FIRST_UNITS = 32 * 1024;
const FIRST_ROWS = 200;
const SLICE_UNITS = 256 * 1024;
const SLICE_MS = 8;

/**
 * A preformatted block (class and label as given, in a frame of class `<class>-frame`) showing a
 * long text unchanged, with only the rows in view in the document. It paints its first rows at once
 * and finds the rest of its rows between frames; until then the scroll height is a guess from the
 * rows found, and rows scrolled to are found when drawn (all of them when the view reaches the end).
 */
export function VirtualText({ text, className, label }: { text: string; className: string; label: string }) {
  const scroller = useRef<HTMLPreElement>(null);
  const body = useRef<HTMLSpanElement>(null);
  const indexer = useMemo(() => {
    const made = new RowIndexer(text, MAX_ROW_LENGTH);
    made.advance(FIRST_UNITS);
    made.reach(FIRST_ROWS);
    return made;
  }, [text]);
  // Draws again once every row is found (the scroll height is then exact).
  const [, setIndexed] = useState<RowIndexer | null>(null);
  // Set when the view reached the end before every row was found: it stays at the end.
  const keepAtEnd = useRef(false);
  useEffect(() => {
    if (indexer.done) return;
    // One slice a frame, just after it, so that frames go on being drawn while the rows are found
    // (a chain of tasks would keep the webview from drawing); the first waits for the first rows
    // to be painted.
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const slice = () => {
      const until = performance.now() + SLICE_MS;
      do indexer.advance(SLICE_UNITS);
      while (!indexer.done && performance.now() < until);
      if (indexer.done) setIndexed(indexer);
      else next();
    };
    const next = () => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(slice, 0);
      });
    };
    next();
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [indexer]);
  const virtual = useVirtualRows(scroller, body, indexer.estimatedRowCount);
  const onScroll = () => {
    virtual.onScroll();
    const area = scroller.current;
    if (!area || indexer.done || area.scrollTop + area.clientHeight < area.scrollHeight - 1) return;
    indexer.finish();
    keepAtEnd.current = true;
    setIndexed(indexer);
  };
  useLayoutEffect(() => {
    const area = scroller.current;
    if (!keepAtEnd.current || !indexer.done || !area) return;
    keepAtEnd.current = false;
    // The rows found at the end may have made the spacer taller than the view had scrolled.
    if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) return;
    area.scrollTop = area.scrollHeight;
    virtual.onScroll();
  });
  // Rows scrolled to before the background indexing got there are found now.
  indexer.reach(virtual.last);
  const last = Math.min(virtual.last, indexer.rowCount);
  return (
    <div className={`${className}-frame`}>
      <pre ref={scroller} className={className} aria-label={label} onScroll={onScroll}>
        <span ref={body} className="virtual-rows" style={spacerStyle(virtual, indexer.widest)}>
          {drawRows({ ...virtual, last }, (row) => (
            <span key={row} className="virtual-row" style={rowStyle(virtual, row)}>
              {indexer.rowText(row)}
            </span>
          ))}
        </span>
      </pre>
    </div>
  );
}
