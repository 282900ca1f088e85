import { describe, expect, it } from "vitest";

import { countLines, formatBytes, formatDateTime, formatNumber, formatUnixSeconds } from "./format";

describe("formatNumber", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [12345, "12,345"],
    [1234567.891, "1,234,567.891"],
    [0.12345, "0.123"],
    [-4200, "-4,200"],
  ])("%s reads %s", (value, text) => expect(formatNumber(value)).toBe(text));
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1,023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [2048, "2 KB"],
    [49356, "48.2 KB"],
    [1048575, "1,024 KB"],
    [1048576, "1 MB"],
    [9017753, "8.6 MB"],
    [5 * 1024 * 1024 * 1024, "5,120 MB"],
  ])("%s bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("formatUnixSeconds", () => {
  it.each([[""], ["0"], [0], [null], [undefined], ["soon"]])("%s reads unknown", (value) => {
    expect(formatUnixSeconds(value as string)).toBe("unknown");
  });
  it("reads seconds after the epoch in the local form", () => {
    expect(formatUnixSeconds("1700000000")).toBe(new Date(1_700_000_000_000).toLocaleString());
  });
});

describe("formatDateTime", () => {
  it("returns a text that is no date unchanged", () => {
    expect(formatDateTime("not a date")).toBe("not a date");
  });
  it("shows a date with a medium date and a short time", () => {
    const expected = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(
      new Date("2026-05-07T10:30:00Z"),
    );
    expect(formatDateTime("2026-05-07T10:30:00Z")).toBe(expected);
  });
});

describe("countLines", () => {
  it.each([
    ["", 1],
    ["one", 1],
    ["one\n", 2],
    ["a\nb\nc", 3],
    ["\r\n\r\n", 3],
  ])("%j has %s lines", (text, lines) => expect(countLines(text)).toBe(lines));
});
