import { describe, expect, it } from "vitest";
import {
  bundleProfileSaveName,
  createdWorkspaceId,
  loadBundleProfiles,
  newBundleProfileId,
  normalizeBundleProfile,
  parseExcludePatterns,
  profileAppliedToast,
  profileSavedMessage,
  repositoryNameFromPath,
  sortProfilesByUpdatedAt,
  storeBundleProfiles,
  upsertBundleProfile,
  workspaceLoadedStatus,
  workspaceSaveName,
  type BundleProfile,
} from "./profiles";

const NOW = new Date("2025-03-04T05:06:07.089Z");

const profile = (overrides: Record<string, unknown> = {}): Record<string, unknown> => ({
  id: "profile-1",
  name: "Audit",
  repoRoot: "/work/app",
  selectedRelativePaths: ["src/a.ts"],
  outputFormat: "markdown",
  selectedTemplateId: "security",
  userInstructions: "Look closely.",
  budgetPreset: "200k",
  customBudget: 64_000,
  appMode: "gitDiff",
  gitDiffComparisonMode: "staged",
  gitDiffScopePath: "src",
  gitDiffIncludeMode: "diffOnly",
  createdAt: "2025-01-01T00:00:00.000Z",
  updatedAt: "2025-01-02T00:00:00.000Z",
  ...overrides,
});

describe("normalizeBundleProfile", () => {
  it("keeps a sound profile as it is, keys in order", () => {
    const normalized = normalizeBundleProfile(profile(), NOW);
    expect(normalized).toEqual(profile());
    expect(Object.keys(normalized!)).toEqual(Object.keys(profile()));
  });

  it.each<[string, Record<string, unknown>, Partial<BundleProfile>]>([
    ["budget below the minimum", { customBudget: 10 }, { customBudget: 1000 }],
    ["budget above the maximum", { customBudget: 9_000_000 }, { customBudget: 5_000_000 }],
    ["budget as a text", { customBudget: "5000" }, { customBudget: 128_000 }],
    ["budget not finite", { customBudget: Infinity }, { customBudget: 128_000 }],
    ["budget rounded", { customBudget: 2500.5 }, { customBudget: 2501 }],
    ["unknown preset", { budgetPreset: "64k" }, { budgetPreset: "128k" }],
    ["preset 1m", { budgetPreset: "1m" }, { budgetPreset: "1m" }],
    ["unknown format", { outputFormat: "html" }, { outputFormat: "xml" }],
    ["mode other than gitDiff", { appMode: "diff" }, { appMode: "normal" }],
    ["comparison mode refs", { gitDiffComparisonMode: "refs" }, { gitDiffComparisonMode: "branchReview" }],
    ["scope ./pkg/", { gitDiffScopePath: "./pkg/" }, { gitDiffScopePath: "pkg" }],
    ["scope .", { gitDiffScopePath: "." }, { gitDiffScopePath: "" }],
    ["scope not a text", { gitDiffScopePath: 4 }, { gitDiffScopePath: "" }],
    ["unknown include mode", { gitDiffIncludeMode: "all" }, { gitDiffIncludeMode: "diffAndFullContents" }],
    ["repository root not a text", { repoRoot: 7 }, { repoRoot: null }],
    ["texts not texts", { selectedTemplateId: null, userInstructions: 3 }, { selectedTemplateId: "", userInstructions: "" }],
    ["times not texts", { createdAt: 1, updatedAt: null }, { createdAt: NOW.toISOString(), updatedAt: NOW.toISOString() }],
    ["name trimmed", { name: "  Audit  " }, { name: "Audit" }],
    ["long name cut", { name: "n".repeat(100) }, { name: "n".repeat(80) }],
    ["no half surrogate pair", { name: `${"n".repeat(79)}😀tail` }, { name: "n".repeat(79) }],
    ["paths not a list", { selectedRelativePaths: "src/a.ts" }, { selectedRelativePaths: [] }],
    [
      "paths cleaned",
      { selectedRelativePaths: [" src/a.ts ", "", "  ", "/etc/passwd", "a\0b", 5, null, "lib/b.ts"] },
      { selectedRelativePaths: ["src/a.ts", "lib/b.ts"] },
    ],
  ])("%s", (_label, overrides, expected) => {
    expect(normalizeBundleProfile(profile(overrides), NOW)).toMatchObject(expected);
  });

  it("keeps the first 5,000 usable paths", () => {
    const paths = ["/dropped", ...Array.from({ length: 5001 }, (_, i) => `f${i}`)];
    const normalized = normalizeBundleProfile(profile({ selectedRelativePaths: paths }), NOW)!;
    expect(normalized.selectedRelativePaths).toHaveLength(5000);
    expect(normalized.selectedRelativePaths[0]).toBe("f0");
    expect(normalized.selectedRelativePaths[4999]).toBe("f4999");
  });

  it.each([
    ["no name", profile({ name: undefined })],
    ["blank name", profile({ name: "   " })],
    ["empty id", profile({ id: "" })],
    ["id not a text", profile({ id: 12 })],
    ["a list", [profile()]],
    ["null", null],
    ["a text", "profile"],
  ])("drops %s", (_label, value) => {
    expect(normalizeBundleProfile(value, NOW)).toBeNull();
  });
});

