import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { VirtualText } from "./VirtualText";

// jsdom lays nothing out: the rows keep their default height.
const ROW = 18.6;
const LINES = 400_000;
// About 5 MB: far more than the block indexes before its first paint.
const text = `${Array.from({ length: LINES }, (_, index) => `line ${index}`).join("\n")}\nthe end\n`;
// The same number of lines, long ones first: a guess from the first lines falls far short.
const longFirst = `${Array.from({ length: LINES }, (_, index) => (index < 100_000 ? `${"=".repeat(40)} ${index}` : `line ${index}`)).join("\n")}\nthe end\n`;
// Either text's rows: one per line and an empty last one after the final line feed.
const ROWS = LINES + 2;

const block = () => screen.getByLabelText("Generated context bundle");
const spacerHeight = () => Number.parseFloat((block().firstElementChild as HTMLElement).style.height);
const rowsDrawn = () => [...block().querySelectorAll(".virtual-row")].map((row) => row.textContent);

// A scroll area of 700 px whose content is as tall as its spacer, scrolled to `top`.
function scrollTo(top: number) {
  const area = block();
  Object.defineProperty(area, "clientHeight", { configurable: true, value: 700 });
  Object.defineProperty(area, "scrollHeight", { configurable: true, get: spacerHeight });
  Object.defineProperty(area, "scrollTop", { configurable: true, writable: true, value: top });
  fireEvent.scroll(area);
}

afterEach(() => document.body.replaceChildren());

describe("a long text in a block that draws the rows in view", () => {
  it("paints its first rows at once, then finds the rest between tasks and sizes itself exactly", async () => {
    render(<VirtualText text={longFirst} className="bundle-preview" label="Generated context bundle" />);
    expect(rowsDrawn().slice(0, 2)).toEqual([`${"=".repeat(40)} 0\n`, `${"=".repeat(40)} 1\n`]);
    // Until every row is found the height is a guess from the first lines (longer than the rest).
    expect(spacerHeight()).toBeLessThan((ROWS * ROW) / 2);
    await waitFor(() => expect(spacerHeight()).toBeCloseTo(ROWS * ROW, 0));
    expect(block().textContent!.length).toBeLessThan(10_000);
  });

  it.each([
    ["a row in the middle", 250_000, "line 250000\n"],
    ["a row near the end", 399_990, "line 399990\n"],
  ])("draws %s scrolled to before the rest is indexed", (_case, row, shown) => {
    render(<VirtualText text={text} className="bundle-preview" label="Generated context bundle" />);
    scrollTo(row * ROW);
    expect(rowsDrawn()).toContain(shown);
    expect(rowsDrawn().length).toBeLessThan(200);
  });

  it("shows the last rows when scrolled to the end before the rest is indexed, and stays there", () => {
    render(<VirtualText text={longFirst} className="bundle-preview" label="Generated context bundle" />);
    scrollTo(spacerHeight() - 700);
    // Every row is found at once: the height is exact and the view is at the end of it.
    expect(spacerHeight()).toBeCloseTo(ROWS * ROW, 0);
    expect(block().scrollTop).toBeGreaterThanOrEqual(ROWS * ROW - 700);
    expect(block().textContent!.endsWith("line 399999\nthe end\n")).toBe(true);
  });
});
