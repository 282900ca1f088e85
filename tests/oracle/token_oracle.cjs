// Compares the token counts of lanternfold-token-count with those of the reference tokenizer (the
// npm package "tiktoken", encode_ordinary) on the project's own source tree and on generated text.
// Usage: node token_oracle.cjs TOKEN_COUNT_EXE SOURCE_DIR [--random N] [--seed S] [--sweep]
//   --random N  number of random mixed texts (default 3000)
//   --seed S    seed of the random texts (default 1)
//   --sweep     also try every assigned code point in a few contexts (slow; for runs by hand)
//   --parts     count each text as the sum of its parts cut at every safe cut (how large files are
//               counted), which must equal the reference count of the whole text
// Prints every mismatch and ends with "N passed, N failed"; exits 1 on any mismatch.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const args = process.argv.slice(2);
if (args.length < 2) {
  console.error("usage: node token_oracle.cjs TOKEN_COUNT_EXE SOURCE_DIR [--random N] [--seed S] [--sweep]");
  process.exit(2);
}
const exe = path.resolve(args[0]);
const sourceDir = path.resolve(args[1]);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const randomCount = option("--random", 3000);
const seed = option("--seed", 1);
const sweep = args.includes("--sweep");
const inParts = args.includes("--parts");

let tiktoken;
try {
  tiktoken = require(path.join(sourceDir, "tools/tiktoken/node_modules/tiktoken"));
} catch (error) {
  console.error(`the npm package "tiktoken" is missing in tools/tiktoken; run scripts/setup.sh (${error.message})`);
  process.exit(1);
}
const encoding = tiktoken.get_encoding("o200k_base");

// ---- corpus -------------------------------------------------------------------------------------
const cases = []; // { name, text }
const add = (name, text) => cases.push({ name, text });

// The project's own source tree (text files only).
const skipDirs = new Set([".git", "node_modules", "dist", ".cache"]);
function walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!skipDirs.has(entry.name) && !entry.name.startsWith("build")) walk(full);
    } else if (entry.isFile()) {
      const bytes = fs.readFileSync(full);
      if (bytes.includes(0)) continue;
      let text;
      try {
        text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      } catch {
        continue;
      }
      add(path.relative(sourceDir, full), bytes.toString("utf8"));
    }
  }
}
walk(sourceDir);
const sourceCases = cases.length;

