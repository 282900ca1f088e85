import hljs from "highlight.js/lib/core";
import { describe, expect, it, vi } from "vitest";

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

describe("LineHighlighter and a construct left open at a part's end", () => {
  const code = "let a = 1;\n".repeat(60);
  const comment = `/*\n${"inside the comment\n".repeat(400)}*/\n`;
  const text = `${code}${comment}let b = 2;\n`;
  const starts = lineStarts(text);
  const after = starts.length - 2;

  it.each([
    // 40 ms a call: the estimate falls to a few characters a millisecond, so no call may take the
    // 7,600-character comment whole; it is cut and the code after it is still coloured as code.
    ["slow colouring cuts it", 40, 1_000, false],
    // Calls that take no time: the part grows until the comment is inside it, as one
    // highlighting of the whole text colours it.
    ["fast colouring takes it whole", 0, 16 * 1024, true],
  ])("%s", (_case, msPerCall, mostChars, whole) => {
    // Colouring has gone at this speed for a while (the speed is kept per language).
    const before = code.repeat(40);
    run(new LineHighlighter(before, lineStarts(before), "typescript", slowClock(msPerCall)), before, lineStarts(before));
    const calls: number[] = [];
    const original = hljs.highlight.bind(hljs);
    const highlight = vi.spyOn(hljs, "highlight").mockImplementation((code, options) => {
      calls.push((code as string).length);
      return original(code as string, options as unknown as { language: string; ignoreIllegals?: boolean });
    });
    const highlighter = new LineHighlighter(text, starts, "typescript", slowClock(msPerCall));
    try {
      while (!highlighter.done) highlighter.step();
    } finally {
      highlight.mockRestore();
    }
    expect(Math.max(...calls)).toBeLessThanOrEqual(mostChars);
    expect(highlighter.lineHtml(0)).toContain("hljs-keyword");
    expect(highlighter.lineHtml(61)).toBe('<span class="hljs-comment">inside the comment</span>');
    expect(highlighter.lineHtml(after)).toContain("hljs-keyword");
    const lines = Array.from({ length: starts.length }, (_, line) => highlighter.lineHtml(line));
    const one = splitHighlightedLines(highlightPreview(text, "typescript")).map((line) => (line.includes("<") ? line : null));
    expect(lines.every((line, index) => line === one[index])).toBe(whole);
  });
});
