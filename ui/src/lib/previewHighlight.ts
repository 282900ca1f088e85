// Syntax colouring of previewed files. Only the grammars below are bundled and registered, once, when
// this module loads; any other language name falls back to escaped plain text.
import hljs from "highlight.js/lib/core";
import type { HLJSApi, Language } from "highlight.js";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import plaintext from "highlight.js/lib/languages/plaintext";
import rust from "highlight.js/lib/languages/rust";
import typescript from "highlight.js/lib/languages/typescript";
import yaml from "highlight.js/lib/languages/yaml";

export const PREVIEW_LANGUAGES = [
  "typescript",
  "javascript",
  "rust",
  "markdown",
  "json",
  "toml",
  "yaml",
  "plaintext",
] as const;

export type PreviewLanguage = (typeof PREVIEW_LANGUAGES)[number];

const KNOWN = new Set<string>(PREVIEW_LANGUAGES);

/** The language the preview uses for a backend language name: one of the registered ones, else plaintext. */
export function previewLanguage(name: string): PreviewLanguage {
  return KNOWN.has(name) ? (name as PreviewLanguage) : "plaintext";
}

export function tomlGrammar(api: HLJSApi): Language {
  return {
    name: "TOML",
    aliases: ["toml"],
    contains: [
      api.HASH_COMMENT_MODE,
      api.QUOTE_STRING_MODE,
      api.APOS_STRING_MODE,
      api.C_NUMBER_MODE,
      { scope: "section", begin: /^\s*\[[^\]]+\]/ },
      { scope: "attr", begin: /^[A-Za-z0-9_.-]+(?=\s*=)/ },
      { scope: "literal", begin: /\b(true|false)\b/ },
    ],
  };
}

hljs.registerLanguage("typescript", typescript);
hljs.registerLanguage("javascript", javascript);
hljs.registerLanguage("rust", rust);
hljs.registerLanguage("markdown", markdown);
hljs.registerLanguage("json", json);
hljs.registerLanguage("yaml", yaml);
hljs.registerLanguage("plaintext", plaintext);
hljs.registerLanguage("toml", tomlGrammar);

const HTML_ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#039;",
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (character) => HTML_ESCAPES[character]);
}

/**
 * The preview's markup for a file's text. The result is the only HTML the page ever inserts from file
 * content, so it comes either from our own escaping or from highlight.js, which escapes every text
 * run it emits.
 */
export function highlightPreview(text: string, language: string): string {
  const known = previewLanguage(language);
  if (known === "plaintext") return escapeHtml(text);
  return highlightPart(text, known).html;
}

/**
 * Highlights one part of a text. `atTop` tells whether the grammar is back at its top level at the
 * part's end (no comment, string or block left open), where the next part can start afresh and
 * come out exactly as if the two had been highlighted together.
 */
function highlightPart(text: string, language: PreviewLanguage): { html: string; atTop: boolean } {
  const result = hljs.highlight(text, { language, ignoreIllegals: true });
  // highlight.js hands back the mode it ended in; its top mode is the registered language itself.
  const top = (result as { _top?: unknown })._top;
  return { html: result.value, atTop: top === undefined || top === hljs.getLanguage(language) };
}

const OPENING_TAG = /<span class="[^"]*">|<\/span>|\n/g;

/**
 * highlight.js's markup for several lines, cut into one markup text per line: the spans open at a
 * line feed are closed at the end of that line and opened again at the start of the next, so every
 * line stands alone. Only the markup highlight.js wrote is moved; its escaped text is kept as is.
 */
export function splitHighlightedLines(html: string): string[] {
  const lines: string[] = [];
  const open: string[] = [];
  let line = "";
  let from = 0;
  for (const match of html.matchAll(OPENING_TAG)) {
    const token = match[0];
    line += html.slice(from, match.index);
    from = match.index + token.length;
    if (token === "\n") {
      lines.push(line + "</span>".repeat(open.length));
      line = open.join("");
    } else {
      if (token === "</span>") open.pop();
      else open.push(token);
      line += token;
    }
  }
  lines.push(line + html.slice(from));
  return lines;
}

