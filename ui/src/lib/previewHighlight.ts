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

const MARKUP_TOKEN = /<span class="[^"]*">|<\/span>|\n/g;

/**
 * highlight.js's markup for several lines, indexed by line so that any one line can be cut out
 * standing alone: the spans open at a line feed are closed at the end of that line and opened
 * again at the start of the next. Only the markup highlight.js wrote is moved; its escaped text is
 * kept as is. The markup is kept whole, with an offset per line and the spans open at the few lines
 * that start inside one, rather than as a string per line: a file loaded whole has hundreds of
 * thousands of lines.
 */
export class MarkupLines {
  /** Where each line's markup starts; the lines between are separated by one line feed. */
  private readonly starts: Uint32Array;
  /** The opening tags of the spans still open where a line starts, for lines that start in one. */
  private readonly carried = new Map<number, string[]>();

  constructor(readonly html: string) {
    let starts = new Uint32Array(16);
    let count = 1;
    const open: string[] = [];
    for (const match of html.matchAll(MARKUP_TOKEN)) {
      const token = match[0];
      if (token === "\n") {
        if (count === starts.length) {
          const grown = new Uint32Array(count * 2);
          grown.set(starts);
          starts = grown;
        }
        if (open.length > 0) this.carried.set(count, [...open]);
        starts[count] = match.index + 1;
        count += 1;
      } else if (token === "</span>") open.pop();
      else open.push(token);
    }
    this.starts = starts.slice(0, count);
  }

  get count(): number {
    return this.starts.length;
  }

  /** Whether line `line` carries any markup at all. */
  marked(line: number): boolean {
    if (this.carried.has(line)) return true;
    const at = this.html.indexOf("<", this.starts[line]);
    return at !== -1 && at < this.end(line);
  }

  /** The markup of one line, standing alone. */
  line(line: number): string {
    const opened = this.carried.get(line);
    const closing = line + 1 < this.starts.length ? (this.carried.get(line + 1)?.length ?? 0) : 0;
    return (opened ? opened.join("") : "") + this.html.slice(this.starts[line], this.end(line)) + "</span>".repeat(closing);
  }

  private end(line: number): number {
    return line + 1 < this.starts.length ? this.starts[line + 1] - 1 : this.html.length;
  }
}

/** highlight.js's markup for several lines as one markup text per line, each standing alone. */
export function splitHighlightedLines(html: string): string[] {
  const lines = new MarkupLines(html);
  return Array.from({ length: lines.count }, (_, line) => lines.line(line));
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

/** The lines of one part: `lines` is null when none of them has markup. */
interface HighlightedPart {
  firstLine: number;
  lines: MarkupLines | null;
}

const FIRST_PART_CHARS = 8 * 1024;
// A few lines: some grammars colour no more than a hundred characters a millisecond on a busy
// machine, so a larger smallest part would hold the page for tens of milliseconds.
const MIN_PART_CHARS = 256;
const MAX_PART_CHARS = 16 * 1024;
// What one part should cost.
const PART_BUDGET_MS = 4;
// The most one call may be expected to cost while a part is lengthened to reach the end of a
// comment, string or block left open at its end. Past that the part is cut where it is, and the
// text after the cut is coloured afresh.
const MAX_CALL_MS = 20;
// The page's clock may be no finer than a millisecond: a part that seems to take no time counts
// as one that took this long.
const MIN_ELAPSED_MS = 1;
// How much of the gap between the estimate and a faster part is taken at once.
const SPEED_UP = 0.5;

// Characters a millisecond each language was last coloured at. A new highlighter sizes its first
// part from it, so that the first part of a file loaded whole costs what the earlier parts did
// rather than a guess that may be many times too large.
const learnedRates = new Map<PreviewLanguage, number>();

/** Forgets the speeds learned so far: the next highlighter of any language starts from the first guess. */
export function forgetColouringSpeeds(): void {
  learnedRates.clear();
}

// How far past the target a part may run to end after a blank line.
const BLANK_LINE_LOOKAHEAD = 200;

/**
 * Highlights a long text a part at a time, so that no single step holds the page for long. Parts
 * end after whole lines, preferably after a blank line, and only where the grammar is back at its
 * top level (a part that ends inside a comment or string is tried again, longer), so the lines
 * come out as if the text had been highlighted at once. A construct that would make one call cost
 * more than MAX_CALL_MS (or run past MAX_PART_CHARS) is cut there, and the text after it starts
 * afresh.
 *
 * Parts are sized from the speed colouring has had so far: a slow part shrinks the next ones at
 * once, a fast one lets them grow by steps, so that a single slow moment (a collection, the
 * machine busy elsewhere) never leads to a part many times too large.
 */
export class LineHighlighter {
  private readonly parts: HighlightedPart[] = [];
  private nextLine = 0;
  /** Characters a millisecond, as estimated so far. */
  private rate: number;
  private attempt: number;
  private readonly now: () => number;

  constructor(
    private readonly text: string,
    private readonly starts: Uint32Array,
    private readonly language: PreviewLanguage,
    now: () => number = () => performance.now(),
  ) {
    this.now = now;
    this.rate = learnedRates.get(language) ?? FIRST_PART_CHARS / PART_BUDGET_MS;
    this.attempt = this.target;
  }

  /** Lines 0 up to this one (exclusive) are highlighted. */
  get highlightedLines(): number {
    return this.nextLine;
  }

  get done(): boolean {
    return this.nextLine >= this.starts.length;
  }

  /** What the next step is expected to cost, in milliseconds. */
  get nextStepMs(): number {
    return this.attempt / this.rate;
  }

  private get target(): number {
    return Math.round(Math.min(MAX_PART_CHARS, Math.max(MIN_PART_CHARS, this.rate * PART_BUDGET_MS)));
  }

  // The longest part worth trying to reach the end of an open construct.
  private get longest(): number {
    return Math.min(MAX_PART_CHARS, Math.max(2 * MIN_PART_CHARS, this.rate * MAX_CALL_MS));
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
    this.learn(stop - begin, this.now() - started);
    if (!atTop && end < lineCount && this.attempt * 2 <= this.longest) {
      this.attempt *= 2;
      return;
    }
    const lines = html.includes("<") ? new MarkupLines(html) : null;
    this.parts.push({ firstLine: first, lines });
    this.nextLine = end;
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
    if (!part.lines) return null;
    const index = line - part.firstLine;
    return part.lines.marked(index) ? part.lines.line(index) : null;
  }

  private learn(chars: number, elapsed: number): void {
    const measured = chars / Math.max(elapsed, MIN_ELAPSED_MS);
    this.rate = measured < this.rate ? measured : this.rate + (measured - this.rate) * SPEED_UP;
    learnedRates.set(this.language, this.rate);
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
