import { describe, expect, it } from "vitest";

import {
  DEFAULT_WORKBENCH_LAYOUT,
  draggedWidth,
  keyedWidth,
  layoutFromStored,
  normalizeWorkbenchLayout,
  withPaneWidth,
  workbenchGridColumns,
} from "./layout";

describe("normalizeWorkbenchLayout", () => {
  it.each([
    ["an array", [], DEFAULT_WORKBENCH_LAYOUT],
    ["null", null, DEFAULT_WORKBENCH_LAYOUT],
    ["a number", 5, DEFAULT_WORKBENCH_LAYOUT],
    [
      "wild values",
      { sidebarWidth: 1000, detailWidth: "wide", sidebarCollapsed: "yes" },
      { sidebarWidth: 420, detailWidth: 340, sidebarCollapsed: false, detailCollapsed: false },
    ],
    [
      "values to round and clamp",
      { sidebarWidth: 250.6, detailWidth: 10, sidebarCollapsed: true, detailCollapsed: true },
      { sidebarWidth: 251, detailWidth: 280, sidebarCollapsed: true, detailCollapsed: true },
    ],
    ["infinite widths", { sidebarWidth: Infinity, detailWidth: NaN }, DEFAULT_WORKBENCH_LAYOUT],
  ])("%s", (_name, value, expected) => {
    expect(normalizeWorkbenchLayout(value)).toEqual(expected);
  });

  it("keeps the stored key order", () => {
    expect(Object.keys(normalizeWorkbenchLayout({}))).toEqual([
      "sidebarWidth",
      "detailWidth",
      "sidebarCollapsed",
      "detailCollapsed",
    ]);
  });

  it("reads an absent value as the defaults", () => {
    expect(layoutFromStored(undefined)).toEqual(DEFAULT_WORKBENCH_LAYOUT);
  });
});

describe("pane widths", () => {
  it("drags the detail pane wider to the left and stops at its minimum to the right, unfolded", () => {
    const folded = { ...DEFAULT_WORKBENCH_LAYOUT, detailCollapsed: true };
    expect(withPaneWidth(folded, "detail", draggedWidth("detail", 340, -100))).toMatchObject({
      detailWidth: 440,
      detailCollapsed: false,
    });
    expect(withPaneWidth(folded, "detail", draggedWidth("detail", 340, 5000)).detailWidth).toBe(280);
  });

  it.each([
    ["sidebar", 280, "Home", false, 240],
    ["detail", 340, "End", false, 560],
    ["sidebar", 280, "ArrowRight", true, 328],
    ["sidebar", 280, "ArrowLeft", false, 264],
    ["detail", 340, "ArrowLeft", false, 356],
    ["detail", 340, "ArrowRight", true, 292],
    ["detail", 340, "Enter", false, null],
  ] as const)("%s at %s with %s (shift %s) gives %s", (pane, width, key, shift, expected) => {
    expect(keyedWidth(pane, width, key, shift)).toBe(expected);
  });
});

describe("workbenchGridColumns", () => {
  it("lays out five columns and gives the centre all the rest between two rails", () => {
    expect(workbenchGridColumns(DEFAULT_WORKBENCH_LAYOUT)).toBe(
      "minmax(240px, 280px) 8px minmax(320px, 1fr) 8px minmax(280px, 340px)",
    );
    expect(workbenchGridColumns({ ...DEFAULT_WORKBENCH_LAYOUT, sidebarWidth: 240, detailWidth: 560 })).toBe(
      "240px 8px minmax(320px, 1fr) 8px minmax(280px, 560px)",
    );
    expect(
      workbenchGridColumns({ ...DEFAULT_WORKBENCH_LAYOUT, sidebarCollapsed: true, detailCollapsed: true }),
    ).toBe("44px 0px minmax(320px, 1fr) 0px 44px");
  });
});
