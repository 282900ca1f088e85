import { describe, expect, it } from "vitest";

import { contentTop, rowWindow, spacerHeight } from "./virtualRows";

const H = 20;

describe("rowWindow", () => {
  it.each([
    ["the top", 0, 0, 10 + 2],
    ["a middle position", 1000, 50 - 2, 60 + 2],
    ["past the end (clamped to the last screen)", 1_000_000, 90 - 2, 100],
  ])("draws the rows in view and the margin at %s", (_case, scrolled, first, last) => {
    expect(rowWindow(scrolled, 100, H, 200, 1e9, 2)).toEqual({ first, last, shift: 0 });
  });

  it("draws nothing for no rows", () => {
    expect(rowWindow(0, 0, H, 200, 1e9, 2)).toEqual({ first: 0, last: 0, shift: 0 });
  });

  it("caps the spacer and still reaches the first and the last row", () => {
    const rows = 10_000_000;
    const cap = 1_000_000;
    const viewport = 400;
    expect(spacerHeight(rows, H, cap)).toBe(cap);
    const top = rowWindow(0, rows, H, viewport, cap, 0);
    expect(top).toEqual({ first: 0, last: viewport / H, shift: 0 });
    const bottom = rowWindow(cap - viewport, rows, H, viewport, cap, 0);
    expect(bottom.last).toBe(rows);
    // The last row ends where the spacer ends.
    expect((rows - 1) * H + bottom.shift + H).toBeCloseTo(cap, 3);
    // Rows drawn for any position sit inside the viewport's range of the spacer.
    const middle = rowWindow(cap / 2, rows, H, viewport, cap, 0);
    expect(middle.first * H + middle.shift).toBeLessThanOrEqual(cap / 2);
    expect(middle.last * H + middle.shift).toBeGreaterThanOrEqual(cap / 2 + viewport);
  });

  it("moves through a scaled list monotonically, one scroll pixel at most a few rows", () => {
    const rows = 8_388_609;
    const cap = 15_000_000;
    let previous = -1;
    for (let scrolled = 0; scrolled < cap; scrolled += 997) {
      const top = contentTop(scrolled, rows, 18.6, 600, cap);
      expect(top).toBeGreaterThan(previous);
      previous = top;
    }
    expect(contentTop(1, rows, 18.6, 600, cap)).toBeLessThan(18.6 * 12);
  });
});
