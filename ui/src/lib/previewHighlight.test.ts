import { describe, expect, it } from "vitest";

import { escapeHtml, highlightPreview, previewLanguage } from "./previewHighlight";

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
