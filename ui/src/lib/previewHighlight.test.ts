import { beforeEach, describe, expect, it } from "vitest";

import { countLines } from "./format";
import { lineStarts } from "./lineIndex";
import {
  escapeHtml,
  forgetColouringSpeeds,
  highlightedPieces,
  highlightPreview,
  LineHighlighter,
  previewLanguage,
  splitHighlightedLines,
} from "./previewHighlight";

// Parses markup the way the page inserts it, so tests look at elements, not at spelling.
function render(html: string): HTMLElement {
  const host = document.createElement("code");
  host.innerHTML = html;
  return host;
}

function scoped(html: string, scope: string): string[] {
  return [...render(html).querySelectorAll(`.hljs-${scope}`)].map((element) => element.textContent ?? "");
}

describe("previewLanguage", () => {
  it.each([
    ["typescript", "typescript"],
    ["toml", "toml"],
    ["plaintext", "plaintext"],
    ["python", "plaintext"],
    ["", "plaintext"],
    ['x" onmouseover="alert(1)', "plaintext"],
    ["TypeScript", "plaintext"],
  ])("%j previews as %s", (name, expected) => expect(previewLanguage(name)).toBe(expected));
});

describe("highlightPreview", () => {
  it("escapes the five markup characters of plain text", () => {
    expect(escapeHtml(`<a href="x">Tom & 'Jerry'</a>`)).toBe(
      "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#039;Jerry&#039;&lt;/a&gt;",
    );
    expect(highlightPreview("<b>&</b>", "plaintext")).toBe("&lt;b&gt;&amp;&lt;/b&gt;");
  });

  it.each(["plaintext", "unknown", "markdown", "typescript", "javascript", "json", "yaml", "rust", "toml"])(
    "never turns file text into elements other than its own spans (%s)",
    (language) => {
      const text = `<script>window.ran = true</script>\n<img src=x onerror="window.ran = true">\n# <b>bold</b>\n`;
      const host = render(highlightPreview(text, language));
      expect(host.querySelectorAll("script, img, b")).toHaveLength(0);
      for (const element of host.querySelectorAll("*")) expect(element.tagName).toBe("SPAN");
      expect(host.textContent).toBe(text);
    },
  );

  it("colours TypeScript keywords, strings and titles", () => {
    const html = highlightPreview('export function greet(name: string) {\n  return "hi " + name;\n}\n', "typescript");
    expect(scoped(html, "keyword")).toEqual(expect.arrayContaining(["export", "function", "return"]));
    expect(scoped(html, "string")).toContain('"hi "');
    expect(scoped(html, "title")).toContain("greet");
  });

  it("falls back to plain text for a language it does not bundle", () => {
    expect(highlightPreview("def f(): pass", "python")).toBe("def f(): pass");
  });

  it("colours TOML sections, keys at a line start, literals, strings, numbers and comments", () => {
    const text = [
      "[package]",
      'name = "lanternfold"',
      "  [tool.nested]",
      "  indented = true",
      "dotted.key-1 = 42",
      "# a comment",
      "flag=false",
    ].join("\n");
    const html = highlightPreview(text, "toml");
    expect(scoped(html, "section")).toEqual(["[package]", "  [tool.nested]"]);
    expect(scoped(html, "attr")).toEqual(["name", "dotted.key-1", "flag"]);
    expect(scoped(html, "literal")).toEqual(["true", "false"]);
    expect(scoped(html, "string")).toEqual(['"lanternfold"']);
    expect(scoped(html, "number")).toEqual(["42"]);
    expect(scoped(html, "comment")).toEqual(["# a comment"]);
    expect(render(html).textContent).toBe(text);
  });
});

describe("splitHighlightedLines", () => {
  it.each([
    ["no markup", "a\nb", ["a", "b"]],
    ["a scope on one line", '<span class="hljs-keyword">let</span> a\nb', ['<span class="hljs-keyword">let</span> a', "b"]],
    [
      "a scope across lines is closed and opened again",
      'x <span class="hljs-comment">/* a\nb\nc */</span> y',
      ['x <span class="hljs-comment">/* a</span>', '<span class="hljs-comment">b</span>', '<span class="hljs-comment">c */</span> y'],
    ],
    [
      "nested scopes",
      '<span class="hljs-string">`a<span class="hljs-subst">${\nb}</span>\n`</span>',
      [
        '<span class="hljs-string">`a<span class="hljs-subst">${</span></span>',
        '<span class="hljs-string"><span class="hljs-subst">b}</span></span>',
        '<span class="hljs-string">`</span>',
      ],
    ],
    ["a final line feed", "a\n", ["a", ""]],
  ])("%s", (_case, html, lines) => {
    expect(splitHighlightedLines(html)).toEqual(lines);
  });
});

