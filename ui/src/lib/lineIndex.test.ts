import { describe, expect, it } from "vitest";

import { lineStarts, rowEnd, rowLine, rowStart, rowStartsLine, rowText, RowIndexer, textRows } from "./lineIndex";

const allRows = (text: string, max: number) => {
  const rows = textRows(text, max);
  return Array.from({ length: rows.rowCount }, (_, row) => rowText(rows, row));
};

describe("lineStarts", () => {
  it.each([
    ["empty text: one empty line", "", [0]],
    ["no line feed", "abc", [0]],
    ["a final line feed opens an empty last line", "a\nb\n", [0, 2, 4]],
    ["empty lines only", "\n\n\n", [0, 1, 2, 3]],
    ["a carriage return stays in its line", "a\r\nb", [0, 3]],
    ["a line feed first", "\nx", [0, 1]],
  ])("%s", (_case, text, expected) => {
    expect([...lineStarts(text)]).toEqual(expected);
  });

  it("grows past its first guess on a text of line feeds only", () => {
    const starts = lineStarts("\n".repeat(100_000));
    expect(starts.length).toBe(100_001);
    expect(starts[100_000]).toBe(100_000);
  });
});

describe("textRows", () => {
  it.each([
    ["short lines", "one\ntwo\n\nfour", 10, ["one\n", "two\n", "\n", "four"]],
    ["a final line feed", "a\n", 10, ["a\n", ""]],
    ["a long line continues on further rows", "abcdefg\nxy", 3, ["abc", "def", "g\n", "xy"]],
    ["a line of exactly the row length stays whole", "abc\nabcd", 3, ["abc\n", "abc", "d"]],
    ["a cut never splits a surrogate pair", "ab\u{1F600}cd", 3, ["ab", "\u{1F600}c", "d"]],
    ["carriage returns are kept", "a\r\nbb\r\n", 10, ["a\r\n", "bb\r\n", ""]],
  ])("%s", (_case, text, max, expected) => {
    expect(allRows(text, max)).toEqual(expected);
    expect(allRows(text, max).join("")).toBe(text);
  });

  it("keeps every character of a mixed text, in order", () => {
    const text = ["x".repeat(2500), "", "short", "\u{1F4A9}".repeat(700), "y".repeat(1000), ""].join("\n");
    for (const max of [1, 7, 1000, 5000]) expect(allRows(text, max).join("")).toBe(text);
  });

  it("maps rows to lines and marks the first row of each line", () => {
    const rows = textRows("abcdefg\nxy\n", 3);
    expect(rows.lineCount).toBe(3);
    expect(rows.rowCount).toBe(5);
    expect(Array.from({ length: rows.rowCount }, (_, row) => rowLine(rows, row))).toEqual([0, 0, 0, 1, 2]);
    expect(Array.from({ length: rows.rowCount }, (_, row) => rowStartsLine(rows, row))).toEqual([
      true,
      false,
      false,
      true,
      true,
    ]);
    expect([rowStart(rows, 1), rowEnd(rows, 1)]).toEqual([3, 6]);
    expect(rows.widest).toBe(3);
  });

  it("shares the line index when no line is split, and measures the widest line", () => {
    const rows = textRows("ab\nabcd\n", 10);
    expect(rows.rowStarts).toBe(rows.lineStarts);
    expect(rows.rowLines).toBeNull();
    expect(rows.widest).toBe(4);
  });
});

describe("RowIndexer", () => {
  const texts: [string, string, number][] = [
    ["empty text", "", 10],
    ["short lines and a final line feed", "one\ntwo\n\nfour\n", 10],
    ["long lines among short ones", "abcdefg\nxy\n" + "z".repeat(25) + "\n\nend", 3],
    ["a line of exactly the row length", "abc\nabcd", 3],
    ["surrogate pairs at the cuts", "ab\u{1F600}cd\n" + "\u{1F4A9}".repeat(40), 3],
    ["carriage returns", "a\r\nbb\r\n", 10],
    ["no line feed at all, longer than a row", "q".repeat(2500), 1000],
  ];
  // The rows textRows makes of the same text, with its widest row.
  const expected = (text: string, max: number) => {
    const rows = textRows(text, max);
    return { rows: Array.from({ length: rows.rowCount }, (_, row) => rowText(rows, row)), widest: rows.widest };
  };

  it.each(texts)("finds the rows textRows makes, however the text is taken: %s", (_case, text, max) => {
    const want = expected(text, max);
    for (const step of [1, 2, 7, 1_000_000]) {
      const indexer = new RowIndexer(text, max);
      while (!indexer.done) indexer.advance(step);
      const rows = Array.from({ length: indexer.rowCount }, (_, row) => indexer.rowText(row));
      expect(rows).toEqual(want.rows);
      expect(indexer.widest).toBe(want.widest);
      expect(indexer.indexed).toBe(text.length);
    }
  });

  it.each(texts)("reads any row before the rest is indexed: %s", (_case, text, max) => {
    const want = expected(text, max);
    // From the last row back to the first, each on a new indexer: only what the row needs is read.
    for (let row = want.rows.length - 1; row >= 0; row -= 1) {
      expect(new RowIndexer(text, max).rowText(row)).toBe(want.rows[row]);
    }
    expect(new RowIndexer(text, max).rowText(want.rows.length)).toBe("");
  });

  it("indexes a part at a time and guesses the whole from it", () => {
    const text = "0123456789\n".repeat(100_000);
    const indexer = new RowIndexer(text, 1000);
    indexer.advance(1000);
    // Whole lines only: the part ends after the line feed that passes the units asked for.
    expect(indexer.indexed).toBe(1001);
    expect(indexer.rowCount).toBe(92);
    expect(indexer.done).toBe(false);
    expect(indexer.estimatedRowCount).toBe(100_001);
    indexer.reach(5_000);
    expect(indexer.rowCount).toBe(5_002);
    expect(indexer.done).toBe(false);
    indexer.finish();
    expect(indexer.done).toBe(true);
    expect(indexer.rowCount).toBe(100_001);
    expect(indexer.estimatedRowCount).toBe(100_001);
    expect(indexer.rowText(100_000)).toBe("");
    expect(indexer.rowText(99_999)).toBe("0123456789\n");
  });
});
