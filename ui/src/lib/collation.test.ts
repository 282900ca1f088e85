import { describe, expect, it } from "vitest";

import { compareText, sortByRelativePath, uniqueSortedTexts } from "./collation";

describe("compareText", () => {
  it("orders by locale rather than by code unit", () => {
    expect(["b", "C", "a", "B", "_x", "10", "9"].sort(compareText)).toEqual(["_x", "10", "9", "a", "b", "B", "C"]);
  });

  it("still tells apart texts the collation deems equal, in either argument order", () => {
    const composed = "caf\u00e9";
    const decomposed = "cafe\u0301";
    expect(compareText(composed, decomposed)).not.toBe(0);
    expect(Math.sign(compareText(composed, decomposed))).toBe(-Math.sign(compareText(decomposed, composed)));
    expect(compareText("same", "same")).toBe(0);
  });

  it("sorts records by relative path without touching the input, and dedupes texts", () => {
    const records = [{ relativePath: "src/b.ts" }, { relativePath: "Src/a.ts" }];
    expect(sortByRelativePath(records).map((r) => r.relativePath)).toEqual(["Src/a.ts", "src/b.ts"]);
    expect(records[0].relativePath).toBe("src/b.ts");
    expect(uniqueSortedTexts(["b", "a", "b", "A"])).toEqual(["a", "A", "b"]);
  });
});