// Hand-written cases: every case class of letters, marks, digits, CJK, emoji, contractions,
// line breaks and white space.
const handWritten = [
  "", "a", "A", "hello world", "Hello World", "HELLO WORLD", "HelloWorld", "helloWORLD", "camelCaseName", "XMLHttpRequest",
  "ǅungla ǅUNGLA ᾈσ", "ʰʱʲ aʰb Aʰ ʰA", "ﬁnance ﬃ", "Straße STRASSE",
  "e\u0301 E\u0301 \u0301a \u0301A \u0301 a\u0301\u0302b A\u0301B", "\u0301\u0301\u0301", "\u20dd\u20dd x\u20dd",
  "क्षत्रिय हिन्दी", "ภาษาไทย", "العربية", "עברית", "Ελληνικά ΕΛΛΗΝΙΚΆ", "Русский РУССКИЙ", "한국어 텍스트",
  "日本語のテキスト、カタカナ", "中文文本。标点！", "漢字漢字漢字漢字漢字漢字漢字漢字",
  "0 12 123 1234 12345 123456 1234567", "٠١٢٣٤٥٦٧٨٩", "०१२३४५६७८९", "０１２３４５", "ⅠⅡⅢⅣⅫ", "²³¹ ½¼¾", "𝟘𝟙𝟚𝟛𝟜",
  "x1 1x a1b2c3 3.14159 1,000,000 0x1F 1e10",
  "don't I'm you're we've they'll he'd it's", "DON'T I'M YOU'RE WE'VE THEY'LL HE'D IT'S",
  "'s 't 're 've 'm 'll 'd 'S 'T 'RE 'VE 'M 'LL 'D 'Re 'rE 'Ll 'lL 'Ve 'vE", "x'ſ X'ſ a'Ş", "'''s a''s", "rock'n'roll",
  "a\nb", "a\r\nb", "a\rb", "a\n\nb", "a\r\n\r\nb", "a \n b", "a  \n  b", "\n", "\r\n", "\r", "\n\n\n", "  \n", "\n  ",
  "a\tb", "\t\tx", "\t", "a\t\t\tb", "x \t y", "x\t y", "x \ty", "\u000b\u000c x", "a\u0085b\u0085\u0085c",
  "a\u00a0b", "a\u00a0\u00a0b", "a\u2000\u2001\u2002\u2003b", "a\u2028b\u2029c", "a\u3000b\u3000\u3000c", "a\u1680b", "a\u202f\u205fb",
  "   ", "    x", "     x", " ", "  ", "x ", "x  ", "x   ", " !", "  !", "\t!", " !!", "  !!\n", "!\n/\n//", "a /b", "a//b\n",
  "foo(); // comment\n", "if (a == b) { return c; }\n", "x = [1, 2, 3];", "<div class=\"x\">text</div>", "a->b::c", "#include <vector>",
  "<|endoftext|>", "<|endofprompt|>", "<|endoftext|>hello<|endoftext|>", "<|fim_prefix|>",
  "👍", "👍🏽", "👍🏽👍🏿", "👨‍👩‍👧‍👦", "🏳️‍🌈", "🇺🇸🇬🇧", "❤️", "☕ ☕☕", "a👍b", " 👍", "👍\n", "©®™€£¥→←",
  "\ufeffhello", "\ufeff", "a\u200bb", "a\u200d\u200cb", "a\u00adb", "\u061c\u200e\u200f",
  "€100 $5 ¥3", "--- === *** ///", "....", "!!!???", "a...b", "https://example.com/path?q=1&r=2#x",
];
handWritten.forEach((t, i) => add(`hand#${i}`, t));

// Long single-class runs.
const repeat = (s, n) => s.repeat(n);
for (const [name, unit, n] of [
  ["letters", "a", 5000], ["upper", "A", 3000], ["equals", "=", 5000], ["digits", "7", 5000], ["spaces", " ", 3000],
  ["newlines", "\n", 3000], ["crlf", "\r\n", 2000], ["tabs", "\t", 3000], ["cjk", "漢", 3000], ["emoji", "👍🏽", 1000],
  ["marks", "\u0301", 2000], ["words", "the ", 2000], ["mixed", "aA", 2000], ["slashes", "/", 3000], ["nbsp", "\u00a0", 1000],
  ["hangul", "한", 2000], ["ab", "ab", 3000], ["dash-newline", "-\n", 1000],
]) {
  add(`run:${name}`, repeat(unit, n));
}

