// The preview's code view: line buttons and text for the rows in view only, coloured by
// highlight.js a part at a time between frames, so that a long file shows its plain text at once
// and never holds the page for long.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { useOps } from "../../app/AppContext";
import type { FileTreeNode } from "../../backend/types";
import { drawRows, rowStyle, spacerStyle, useTextRows, useVirtualRows } from "../../app/VirtualText";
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

/**
 * Highlights the text a part at a time (the first part at once, so a short file never flickers)
 * and answers the markup of each line done so far; `version` changes as more lines are done.
 */
function useLineHighlighter(rows: TextRows, language: PreviewLanguage): { highlighter: LineHighlighter | null } {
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
      do highlighter.step();
      while (!highlighter.done && performance.now() - started < SLICE_MS);
      setVersion((version) => version + 1);
      if (!highlighter.done) cancel = afterNextFrame(slice);
    };
    cancel = afterNextFrame(slice);
    return () => cancel();
  }, [highlighter]);
  return { highlighter };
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
  const ops = useOps();
  const known = previewLanguage(language);
  const rows = useTextRows(content);
  const { highlighter } = useLineHighlighter(rows, known);
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLElement>(null);
  const virtual = useVirtualRows(scroller, body, rows.rowCount);
  const digits = String(rows.lineCount).length;
  return (
    <div
      ref={scroller}
      className="code-preview"
      role="region"
      aria-label="File contents"
      onScroll={virtual.onScroll}
    >
      <div className="line-number-gutter" style={{ minWidth: `max(48px, calc(${digits}ch + 20px))` }}>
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
  );
});