/** A highlighted piece of a line: plain text, or a highlight.js scope holding more pieces. */
export type HighlightPiece = string | { className: string; children: HighlightPiece[] };

const HTML_UNESCAPES: Record<string, string> = {
  "&amp;": "&",
  "&lt;": "<",
  "&gt;": ">",
  "&quot;": '"',
  "&#x27;": "'",
  "&#039;": "'",
};

function unescapeHtml(text: string): string {
  return text.replace(/&(?:amp|lt|gt|quot|#x27|#039);/g, (entity) => HTML_UNESCAPES[entity]);
}

const LINE_TOKEN = /<span class="([^"]*)">|<\/span>|[^<]+/g;

/**
 * One line's markup (from splitHighlightedLines) as pieces to draw as text, keeping only the
 * characters from `from` to `to` (offsets into the line's text). The text comes back unescaped:
 * the view puts it into the document as text, never as markup.
 */
export function highlightedPieces(lineHtml: string, from = 0, to = Infinity): HighlightPiece[] {
  const root: HighlightPiece[] = [];
  const stack: HighlightPiece[][] = [root];
  let offset = 0;
  for (const match of lineHtml.matchAll(LINE_TOKEN)) {
    const token = match[0];
    const current = stack[stack.length - 1];
    if (match[1] !== undefined) {
      const scope = { className: match[1], children: [] as HighlightPiece[] };
      current.push(scope);
      stack.push(scope.children);
    } else if (token === "</span>") {
      if (stack.length > 1) stack.pop();
    } else {
      const text = unescapeHtml(token);
      const start = Math.max(from - offset, 0);
      const end = Math.min(to - offset, text.length);
      if (end > start) current.push(text.slice(start, end));
      offset += text.length;
    }
  }
  return prune(root);
}

// Scopes left empty by the cut are dropped.
function prune(pieces: HighlightPiece[]): HighlightPiece[] {
  const kept: HighlightPiece[] = [];
  for (const piece of pieces) {
    if (typeof piece === "string") kept.push(piece);
    else {
      const children = prune(piece.children);
      if (children.length > 0) kept.push({ className: piece.className, children });
    }
  }
  return kept;
}

/** Highlighted lines of one part: null entries (or a null list) are lines with no markup. */
interface HighlightedPart {
  firstLine: number;
  lines: (string | null)[] | null;
}

const FIRST_PART_CHARS = 8 * 1024;
// A few lines: some grammars colour no more than a hundred characters a millisecond on a busy
// machine, so a larger smallest part would hold the page for tens of milliseconds.
const MIN_PART_CHARS = 256;
const MAX_PART_CHARS = 16 * 1024;
const PART_BUDGET_MS = 5;
// The page's clock may be no finer than a millisecond: a part that seems to take no time counts
// as one that took this long.
const MIN_ELAPSED_MS = 1;

// Characters a millisecond the last part of each language was coloured at. A new highlighter
// sizes its first part from it, so that the first part of a file loaded whole costs what the
// earlier parts did rather than a guess that may be many times too large.
const learnedRates = new Map<PreviewLanguage, number>();

function partChars(rate: number, most: number): number {
  return Math.round(Math.min(most, Math.max(MIN_PART_CHARS, rate * PART_BUDGET_MS)));
}
// How far past the target a part may run to end after a blank line.
const BLANK_LINE_LOOKAHEAD = 200;

/**
 * Highlights a long text a part at a time, so that no single step holds the page for long. Parts
 * end after whole lines, preferably after a blank line, and only where the grammar is back at its
 * top level (a part that ends inside a comment or string is tried again, longer), so the lines
 * come out as if the text had been highlighted at once. A construct longer than the largest part
 * is cut there, and the text after it starts afresh.
 */
export class LineHighlighter {
  private readonly parts: HighlightedPart[] = [];
  private nextLine = 0;
  private target = FIRST_PART_CHARS;
  private attempt = FIRST_PART_CHARS;
  private readonly now: () => number;

