import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { FileTreeNode } from "../../backend/types";
import { giveElementsASize, scanOf } from "../../test/fixtures";
import { previewOf, savedRepositoryAnswers, waitForScan } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/frames";
const FILES = ["src/long.ts"];

// Frames run only when the test draws one: the page's own frame callbacks wait in this queue.
let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
async function drawFrame() {
  const due = [...frames.values()];
  frames = new Map();
  for (const callback of due) callback(performance.now());
  // What the frame scheduled (a task of its own just after it) runs now.
  await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
}

beforeAll(() => giveElementsASize());
beforeEach(() => {
  frames = new Map();
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (handle: number) => frames.delete(handle));
});
afterEach(() => vi.unstubAllGlobals());

async function openLongFile(content: string) {
  const { ctx } = renderApp(
    savedRepositoryAnswers(ROOT, { [ROOT]: scanOf(ROOT, FILES) }, {
      read_file_preview: previewOf(ROOT, "src/long.ts", content, { language: "typescript" }),
    }),
  );
  await waitForScan(FILES.length);
  const file = ctx.state().repository.fileIndex.fileByRelativePath.get("src/long.ts") as FileTreeNode;
  await act(() => ctx.ops.previewFile(file));
  const region = screen.getByRole("region", { name: "File contents" });
  const code = region.querySelector("code")!;
  const scrollTo = (top: number) => {
    Object.defineProperty(region, "scrollTop", { configurable: true, value: top });
    fireEvent.scroll(region);
  };
  return { code, scrollTo };
}

describe("colouring a long file", { timeout: 90_000 }, () => {
  it("waits while the view scrolls, and colours what is in view once it stops", async () => {
    const { code, scrollTo } = await openLongFile("export const value = 1;\n/* note */\n\n".repeat(20_000));
    const keywords = () => code.querySelectorAll(".hljs-keyword").length;
    // Frames while the view keeps moving near line 3,000: the rows there stay plain.
    for (let frame = 0; frame < 40; frame += 1) {
      scrollTo((3_000 + (frame % 2)) * 18.6);
      await drawFrame();
    }
    expect(code.textContent).toContain("export const value = 1;");
    expect(keywords()).toBe(0);

    // The view rests: the next frames colour it.
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    for (let frame = 0; frame < 5_000 && keywords() === 0; frame += 1) await drawFrame();
    expect(keywords()).toBeGreaterThan(0);
    expect(code.querySelector(".hljs-comment")).toHaveTextContent("/* note */");
  });

  it("colours one part per frame: without frames it stops, each frame goes on", async () => {
    const { code, scrollTo } = await openLongFile("export const value = 1;\n/* note */\n\n".repeat(20_000));
    const keywords = () => code.querySelectorAll(".hljs-keyword").length;
    // The first screen is coloured at once.
    expect(keywords()).toBeGreaterThan(0);

    // A little further down: not coloured yet, and no amount of waiting colours it while no frame
    // is drawn.
    scrollTo(3_000 * 18.6);
    expect(code.textContent).toContain("export const value = 1;");
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    expect(keywords()).toBe(0);

    // Frames let the colouring go on, a part after each.
    for (let frame = 0; frame < 5_000 && keywords() === 0; frame += 1) await drawFrame();
    expect(keywords()).toBeGreaterThan(0);
    expect(code.querySelector(".hljs-comment")).toHaveTextContent("/* note */");
  });
});
