// The preview's code view: line buttons and text for the rows in view only, coloured by
// highlight.js a part at a time between frames, so that a long file shows its plain text at once
// and never holds the page for long.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";

import { useOps } from "../../app/AppContext";
import type { FileTreeNode } from "../../backend/types";
import { drawRows, rowStyle, spacerStyle, useTextRows, useVirtualRows, type VirtualRows } from "../../app/VirtualText";
import { rowEnd, rowLine, rowStart, rowStartsLine, type TextRows } from "../../lib/lineIndex";
import {
  highlightedPieces,
  LineHighlighter,
  previewLanguage,
  type HighlightPiece,
  type PreviewLanguage,
} from "../../lib/previewHighlight";

// Work per frame before the page gets to draw and answer input again.
const SLICE_MS = 8;
// Colouring waits while the view scrolls (and this long after), so that every frame of a scroll
// goes to drawing the rows that come into view.
const SCROLL_PAUSE_MS = 150;

// Runs `callback` in a task of its own just after the next frame is drawn, so that work scheduled
// this way always leaves the page a frame between two pieces of it (a chain of zero timeouts does
// not: the webview may run timer after timer and put off drawing). Answers a function that cancels.
function afterNextFrame(callback: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (typeof requestAnimationFrame !== "function") {
    timer = setTimeout(callback, 16);
    return () => clearTimeout(timer);
  }
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(callback, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/** The lines (first, last exclusive) of the rows in view, and when the view last scrolled. */
interface ViewState {
  firstLine: number;
  lastLine: number;
  scrolledAt: number;
}

/**
 * Highlights the text a part at a time (the first part at once, so a short file never flickers),
 * a slice of at most SLICE_MS each frame, and draws again only when a slice coloured a line in
 * view (`view`); the rows drawn later read the highlighter as they are drawn.
 */
function useLineHighlighter(
  rows: TextRows,
  language: PreviewLanguage,
  view: { current: ViewState },
): LineHighlighter | null {
  const highlighter = useMemo(() => {
    if (language === "plaintext") return null;
    const created = new LineHighlighter(rows.text, rows.lineStarts, language);
    created.step();
    return created;
  }, [rows, language]);
  const [, setVersion] = useState(0);
  useEffect(() => {
    if (!highlighter || highlighter.done) return;
    let cancel: () => void;
    const slice = () => {
      const started = performance.now();
      if (started - view.current.scrolledAt >= SCROLL_PAUSE_MS) {
        const from = highlighter.highlightedLines;
        do highlighter.step();
        while (!highlighter.done && performance.now() - started + highlighter.nextStepMs <= SLICE_MS);
        const { firstLine, lastLine } = view.current;
        if (from < lastLine && highlighter.highlightedLines > firstLine) setVersion((version) => version + 1);
      }
      if (!highlighter.done) cancel = afterNextFrame(slice);
    };
    cancel = afterNextFrame(slice);
    return () => cancel();
  }, [highlighter, view]);
  return highlighter;
}

function drawPieces(pieces: HighlightPiece[]): ReactNode[] {
  return pieces.map((piece, index) =>
    typeof piece === "string" ? (
      piece
    ) : (
      <span key={index} className={piece.className}>
        {drawPieces(piece.children)}
      </span>
    ),
  );
}

// One row of text: highlight.js's pieces for its part of the line when the line is highlighted,
// else its plain text. Every character goes into the document as text.
const CodeRow = memo(function CodeRow({
  text,
  html,
  from,
  top,
  height,
}: {
  text: string;
  html: string | null | undefined;
  from: number;
  top: number;
  height: number;
}) {
  const lineFeed = text.endsWith("\n");
  const shown = lineFeed ? text.slice(0, -1) : text;
  return (
    <span className="code-row" style={{ display: "block", position: "absolute", left: 0, top, height }}>
      {html ? drawPieces(highlightedPieces(html, from, from + shown.length)) : shown}
      {lineFeed ? "\n" : null}
    </span>
  );
});

// The line buttons of the rows in view: drawn again when the view moves, not when colouring
// goes on.
const Gutter = memo(function Gutter({
  file,
  rows,
  virtual,
}: {
  file: FileTreeNode;
  rows: TextRows;
  virtual: VirtualRows;
}) {
  const ops = useOps();
  return (
    <span className="virtual-rows" style={spacerStyle(virtual, 0)}>
      {drawRows(virtual, (row) => {
        if (!rowStartsLine(rows, row)) return null;
        const line = rowLine(rows, row) + 1;
        return (
          <button
            key={row}
            type="button"
            className="line-number-button"
            style={{ ...rowStyle(virtual, row), right: 0 }}
            title={`Open line ${line} in editor`}
            onClick={() => void ops.openInEditor(file, line)}
          >
            {line}
          </button>
        );
      })}
    </span>
  );
}, sameGutter);

function sameGutter(
  before: { file: FileTreeNode; rows: TextRows; virtual: VirtualRows },
  after: { file: FileTreeNode; rows: TextRows; virtual: VirtualRows },
): boolean {
  const [a, b] = [before.virtual, after.virtual];
  return (
    before.file === after.file &&
    before.rows === after.rows &&
    a.first === b.first &&
    a.last === b.last &&
    a.shift === b.shift &&
    a.rowHeight === b.rowHeight &&
    a.spacer === b.spacer
  );
}

// Only the text's own markup-free rendering reaches the page: plain text is drawn as text, and the
// pieces highlight.js marked are drawn as spans of its scope classes holding text. The language
// class is taken from the bundled list, never from the backend's answer as such.
export const CodeView = memo(function CodeView({
  file,
  content,
  language,
}: {
  file: FileTreeNode;
  content: string;
  language: string;
}) {
  const known = previewLanguage(language);
  const rows = useTextRows(content);
  const view = useRef<ViewState>({ firstLine: 0, lastLine: 0, scrolledAt: -Infinity });
  const highlighter = useLineHighlighter(rows, known, view);
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLElement>(null);
  const virtual = useVirtualRows(scroller, body, rows.rowCount);
  const firstLine = virtual.last > virtual.first ? rowLine(rows, virtual.first) : 0;
  const lastLine = virtual.last > virtual.first ? rowLine(rows, virtual.last - 1) + 1 : 0;
  useLayoutEffect(() => {
    view.current.firstLine = firstLine;
    view.current.lastLine = lastLine;
  }, [firstLine, lastLine]);
  // The rows that come into view are drawn within the scroll's own frame, never a frame late over
  // an empty stretch.
  const { onScroll } = virtual;
  const scrolled = useCallback(() => {
    view.current.scrolledAt = performance.now();
    flushSync(onScroll);
  }, [onScroll]);
  const digits = String(rows.lineCount).length;
  return (
    <div className="code-preview-frame">
      <div ref={scroller} className="code-preview" role="region" aria-label="File contents" onScroll={scrolled}>
        <div className="line-number-gutter" style={{ minWidth: `max(48px, calc(${digits}ch + 20px))` }}>
          <Gutter file={file} rows={rows} virtual={virtual} />
        </div>
        <pre className={`preview-code language-${known}`}>
          <code ref={body} style={spacerStyle(virtual, rows.widest)}>
            {drawRows(virtual, (row) => {
              const line = rowLine(rows, row);
              const start = rowStart(rows, row);
              const top = rowStyle(virtual, row).top as number;
              return (
                <CodeRow
                  key={row}
                  text={rows.text.slice(start, rowEnd(rows, row))}
                  html={highlighter?.lineHtml(line)}
                  from={start - rows.lineStarts[line]}
                  top={top}
                  height={virtual.rowHeight}
                />
              );
            })}
          </code>
        </pre>
      </div>
    </div>
  );
});