  constructor(
    private readonly text: string,
    private readonly starts: Uint32Array,
    private readonly language: PreviewLanguage,
    now: () => number = () => performance.now(),
  ) {
    this.now = now;
    const rate = learnedRates.get(language);
    if (rate !== undefined) this.target = this.attempt = partChars(rate, FIRST_PART_CHARS);
  }

  /** Lines 0 up to this one (exclusive) are highlighted. */
  get highlightedLines(): number {
    return this.nextLine;
  }

  get done(): boolean {
    return this.nextLine >= this.starts.length;
  }

  /** One call of the highlighter over at most MAX_PART_CHARS of text. */
  step(): void {
    if (this.done) return;
    const lineCount = this.starts.length;
    const first = this.nextLine;
    const begin = this.starts[first];
    if (this.lineLength(first) > MAX_PART_CHARS) {
      // A line this long (minified code, data) stays plain text: highlighting it would hold the
      // page for as long as it takes.
      this.parts.push({ firstLine: first, lines: null });
      this.nextLine = first + 1;
      return;
    }
    let end = this.lineAtOrAfter(begin + this.attempt);
    for (let line = first + 1; line < end; line += 1) {
      if (this.lineLength(line) > MAX_PART_CHARS) {
        end = line;
        break;
      }
    }
    if (end < lineCount) end = this.afterBlankLine(end, begin + 2 * this.attempt);
    const stop = end < lineCount ? this.starts[end] : this.text.length;
    const started = this.now();
    const { html, atTop } = highlightPart(this.text.slice(begin, stop), this.language);
    const elapsed = Math.max(this.now() - started, MIN_ELAPSED_MS);
    if (!atTop && end < lineCount && this.attempt * 2 <= MAX_PART_CHARS) {
      this.attempt *= 2;
      return;
    }
    const lines = splitHighlightedLines(html);
    // A part that ends with a line feed yields one empty piece after it, which is the next part's.
    if (end < lineCount) lines.pop();
    let marked = false;
    const kept = lines.map((line) => {
      if (!line.includes("<")) return null;
      marked = true;
      return line;
    });
    this.parts.push({ firstLine: first, lines: marked ? kept : null });
    this.nextLine = end;
    const rate = (stop - begin) / elapsed;
    learnedRates.set(this.language, rate);
    this.target = partChars(rate, MAX_PART_CHARS);
    this.attempt = this.target;
  }

  /**
   * The markup of a line: undefined while it is not highlighted yet, null when it has no markup
   * (draw its text as it is), else a markup text that stands alone.
   */
  lineHtml(line: number): string | null | undefined {
    if (line >= this.nextLine) return undefined;
    let low = 0;
    let high = this.parts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.parts[middle].firstLine <= line) low = middle;
      else high = middle - 1;
    }
    const part = this.parts[low];
    return part.lines ? part.lines[line - part.firstLine] : null;
  }

  private lineAtOrAfter(offset: number): number {
    let low = this.nextLine + 1;
    let high = this.starts.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.starts[middle] >= offset) high = middle;
      else low = middle + 1;
    }
    return low;
  }

  private lineLength(line: number): number {
    const end = line + 1 < this.starts.length ? this.starts[line + 1] - 1 : this.text.length;
    return end - this.starts[line];
  }

  // The first line from `line` on that follows a blank line, looking no further than a few
  // hundred lines and the offset `limit`; `line` itself when there is none.
  private afterBlankLine(line: number, limit: number): number {
    const last = Math.min(this.starts.length, line + BLANK_LINE_LOOKAHEAD);
    for (let candidate = line; candidate < last && this.starts[candidate] <= limit; candidate += 1) {
      const length = this.lineLength(candidate - 1);
      if (length > MAX_PART_CHARS) break;
      if (length <= 200 && this.text.slice(this.starts[candidate - 1], this.starts[candidate] - 1).trim() === "") {
        return candidate;
      }
    }
    return line;
  }
}
