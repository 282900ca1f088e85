// Converts the o200k_base ranks shipped in the npm package "tiktoken" into the vocabulary text the
// token counter embeds: one token a line, its bytes in base64, a space, its rank, in rank order.
// Usage: node make_vocabulary.mjs PACKAGE_JSON_PATH OUTPUT_PATH SHA256_FILE
// Fails (exit status 1) when the input is missing or malformed or the result's SHA-256 is not the
// recorded one, so a changed or damaged vocabulary never reaches the executable.
import { createHash } from "node:crypto";
import { existsSync, readFileSync, writeFileSync, renameSync } from "node:fs";

function fail(message) {
  console.error(`o200k_base vocabulary: ${message}`);
  process.exit(1);
}

const [input, output, digestFile] = process.argv.slice(2);
if (!input || !output || !digestFile) fail("usage: make_vocabulary.mjs INPUT OUTPUT SHA256_FILE");
if (!existsSync(input)) {
  fail(`${input} is missing; install the npm package "tiktoken" with scripts/setup.sh`);
}

let ranks;
try {
  ranks = JSON.parse(readFileSync(input, "utf8")).bpe_ranks;
} catch (error) {
  fail(`cannot read ${input}: ${error.message}`);
}
if (typeof ranks !== "string") fail(`${input} has no "bpe_ranks" text`);

// Each line: a marker, the rank of its first token, then the tokens in base64 with consecutive ranks.
const byRank = new Map();
const seenBytes = new Set();
const base64 = /^[A-Za-z0-9+/]*={0,2}$/;
for (const line of ranks.split("\n")) {
  if (line === "") continue;
  const fields = line.split(" ");
  if (fields.length < 2) fail(`malformed line starting ${JSON.stringify(line.slice(0, 40))}`);
  const offset = Number.parseInt(fields[1], 10);
  if (!Number.isSafeInteger(offset) || offset < 0) fail(`bad rank offset ${JSON.stringify(fields[1])}`);
  for (let i = 2; i < fields.length; i++) {
    const token = fields[i];
    const bytes = Buffer.from(token, "base64");
    if (!base64.test(token) || bytes.length === 0 || bytes.toString("base64") !== token) {
      fail(`bad base64 token ${JSON.stringify(token)}`);
    }
    const rank = offset + i - 2;
    if (byRank.has(rank)) fail(`rank ${rank} appears twice`);
    if (seenBytes.has(token)) fail(`token ${token} appears twice`);
    byRank.set(rank, token);
    seenBytes.add(token);
  }
}

const sorted = [...byRank.keys()].sort((a, b) => a - b);
const text = sorted.map((rank) => `${byRank.get(rank)} ${rank}\n`).join("");
const expected = readFileSync(digestFile, "utf8").trim().split(/\s+/)[0];
const actual = createHash("sha256").update(text).digest("hex");
if (actual !== expected) {
  fail(`SHA-256 of the converted vocabulary is ${actual}, expected ${expected} (recorded in ${digestFile})`);
}
writeFileSync(`${output}.tmp`, text);
renameSync(`${output}.tmp`, output);