describe("stored profiles", () => {
  it.each([
    ["nothing stored", null],
    ["empty text", ""],
    ["not JSON", "{oops"],
    ["not an array", '{"id":"p"}'],
    ["parsed object", { id: "p" }],
  ])("%s reads as no profiles", (_label, stored) => {
    expect(loadBundleProfiles(stored, NOW)).toEqual([]);
  });

  it("normalises, drops bad elements and keeps the first 40", () => {
    const stored = [
      profile({ id: "bad", name: "" }),
      [1, 2],
      ...Array.from({ length: 45 }, (_, i) => profile({ id: `p${i}`, customBudget: 10 })),
    ];
    const loaded = loadBundleProfiles(JSON.stringify(stored), NOW);
    expect(loaded.map((p) => p.id)).toEqual(Array.from({ length: 40 }, (_, i) => `p${i}`));
    expect(loaded[0].customBudget).toBe(1000);
    expect(loadBundleProfiles(stored, NOW)).toEqual(loaded);
  });

  it("stores the normalised list and reads it back unchanged", () => {
    const text = storeBundleProfiles([profile({ name: " Audit " }), profile({ id: "" })], NOW);
    expect(JSON.parse(text)).toEqual([profile()]);
    expect(loadBundleProfiles(text, NOW)).toEqual([profile()]);
  });
});

describe("profile list operations", () => {
  it("new ids use a UUID when one can be made, else time and a random text", () => {
    expect(newBundleProfileId({ randomUUID: () => "1234-abcd" })).toBe("profile-1234-abcd");
    expect(newBundleProfileId({}, 1700000000000)).toMatch(/^profile-1700000000000-[0-9a-z]+$/);
    expect(newBundleProfileId(null, 5)).toMatch(/^profile-5-[0-9a-z]+$/);
  });

  it("lists the newest update first", () => {
    const sorted = sortProfilesByUpdatedAt([
      { id: "a", updatedAt: "2025-01-01T00:00:00.000Z" },
      { id: "b", updatedAt: "2025-03-01T00:00:00.000Z" },
      { id: "c", updatedAt: "2025-02-01T00:00:00.000Z" },
    ]);
    expect(sorted.map((p) => p.id)).toEqual(["b", "c", "a"]);
  });

  it("a saved profile replaces its record in place or goes to the front, keeping 40", () => {
    const list = Array.from({ length: 40 }, (_, i) => ({ id: `p${i}`, name: `n${i}` }));
    const replaced = upsertBundleProfile(list, { id: "p3", name: "renamed" });
    expect(replaced[3]).toEqual({ id: "p3", name: "renamed" });
    expect(replaced).toHaveLength(40);
    const added = upsertBundleProfile(list, { id: "new", name: "new" });
    expect(added.map((p) => p.id).slice(0, 2)).toEqual(["new", "p0"]);
    expect(added).toHaveLength(40);
    expect(added.at(-1)!.id).toBe("p38");
  });

  it.each([
    ["  Mine ", { name: "Old" }, "Mine"],
    ["   ", { name: "Old" }, "Old"],
    ["", null, "app profile"],
  ])("save name from %j", (field, selected, expected) => {
    expect(bundleProfileSaveName(field, selected, "app")).toBe(expected);
  });

  it("notification texts", () => {
    expect(profileSavedMessage("Audit", 1200)).toBe("Audit stores 1,200 selected paths locally.");
    expect(profileAppliedToast("Audit", [])).toEqual({
      type: "success",
      title: "Loaded bundle profile",
      message: "Audit loaded.",
    });
    const missing = Array.from({ length: 12 }, (_, i) => `gone/${i}.ts`);
    expect(profileAppliedToast("Audit", missing)).toEqual({
      type: "warning",
      title: "Loaded bundle profile",
      message: "Audit loaded with 12 missing paths.",
      details: missing.slice(0, 10).join("\n"),
    });
  });
});

describe("workspaces", () => {
  it.each([
    ["  dist/  \n# comment\n\r\ndist/\r\nbuild/*.log\n", ["dist/", "build/*.log"]],
    ["", []],
    ["  #not a pattern\n \n", []],
    ["a\nb\na", ["a", "b"]],
  ])("parseExcludePatterns(%j)", (patterns, expected) => {
    expect(parseExcludePatterns(patterns)).toEqual(expected);
  });

  it.each([
    ["/work/app", "app"],
    ["/work/app/", "app"],
    ["C:\\work\\app", "app"],
    ["/", "/"],
  ])("repository name of %j", (root, expected) => {
    expect(repositoryNameFromPath(root)).toBe(expected);
  });

  it("save name falls back to the repository folder and Audit", () => {
    expect(workspaceSaveName("  ", "/home/ada/app")).toBe("app Audit");
    expect(workspaceSaveName(" Nightly ", "/home/ada/app")).toBe("Nightly");
  });

  it("picks the created workspace, else the first, else none", () => {
    expect(createdWorkspaceId([{ id: "a" }], [{ id: "a" }, { id: "b" }])).toBe("b");
    expect(createdWorkspaceId([{ id: "a" }], [{ id: "a" }])).toBe("a");
    expect(createdWorkspaceId([], [])).toBe("");
  });

  it("load status", () => {
    expect(workspaceLoadedStatus("Nightly", 0)).toEqual({ status: "ready", message: "Loaded workspace Nightly." });
    expect(workspaceLoadedStatus("Nightly", 1234)).toEqual({
      status: "error",
      message: "Loaded with 1,234 missing saved files.",
    });
  });
});