describe("highlightedPieces", () => {
  const line = 'a <span class="hljs-string">&quot;&lt;b&gt;&amp;&#x27;</span> <span class="hljs-title function_">f</span>';

  it("unescapes the text and keeps the scopes", () => {
    expect(highlightedPieces(line)).toEqual([
      "a ",
      { className: "hljs-string", children: ['"<b>&\''] },
      " ",
      { className: "hljs-title function_", children: ["f"] },
    ]);
  });

  it.each([
    ["inside a scope", 3, 6, [{ className: "hljs-string", children: ["<b>"] }]],
    ["across scopes", 7, 10, [{ className: "hljs-string", children: ["'"] }, " ", { className: "hljs-title function_", children: ["f"] }]],
    ["plain text only (empty scopes dropped)", 0, 2, ["a "]],
  ])("cuts a row %s", (_case, from, to, pieces) => {
    expect(highlightedPieces(line, from, to)).toEqual(pieces);
  });

  it("never reads file text as a tag", () => {
    const html = highlightPreview('<span class="x">"</span>', "typescript");
    const text = (pieces: ReturnType<typeof highlightedPieces>): string =>
      pieces.map((piece) => (typeof piece === "string" ? piece : text(piece.children))).join("");
    expect(text(highlightedPieces(html))).toBe('<span class="x">"</span>');
  });
});

describe("LineHighlighter", () => {
  // A highlighter starts from the speed colouring had before; on a busy machine an earlier test
  // may have left a speed slow enough to change where these parts end.
  beforeEach(() => forgetColouringSpeeds());

  const program = (blocks: number) =>
    Array.from(
      { length: blocks },
      (_, index) =>
        `/* block ${index}\n   spans lines */\nexport function f${index}(a: string): number {\n  const s = \`tpl \${a}\n  more\`;\n  return ${index}; // done\n}\n\n`,
    ).join("");

  function run(text: string, language: "typescript" | "markdown" | "json", now?: () => number) {
    const highlighter = new LineHighlighter(text, lineStarts(text), language, now);
    let steps = 0;
    while (!highlighter.done) {
      highlighter.step();
      steps += 1;
    }
    const lines = countLines(text);
    return { steps, lines: Array.from({ length: lines }, (_, line) => highlighter.lineHtml(line)) };
  }

  it("gives, a part at a time, the lines one highlighting of the whole text gives", () => {
    const text = program(400);
    const { steps, lines } = run(text, "typescript");
    expect(steps).toBeGreaterThan(3);
    const whole = splitHighlightedLines(highlightPreview(text, "typescript")).map((line) => (line.includes("<") ? line : null));
    expect(lines).toEqual(whole);
  });

  it("answers nothing for lines not reached yet", () => {
    const text = program(400);
    const highlighter = new LineHighlighter(text, lineStarts(text), "typescript");
    highlighter.step();
    expect(highlighter.done).toBe(false);
    expect(highlighter.lineHtml(0)).toContain("hljs-comment");
    expect(highlighter.lineHtml(countLines(text) - 2)).toBeUndefined();
  });

  it("takes a comment open across a part's end into a longer part", () => {
    const text = `${"let a = 1;\n".repeat(1000)}/*\n${"inside\n".repeat(1000)}*/\nlet b = 2;\n`;
    // How far a part may grow depends on how fast colouring goes: on a clock where colouring takes
    // no time, the whole comment is within reach however busy the machine is.
    const { lines } = run(text, "typescript", () => 0);
    expect(lines[1500]).toBe('<span class="hljs-comment">inside</span>');
    expect(lines[2002]).toContain("hljs-keyword");
  });

  it("leaves a very long line plain and goes on after it", () => {
    const text = `let a = 1;\n${"x".repeat(100_000)}\nlet b = 2;`;
    const { lines } = run(text, "typescript");
    expect(lines[0]).toContain("hljs-keyword");
    expect(lines[1]).toBeNull();
    expect(lines[2]).toContain("hljs-keyword");
  });

  it("keeps nothing per line for lines without markup", () => {
    const { lines } = run("\n".repeat(50_000), "json");
    expect(lines.every((line) => line === null)).toBe(true);
  });
});
