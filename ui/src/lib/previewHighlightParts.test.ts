import { describe, expect, it } from "vitest";

import { lineStarts } from "./lineIndex";
import { highlightPreview, LineHighlighter, splitHighlightedLines } from "./previewHighlight";

// A clock on which every call of the highlighter seems to take `ms` milliseconds.
function slowClock(ms: number): () => number {
  let time = 0;
  let calls = 0;
  return () => {
    calls += 1;
    if (calls % 2 === 0) time += ms;
    return time;
  };
}

// The characters each step coloured, and the lines it gave.
function run(highlighter: LineHighlighter, text: string, starts: Uint32Array) {
  const parts: number[] = [];
  while (!highlighter.done) {
    const from = highlighter.highlightedLines;
    highlighter.step();
    const to = highlighter.highlightedLines;
    if (to > from) parts.push((to < starts.length ? starts[to] : text.length) - starts[from]);
  }
  return parts;
}

describe("LineHighlighter's part sizes", () => {
  const text = "let value = 1; // note\n".repeat(3000);
  const starts = lineStarts(text);

  it("shrinks its parts to a few lines when colouring is slow, and a new one starts that small", () => {
    const slow = new LineHighlighter(text, starts, "typescript", slowClock(40));
    const parts = run(slow, text, starts);
    expect(parts[0]).toBeGreaterThan(4000);
    // Every part seems to take 40 ms: after two of them the parts are as small as parts get (a few
    // lines), and the lines are still those of one highlighting of the whole text.
    expect(Math.max(...parts.slice(2))).toBeLessThan(300);
    const lines = Array.from({ length: starts.length }, (_, line) => slow.lineHtml(line));
    const whole = splitHighlightedLines(highlightPreview(text, "typescript"));
    expect(lines).toEqual(whole.map((line) => (line.includes("<") ? line : null)));

    // The next file in the same language does not start with a part sized by a guess.
    const next = new LineHighlighter(text, starts, "typescript", slowClock(40));
    next.step();
    expect(starts[next.highlightedLines]).toBeLessThan(300);
  });

  it("grows its parts again when colouring is fast", () => {
    const fast = new LineHighlighter(text, starts, "typescript", slowClock(0));
    const parts = run(fast, text, starts);
    expect(Math.max(...parts)).toBeGreaterThan(8000);
  });
});
