import { describe, expect, it } from "vitest";

import { contextMenuPosition } from "./contextMenu";

describe("contextMenuPosition", () => {
  it.each([
    ["in the open", 100, 120, { x: 100, y: 120 }],
    ["exactly at the limits", 1040, 560, { x: 1040, y: 560 }],
    ["near the right edge", 1270, 200, { x: 1040, y: 200 }],
    ["near the bottom", 300, 810, { x: 300, y: 560 }],
    ["in the bottom-right corner", 1279, 819, { x: 1040, y: 560 }],
  ])("%s", (_case, x, y, expected) => {
    expect(contextMenuPosition(x, y, 1280, 820)).toEqual(expected);
  });
});
