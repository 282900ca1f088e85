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
  return hljs.highlight(text, { language: known, ignoreIllegals: true }).value;
}