// Random mixes from pools of characters of every kind, deterministic for a seed.
let state = BigInt(seed) * 6364136223846793005n + 1442695040888963407n;
function next() {
  state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
  return Number(state >> 33n) / 2 ** 31;
}
const pick = (list) => list[Math.floor(next() * list.length)];
const pools = [
  [..."abcdefghijklmnopqrstuvwxyz"], [..."ABCDEFGHIJKLMNOPQRSTUVWXYZ"], [..."0123456789"], [..."!\"#$%&()*+,-.:;<=>?@[\\]^_`{|}~"],
  ["'", "'s", "'S", "'t", "'T", "'re", "'RE", "'rE", "'ve", "'VE", "'m", "'M", "'ll", "'LL", "'lL", "'d", "'D", "'ſ", "'x"],
  [" ", " ", " ", "  ", "\t", "\n", "\r\n", "\r", "\u000b", "\u000c", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"],
  [..."éèêëàáâäçñöüßÀÉÎÕÜŠŽĳĲ"], [..."αβγδΑΒΓΔςΣ"], [..."абвгАБВГ"], ["ǅ", "ǈ", "ǋ", "ǲ", "ᾈ", "ᾼ"], ["ʰ", "ʲ", "ˆ", "ˇ", "ー", "々", "ᵃ"],
  ["\u0301", "\u0300", "\u0308", "\u0903", "\u093e", "\u20dd", "\u0488", "\ufe0f", "\u200d", "\u0651"],
  [..."٠١٢٣٤٥٦٧٨٩०१२३४५６７８９ⅠⅡⅫ²³½"], ["𝟘", "𝟙", "𝐀", "𝐚", "𝔸", "𐐀", "𐐨"],
  [..."漢字中文日本語のテキストカタカナ한국어"], [..."אבגדابتثกขคक्षहि"],
  ["👍", "👍🏽", "🏽", "👨‍👩‍👧", "🇺", "🇸", "❤️", "☕", "😀", "🎉"], [..."©®™€£¥→←§¶•…"],
  ["/", "//", "=", "==", "->", "::", "<|endoftext|>", "\ufeff", "\u200b", "\u00ad"],
];
for (let r = 0; r < randomCount; r++) {
  let text = "";
  const runs = 1 + Math.floor(next() * 40);
  for (let k = 0; k < runs; k++) {
    const pool = pick(pools);
    const len = 1 + Math.floor(next() * (next() < 0.1 ? 30 : 5));
    for (let c = 0; c < len; c++) text += pick(pool);
  }
  add(`random#${r}`, text);
}

// Long single pieces with varied content, so the merges of long pieces (the bucketed path) meet
// many different ranks, ties and overlaps.
const longPools = [
  [..."abcdefghijklmnopqrstuvwxyz"], [..."aaaaabbc"], [..."ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"],
  [..."!=-+*/<>.,:;#"], [..."漢字中文日本語のテキスト"], [..."абвгдеёжз"], [" ", " ", "\t"], [..."\u0301\u0300\u0308"],
];
const longCount = Math.max(1, Math.floor(randomCount / 10));
for (let r = 0; r < longCount; r++) {
  const pool = pick(longPools);
  const len = 100 + Math.floor(next() * 900);
  let text = "";
  for (let c = 0; c < len; c++) text += pick(pool);
  add(`long#${r}`, text);
}

// Every assigned code point alone and in a few contexts.
if (sweep) {
  for (let cp = 1; cp <= 0x10ffff; cp++) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const ch = String.fromCodePoint(cp);
    if (!/\P{Cn}/u.test(ch)) continue;
    add(`sweep:${cp.toString(16)}`, `a${ch}b ${ch}${ch}1 A${ch}a ${ch}'s\n${ch} x${ch}\n`);
  }
}

// ---- compare -----------------------------------------------------------------------------------
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "token-oracle-"));
let passed = 0;
let failed = 0;
try {
  const file = path.join(dir, "records");
  const batch = 20000;
  for (let start = 0; start < cases.length; start += batch) {
    const chunk = cases.slice(start, start + batch);
    const buffers = [];
    for (const c of chunk) {
      buffers.push(Buffer.from(c.text, "utf8"), Buffer.from([0]));
    }
    fs.writeFileSync(file, Buffer.concat(buffers));
    const out = execFileSync(exe, [inParts ? "--records-in-parts" : "--records", file], { maxBuffer: 1 << 28 }).toString().split("\n");
    chunk.forEach((c, i) => {
      const ours = Number(out[i]);
      const theirs = encoding.encode_ordinary(c.text).length;
      if (ours === theirs) {
        passed++;
      } else {
        failed++;
        if (failed <= 50) {
          console.log(`MISMATCH ${c.name}: ours ${ours}, reference ${theirs}: ${JSON.stringify(c.text.slice(0, 200))}`);
        }
      }
    });
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
  encoding.free();
}
console.log(`compared ${cases.length} texts (${sourceCases} source files)`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
