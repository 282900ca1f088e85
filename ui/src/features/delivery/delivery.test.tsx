// Preview, copy and export through the preflight and the secret gate, over the fake backend.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { FakeBackend } from "../../test/fakeBackend";
import type { CommandArgs } from "../../backend/client";
import type { ContextBundle, PromptHistoryEntry, SecretFinding, SecretScannerStrictness } from "../../backend/types";
import { fileNotesStorageKey } from "../../lib/fileNotes";
import {
  CLEAN_GIT,
  DEFAULT_SETTINGS,
  giveElementsASize,
  historyEntryOf,
  reopenedRepositoryAnswers,
  scanOf,
} from "../../test/fixtures";
import { previewOf } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/project";
const OTHER = "/home/dev/other";
const FILES = ["src/b.ts", "src/a.ts", "README.md", ".env"];
const SNAPSHOT_KEY = "lanternfold.ui.lastBundleSnapshot.v1";

type GenerateArgs = CommandArgs<"generate_context_bundle">;

function bundleFor(args: GenerateArgs, extra: Partial<ContextBundle> = {}): ContextBundle {
  const marker = args.secretMode === "redact" ? "[REDACTED]" : "ghp_secret";
  const content = `${args.format} bundle of ${args.paths.join(",")} ${marker}`;
  return {
    content,
    fileCount: args.paths.length,
    estimatedTokens: 321,
    outputSizeBytes: content.length,
    includedFiles: args.paths.map((path) => ({ path, relativePath: path.slice(ROOT.length + 1), sizeBytes: 40 })),
    ...extra,
  };
}

function finding(relativePath: string, overrides: Partial<SecretFinding> = {}): SecretFinding {
  return {
    file: relativePath.includes("/") || relativePath.startsWith(".") || relativePath.endsWith(".md")
      ? `${ROOT}/${relativePath}`
      : relativePath,
    relativePath,
    lineNumber: 3,
    detectorId: "github-token",
    severity: "critical",
    redactedPreview: "ghp_****",
    recommendation: "Revoke the token.",
    ...overrides,
  };
}

// A history entry of ROOT made a minute ago, well within the retention period the list shows.
function recentEntry(id: string, selectedRelativePaths: string[]): PromptHistoryEntry {
  return { ...historyEntryOf(id, ROOT, selectedRelativePaths), createdAt: String(Math.floor(Date.now() / 1000) - 60) };
}

async function openWorkbench(strictness: SecretScannerStrictness = "disabled", extra = {}) {
  const app = renderApp({
    ...reopenedRepositoryAnswers(ROOT, scanOf(ROOT, FILES, 100), CLEAN_GIT, { secretScannerStrictness: strictness }),
    generate_context_bundle: (args) => bundleFor(args),
    "plugin:clipboard-manager|write_text": null,
    // The newest entry holds two files, the older none, so the history list tells them apart.
    create_prompt_history_entry: [recentEntry("h2", ["src/a.ts", "src/b.ts"]), recentEntry("h1", [])],
    scan_context_bundle_for_secrets: { allowed: true, findings: [] },
    read_file_preview: (args) => previewOf(ROOT, args.path.slice(ROOT.length + 1), "text"),
    ...extra,
  });
  await screen.findByText("Scanned 4 files.");
  return app;
}

// Ticks files in the tree, unfolding their folder first.
async function choose(...relativePaths: string[]) {
  for (const relativePath of relativePaths) {
    const expand = screen.queryByRole("button", { name: "Expand directory" });
    if (relativePath.includes("/") && expand) await userEvent.click(expand);
    await userEvent.click(screen.getByRole("checkbox", { name: `Select ${relativePath}` }));
  }
}

// Opens another repository through the picker; its load drops whatever belonged to this one.
async function openAnotherRepository(backend: FakeBackend) {
  answerRepository(backend, OTHER);
  backend.answer("plugin:dialog|open", OTHER);
  await userEvent.click(button("Select Repository"));
}

// The answers that open `root` (the picker's choice) with the same files.
function answerRepository(backend: FakeBackend, root: string) {
  backend.answer("set_selected_repository", { ...DEFAULT_SETTINGS, secretScannerStrictness: "balanced", selectedRepositoryPath: root });
  backend.answer("refresh_repository", (args) => ({ path: args.path, name: args.path.slice(args.path.lastIndexOf("/") + 1), refreshedAt: "1700000001" }));
  backend.answer("scan_repository", (args) => scanOf(args.path, FILES, 100));
}

const button = (name: string) => screen.getByRole("button", { name });
const health = () => screen.getByRole("region", { name: "Context health" });
const bundleTab = () => screen.getByRole("region", { name: "Generated bundle" });
const preview = () => screen.queryByLabelText("Generated context bundle");
// The value shown beside a label in a figures grid (the health panel, the preflight).
const valueBeside = (container: HTMLElement, label: string) => within(container).getByText(label).nextElementSibling;
// The notices on screen, newest first, by their titles.
function toastTitles(): string[] {
  const titles: string[] = [];
  screen.queryAllByRole("button", {
    name: (name) => name.startsWith("Dismiss ") && titles.push(name.slice("Dismiss ".length)) > 0,
  });
  return titles;
}
// The window's shortcut (Cmd+E, Cmd+Shift+C...): true when the page took the key.
function pressShortcut(key: string, shiftKey = false): boolean {
  let taken = false;
  act(() => {
    taken = !fireEvent.keyDown(window, { key, ctrlKey: true, shiftKey });
  });
  return taken;
}

async function copyThroughPreflight() {
  await userEvent.click(button("Copy All Selected"));
  const dialog = screen.getByRole("dialog", { name: "Copy context bundle" });
  await userEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
}

async function exportThroughPreflight() {
  await userEvent.click(button("Export .md"));
  const dialog = screen.getByRole("dialog", { name: "Export Markdown bundle" });
  await userEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
}

// Nothing of a delivery is left: no history entry, no stored or shown last bundle, and the entry
// points are on again.
function expectNothingRecorded(backend: FakeBackend) {
  expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(0);
  expect(window.localStorage.getItem(SNAPSHOT_KEY)).toBeNull();
  expect(within(health()).queryByText("Since Last Bundle")).toBeNull();
}

beforeAll(() => giveElementsASize());
beforeEach(() => window.localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("preview", () => {
  it("generates the current assembly and hides it once a note or the instructions change", async () => {
    window.localStorage.setItem(fileNotesStorageKey(ROOT), JSON.stringify({ "src/a.ts": " hot path " }));
    const { backend } = await openWorkbench();
    await choose("src/b.ts", "src/a.ts");
    await userEvent.click(button("Preview"));
    expect(await screen.findByLabelText("Generated context bundle")).toHaveTextContent(
      `xml bundle of ${ROOT}/src/a.ts,${ROOT}/src/b.ts`,
    );
    const [args] = backend.argsOf("generate_context_bundle");
    expect(args).toEqual({
      root: ROOT,
      paths: [`${ROOT}/src/a.ts`, `${ROOT}/src/b.ts`],
      userInstructions: "File notes:\n- src/a.ts: hot path",
      format: "xml",
      // The estimate the health panel shows.
      metadata: { estimatedTokens: Number(valueBeside(health(), "Tokens")!.textContent!.replace(/,/g, "")), selectedTokens: 200 },
      secretMode: "none",
      diffOptions: null,
      secretScannerStrictness: "disabled",
    });
    expect(valueBeside(health(), "Output")).toHaveTextContent(/B$/);

    // The note is edited beside the file's preview; back on the bundle's tab, the old bundle is gone.
    await userEvent.click(within(screen.getByLabelText("Repository file tree")).getByRole("button", { name: /a\.ts/ }));
    await userEvent.click(screen.getByRole("tab", { name: "File Preview" }));
    const note = await screen.findByPlaceholderText("Optional note for this file, such as review focus or project context.");
    await userEvent.clear(note);
    await userEvent.type(note, "cold path");
    await userEvent.click(screen.getByRole("tab", { name: "Generated Bundle" }));
    expect(preview()).toBeNull();
    expect(screen.getByText("Selection, format, or instructions changed. Regenerate before copying.")).toBeInTheDocument();
    expect(within(health()).getByText("Preview needed")).toBeInTheDocument();
  });

  it("paints only the latest of two previews, whatever order they answer in", async () => {
    const { backend } = await openWorkbench();
    await choose("src/a.ts");
    backend.defer("generate_context_bundle");
    await userEvent.click(button("Preview"));
    await userEvent.click(within(screen.getByRole("group", { name: "Output format" })).getByRole("button", { name: "Markdown" }));
    await userEvent.click(button("Preview"));
    const [first, second] = backend.pending("generate_context_bundle");
    await act(async () => second.resolve(bundleFor(second.args)));
    await act(async () => first.resolve(bundleFor(first.args)));
    expect(preview()).toHaveTextContent(/^markdown bundle/);
    expect(valueBeside(health(), "Output")).toHaveTextContent(/B$/);
  });

  it("holds only the rows in view of a large bundle, scrolls to its end, and still copies all of it", async () => {
    const lines = Array.from({ length: 300_000 }, (_, index) => `line ${index}`);
    const content = `<file path="first">\n${lines.join("\n")}\nlast file's text\n</file>\n`;
    const { backend } = await openWorkbench("disabled", {
      generate_context_bundle: (args: GenerateArgs) => bundleFor(args, { content, outputSizeBytes: content.length }),
    });
    // Each row drawn carries its line feed: the line feeds in the document are the rows drawn.
    const rowsDrawn = (element: HTMLElement) => element.textContent!.split("\n").length - 1;
    await choose("src/a.ts");
    await userEvent.click(button("Preview"));
    const shown = await screen.findByLabelText("Generated context bundle");
    expect(shown.tagName).toBe("PRE");
    expect(shown).toHaveClass("bundle-preview");
    expect(shown.textContent!.startsWith('<file path="first">\nline 0\nline 1\n')).toBe(true);
    expect(rowsDrawn(shown)).toBeLessThan(200);
    expect(shown).not.toHaveTextContent("last file's text");

    Object.defineProperty(shown, "scrollTop", { configurable: true, value: 1e9 });
    fireEvent.scroll(shown);
    expect(shown.textContent!.endsWith("line 299999\nlast file's text\n</file>\n")).toBe(true);
    expect(rowsDrawn(shown)).toBeLessThan(200);

    await copyThroughPreflight();
    await waitFor(() => expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: content }]));
  });

  it("shows a failed check in the bundle tab", async () => {
    const { ctx } = await openWorkbench();
    // No control offers a preview without a file chosen; the operation itself still refuses it.
    await act(async () => ctx.ops.previewBundle());
    expect(screen.getByRole("tab", { name: "Generated Bundle" })).toHaveAttribute("aria-selected", "true");
    expect(within(bundleTab()).getByText("Bundle unavailable")).toBeInTheDocument();
    expect(within(bundleTab()).getByText("Select at least one file before generating a bundle.")).toBeInTheDocument();
  });
});

describe("copy with the scanner off", () => {
  it("copies exactly the bundle, records history and the snapshot, and keeps the entry points off until done", async () => {
    const { backend } = await openWorkbench();
    await choose("src/a.ts", "src/b.ts");
    backend.defer("plugin:clipboard-manager|write_text");
    await userEvent.click(button("Copy All Selected"));
    const dialog = screen.getByRole("dialog", { name: "Copy context bundle" });
    const value = (label: string) => valueBeside(dialog, label)?.textContent;
    expect(value("Action")).toBe("Clipboard copy");
    expect(value("Format")).toBe("XML-like");
    expect(value("Files")).toBe("2 effective / 2 selected");
    expect(value("Output size")).toBe("Generated on continue");
    expect(value("Scanner")).toBe("Scanner Off");
    expect(value("Git")).toBe("3f2a9c1 clean");
    expect(value("Last bundle")).toBe("No previous delta");
    expect(
      within(dialog).getByText("Secret scanner is disabled. Lanternfold will not block or redact secrets before this copy."),
    ).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Continue" }));

    const [write] = await waitFor(() => {
      const pending = backend.pending("plugin:clipboard-manager|write_text");
      expect(pending).toHaveLength(1);
      return pending;
    });
    // The generation has settled, the clipboard has not: no second delivery may start, by a
    // button or by a shortcut.
    expect(button("Copy All Selected")).toBeDisabled();
    expect(button("Export .md")).toBeDisabled();
    expect(pressShortcut("e")).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(0);

    const content = `xml bundle of ${ROOT}/src/a.ts,${ROOT}/src/b.ts ghp_secret`;
    expect(write.args).toEqual({ text: content });
    await act(async () => write.resolve(null));
    await waitFor(() => expect(button("Copy All Selected")).toBeEnabled());

    const [input] = backend.argsOf("create_prompt_history_entry").map((args) => args.input);
    expect(input).toMatchObject({
      repoRoot: ROOT,
      repoName: "project",
      selectedRelativePaths: ["src/a.ts", "src/b.ts"],
      outputFormat: "xml",
      estimatedTokens: 321,
      outputContent: content,
      secretScanSummary: { findingsCount: 0, affectedFilesCount: 0, detectorIds: [], action: "disabled" },
      diffMode: null,
      bundleSavedPath: null,
    });
    const stored = JSON.parse(window.localStorage.getItem(SNAPSHOT_KEY)!);
    expect(stored).toMatchObject({
      format: "xml",
      mode: "normal",
      fileRelativePaths: ["src/a.ts", "src/b.ts"],
      outputSizeBytes: content.length,
      estimatedTokens: 321,
    });
    expect(within(bundleTab()).getByRole("status")).toHaveTextContent(`Copied 2 files · 321 est. tokens · ${content.length} B`);
    expect(within(bundleTab()).getByText("Raw preview hidden")).toBeInTheDocument();
    expect(toastTitles()).toEqual(["Secret scanner disabled", "Copied context"]);
    // The delta compares the interface's estimate with the bundle's own count.
    expect(within(health()).getByText("Since Last Bundle")).toBeInTheDocument();

    // The history shows the answer's list, the newest entry chosen.
    await userEvent.click(screen.getByRole("tab", { name: "History" }));
    const history = screen.getByRole("region", { name: "Prompt history" });
    expect(within(history).getByRole("status")).toHaveTextContent("Saved prompt history snapshot locally without file contents.");
    expect(within(history).getByRole("button", { pressed: true })).toHaveTextContent("XML · 2 files");
    const others = within(history).getAllByRole("button", { pressed: false });
    expect(others).toHaveLength(1);
    expect(others[0]).toHaveTextContent("XML · 0 files");
  });

  it.each([
    ["declined large bundle", { generate: { outputSizeBytes: 8 * 1024 * 1024 + 1 }, confirm: false }, "Copy cancelled because the generated bundle is large.", "Copy cancelled"],
    ["failed clipboard write", { clipboardFails: true }, "Unable to copy bundle: clipboard is locked", "Copy failed"],
  ] as const)("records nothing after a %s", async (_name, setup, notice, toast) => {
    const { backend } = await openWorkbench();
    if ("generate" in setup) backend.answer("generate_context_bundle", (args) => bundleFor(args, setup.generate));
    if ("clipboardFails" in setup) backend.fail("plugin:clipboard-manager|write_text", new Error("clipboard is locked"));
    const confirm = vi.spyOn(window, "confirm").mockReturnValue("confirm" in setup ? setup.confirm : true);
    await choose("src/a.ts");
    await copyThroughPreflight();
    await screen.findByText(notice);
    expectNothingRecorded(backend);
    expect(toastTitles()).toEqual([toast]);
    expect(button("Copy All Selected")).toBeEnabled();
    if ("confirm" in setup) {
      expect(confirm).toHaveBeenCalledWith(
        "This context bundle is 8 MB. Large clipboard/export operations can be slow and may be hard to paste into model tools. Continue?",
      );
      expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    }
  });

  it("delivers a bundle of exactly 8 MiB without asking", async () => {
    const { backend } = await openWorkbench();
    backend.answer("generate_context_bundle", (args) => bundleFor(args, { outputSizeBytes: 8 * 1024 * 1024 }));
    const confirm = vi.spyOn(window, "confirm");
    await choose("src/a.ts");
    await copyThroughPreflight();
    await waitFor(() => expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(1));
    expect(confirm).not.toHaveBeenCalled();
  });

  it("saves the copied XML bundle when asked, and copies with a warning when the save is cancelled", async () => {
    const { backend } = await openWorkbench();
    backend.answer("plugin:dialog|save", null);
    await choose("src/a.ts");
    await userEvent.click(screen.getByRole("tab", { name: "Generated Bundle" }));
    await userEvent.click(within(bundleTab()).getByLabelText("Also save generated bundle to disk when copying"));
    await copyThroughPreflight();
    const warning = "Bundle copied, but the optional save dialog was cancelled.";
    await within(bundleTab()).findByText(warning);
    expect(within(bundleTab()).getByRole("status")).toHaveTextContent(warning);
    const [{ options }] = backend.argsOf("plugin:dialog|save");
    expect(options.filters).toEqual([{ name: "Text", extensions: ["txt"] }]);
    expect(options.defaultPath).toMatch(/^lanternfold-project-\d{4}-\d\d-\d\d-\d{4}\.txt$/);
    expect(backend.argsOf("create_prompt_history_entry")[0].input.bundleSavedPath).toBeNull();
    expect(toastTitles()).toEqual(["Secret scanner disabled", "Copied with warning"]);
  });
});

describe("export", () => {
  it("generates Markdown, writes the chosen file and records its path", async () => {
    const { backend } = await openWorkbench("disabled", {
      "plugin:dialog|save": "/tmp/out.md",
      export_context_bundle: null,
    });
    await choose("src/a.ts");
    await userEvent.click(button("Export .md"));
    const dialog = screen.getByRole("dialog", { name: "Export Markdown bundle" });
    expect(valueBeside(dialog, "Format")).toHaveTextContent("Markdown");
    await userEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
    await within(bundleTab()).findByText("/tmp/out.md");
    expect(within(bundleTab()).getByRole("status")).toHaveTextContent(/^Exported 1 files .*\/tmp\/out\.md$/);
    // The export leaves the page on Markdown.
    expect(within(screen.getByRole("group", { name: "Output format" })).getByRole("button", { name: "Markdown" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    expect(backend.argsOf("generate_context_bundle")[0].format).toBe("markdown");
    const [{ options }] = backend.argsOf("plugin:dialog|save");
    expect(options).toMatchObject({ title: "Export Context Bundle", filters: [{ name: "Markdown", extensions: ["md"] }] });
    expect(options.defaultPath).toMatch(/\.md$/);
    expect(backend.argsOf("export_context_bundle")).toEqual([
      { path: "/tmp/out.md", content: `markdown bundle of ${ROOT}/src/a.ts ghp_secret` },
    ]);
    expect(backend.argsOf("create_prompt_history_entry")[0].input).toMatchObject({
      outputFormat: "markdown",
      bundleSavedPath: "/tmp/out.md",
    });
    expect(toastTitles()).toEqual(["Secret scanner disabled", "Exported Markdown"]);
  });

  it.each([
    ["a cancelled save dialog", null, null, "Export cancelled. No file was written.", "Export cancelled"],
    ["a failed write", "/tmp/out.md", { code: "exportPermissionDenied", message: "denied" }, "Unable to export bundle: Lanternfold does not have permission to write to the selected export path.", "Export failed"],
  ])("records nothing after %s", async (_name, chosen, writeError, notice, toast) => {
    const { backend } = await openWorkbench("disabled", { "plugin:dialog|save": chosen, export_context_bundle: null });
    if (writeError) backend.fail("export_context_bundle", writeError);
    await choose("src/a.ts");
    await exportThroughPreflight();
    expect(await screen.findByText(notice)).toBeInTheDocument();
    expectNothingRecorded(backend);
    expect(toastTitles()).toEqual([toast]);
  });
});

describe("the secret gate", () => {
  it("scans what the bundle carries and delivers a clean scan as allowed", async () => {
    const { backend } = await openWorkbench("balanced");
    await choose("src/a.ts");
    await userEvent.click(screen.getByRole("tab", { name: "Instructions" }));
    await userEvent.type(screen.getByRole("textbox", { name: "User instructions" }), "Review it.");
    await copyThroughPreflight();
    await waitFor(() => expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(1));
    expect(backend.argsOf("scan_context_bundle_for_secrets")).toEqual([
      {
        root: ROOT,
        paths: [`${ROOT}/src/a.ts`],
        userInstructions: "Review it.",
        diffOptions: null,
        secretScannerStrictness: "balanced",
      },
    ]);
    expect(backend.argsOf("create_prompt_history_entry")[0].input.secretScanSummary.action).toBe("allowed");
    expect(toastTitles()).toEqual(["Copied context"]);
  });

  it("blocks the delivery when the scan cannot run", async () => {
    const { backend } = await openWorkbench("strict");
    backend.fail("scan_context_bundle_for_secrets", { code: "internal", message: "scanner crashed" });
    await choose("src/a.ts");
    await copyThroughPreflight();
    expect(await screen.findByText("Unable to run local secret scan: scanner crashed")).toBeInTheDocument();
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    expect(toastTitles()).toEqual(["Scanner failed"]);
    expect(button("Copy All Selected")).toBeEnabled();
  });

  it("drops a scan answer that arrives after another repository opened", async () => {
    const { backend } = await openWorkbench("balanced");
    backend.defer("scan_context_bundle_for_secrets");
    await choose("src/a.ts");
    await copyThroughPreflight();
    const [scan] = await waitFor(() => {
      const pending = backend.pending("scan_context_bundle_for_secrets");
      expect(pending).toHaveLength(1);
      return pending;
    });
    await openAnotherRepository(backend);
    await within(screen.getByRole("banner")).findByText(OTHER);
    await act(async () => scan.resolve({ allowed: false, findings: [finding("src/a.ts")] }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    expect(toastTitles()).toContain("Copy stopped");
    // The delivery is over: a file of the new repository can be copied.
    await screen.findByText("Scanned 4 files.");
    await choose("README.md");
    expect(button("Copy All Selected")).toBeEnabled();
  });
});

describe("the secret review", () => {
  async function openReview(findings: SecretFinding[], files = ["src/a.ts", "src/b.ts"], extra = {}) {
    const app = await openWorkbench("balanced", extra);
    app.backend.answer("scan_context_bundle_for_secrets", { allowed: false, findings });
    await choose(...files);
    await copyThroughPreflight();
    const dialog = await screen.findByRole("dialog", { name: "Secrets or sensitive files detected" });
    return { ...app, dialog };
  }

  const recorded = (backend: FakeBackend) => backend.argsOf("create_prompt_history_entry").map((args) => args.input);
  const confirmation = (dialog: HTMLElement) =>
    within(dialog).getByRole("checkbox", { name: "I understand this may expose secrets outside Lanternfold." });

  it.each([
    // Picking the open repository again refreshes it and leaves the review alone.
    ["the same repository", ROOT, true],
    ["another repository", OTHER, false],
  ])("when %s opens, the review stays only for the same one", async (_name, root, stays) => {
    const app = await openWorkbench("balanced");
    app.backend.answer("scan_context_bundle_for_secrets", { allowed: false, findings: [finding("src/a.ts")] });
    // The picker was opened before the copy and answers while the review is on screen.
    app.backend.defer("plugin:dialog|open");
    await userEvent.click(button("Select Repository"));
    await choose("src/a.ts", "src/b.ts");
    await copyThroughPreflight();
    await screen.findByRole("dialog", { name: "Secrets or sensitive files detected" });
    answerRepository(app.backend, root);
    const [picker] = app.backend.pending("plugin:dialog|open");
    await act(async () => picker.resolve(root));
    await waitFor(() => expect(app.backend.argsOf("scan_repository")).toHaveLength(2));
    expect(screen.queryByRole("dialog", { name: "Secrets or sensitive files detected" }) !== null).toBe(stays);
    expect(toastTitles().includes("Copy stopped")).toBe(!stays);
    expect(app.backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    if (!stays) {
      await screen.findByText("Scanned 4 files.");
      await choose("README.md");
      expect(button("Copy All Selected")).toBeEnabled();
    }
  });

  it("lists the findings, records nothing until answered, and redacts on request", async () => {
    const { backend, dialog } = await openReview([
      finding("src/a.ts"),
      finding(".env", { lineNumber: null, detectorId: "risky-filename", severity: "warning" }),
    ], ["src/a.ts", "src/b.ts", ".env"]);
    expect(within(dialog).getByText("2 findings across 2 files. 1 critical. Findings are redacted and are not saved.")).toBeInTheDocument();
    const findings = within(within(dialog).getByRole("list", { name: "Secret scan findings" })).getAllByRole("listitem");
    expect(findings).toHaveLength(2);
    expect(within(findings[0]).getByText("src/a.ts:3")).toBeInTheDocument();
    expect(within(findings[1]).getByText(".env")).toHaveClass("secret-finding-path");
    expect(within(dialog).getAllByRole("button", { name: "Cancel" })[0]).toHaveFocus();
    expect(toastTitles()).toEqual(["Scanner warning"]);
    expect(screen.getByText("2 sensitive matches need review before copying.")).toBeInTheDocument();
    expect(recorded(backend)).toHaveLength(0);
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    // One delivery at a time: the review holds this one.
    expect(button("Copy All Selected")).toBeDisabled();
    expect(button("Export .md")).toBeDisabled();

    await userEvent.click(within(dialog).getByRole("button", { name: "Redact and continue" }));
    await waitFor(() => expect(recorded(backend)).toHaveLength(1));
    const redactCall = backend.argsOf("generate_context_bundle")[1];
    expect(redactCall.secretMode).toBe("redact");
    expect(backend.argsOf("plugin:clipboard-manager|write_text")[0].text).toMatch(/\[REDACTED\]$/);
    expect(recorded(backend)[0].secretScanSummary).toEqual({
      findingsCount: 2,
      criticalCount: 1,
      warningCount: 1,
      affectedFilesCount: 2,
      detectorIds: ["github-token", "risky-filename"],
      action: "redacted",
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(toastTitles()).toEqual(["Secrets redacted", "Copied context", "Scanner warning"]);
    expect(button("Copy All Selected")).toBeEnabled();
  });

  it("excludes the affected files from this bundle only", async () => {
    const { backend, dialog } = await openReview([finding("src/a.ts")]);
    await userEvent.click(within(dialog).getByRole("button", { name: "Exclude affected files and continue" }));
    await waitFor(() => expect(recorded(backend)).toHaveLength(1));
    expect(backend.argsOf("generate_context_bundle")[1]).toMatchObject({ paths: [`${ROOT}/src/b.ts`], secretMode: "none" });
    expect(recorded(backend)[0].secretScanSummary.action).toBe("excludedAffectedFiles");
    expect(recorded(backend)[0].selectedRelativePaths).toEqual(["src/b.ts"]);
    // The selection itself keeps both files.
    expect(screen.getByRole("checkbox", { name: "Select src/a.ts" })).toBeChecked();
    expect(screen.getByRole("checkbox", { name: "Select src/b.ts" })).toBeChecked();
    expect(toastTitles()[0]).toBe("Affected files excluded");
  });

  it.each([
    ["instructions", [finding("user_instructions")], "The user instructions contain sensitive values. Redact, cancel, or use the advanced confirmation.", true],
    ["selected files", [finding("src/a.ts"), finding("src/b.ts")], "All selected files were affected by secret findings. Cancel or redact instead.", false],
  ])("refuses to exclude when the %s are affected", async (_name, findings, message, staysOpen) => {
    const { backend, dialog } = await openReview(findings);
    await userEvent.click(within(dialog).getByRole("button", { name: "Exclude affected files and continue" }));
    expect(within(bundleTab()).getByText("Bundle unavailable")).toBeInTheDocument();
    expect(within(bundleTab()).getByText(message)).toBeInTheDocument();
    expect(screen.queryByRole("dialog") !== null).toBe(staysOpen);
    // The delivery goes on only while its review is open.
    expect(button("Copy All Selected")).toHaveProperty("disabled", staysOpen);
    expect(backend.argsOf("generate_context_bundle")).toHaveLength(1);
    expect(recorded(backend)).toHaveLength(0);
  });

  it("continues anyway only after the confirmation is ticked", async () => {
    const { backend, dialog } = await openReview([finding("src/a.ts")]);
    const override = within(dialog).getByRole("button", { name: "Copy anyway" });
    expect(override).toBeDisabled();
    const tick = confirmation(dialog);
    await userEvent.click(tick);
    expect(override).toBeEnabled();
    await userEvent.click(tick);
    expect(override).toBeDisabled();
    await userEvent.click(tick);
    await userEvent.click(override);
    await waitFor(() => expect(recorded(backend)).toHaveLength(1));
    expect(backend.argsOf("plugin:clipboard-manager|write_text")[0].text).toMatch(/ghp_secret$/);
    expect(recorded(backend)[0].secretScanSummary.action).toBe("continuedAnyway");
    expect(toastTitles()[0]).toBe("Scanner overridden");
  });

  it("cancels with Escape, delivering and recording nothing", async () => {
    const { backend } = await openReview([finding("src/a.ts")]);
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(recorded(backend)).toHaveLength(0);
    expect(
      within(bundleTab()).getByText("Bundle generated for this action. Raw output is hidden unless you click Preview Bundle."),
    ).toBeInTheDocument();
    expect(preview()).toBeNull();
    expect(button("Copy All Selected")).toBeEnabled();
  });

  it("says nothing about redaction when the redacted bundle is declined as too large", async () => {
    const { backend, dialog } = await openReview([finding("src/a.ts")]);
    backend.answer("generate_context_bundle", (args) => bundleFor(args, { outputSizeBytes: 9 * 1024 * 1024 }));
    vi.spyOn(window, "confirm").mockReturnValue(false);
    await userEvent.click(within(dialog).getByRole("button", { name: "Redact and continue" }));
    await screen.findByText("Copy cancelled because the generated bundle is large.");
    expect(recorded(backend)).toHaveLength(0);
    expect(toastTitles()).toEqual(["Copy cancelled", "Scanner warning"]);
  });

  it("drops the redacted bundle when the review was cancelled while it was generated", async () => {
    const { backend, dialog } = await openReview([finding("src/a.ts")]);
    backend.defer("generate_context_bundle");
    await userEvent.click(within(dialog).getByRole("button", { name: "Redact and continue" }));
    const [redacting] = backend.pending("generate_context_bundle");
    await userEvent.click(within(dialog).getAllByRole("button", { name: "Cancel" })[1]);
    await act(async () => redacting.resolve(bundleFor(redacting.args)));
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    expect(recorded(backend)).toHaveLength(0);
    expect(button("Copy All Selected")).toBeEnabled();
  });

  it("exports Markdown from the review", async () => {
    const app = await openWorkbench("balanced", { "plugin:dialog|save": "/tmp/x.md", export_context_bundle: null });
    app.backend.answer("scan_context_bundle_for_secrets", { allowed: false, findings: [finding("src/a.ts")] });
    await choose("src/a.ts", "src/b.ts");
    await exportThroughPreflight();
    const dialog = await screen.findByRole("dialog", { name: "Secrets or sensitive files detected" });
    expect(screen.getByText("1 sensitive matches need review before export.")).toBeInTheDocument();
    await userEvent.click(confirmation(dialog));
    await userEvent.click(within(dialog).getByRole("button", { name: "Export anyway" }));
    await waitFor(() => expect(app.backend.argsOf("export_context_bundle")).toHaveLength(1));
    expect(app.backend.argsOf("export_context_bundle")[0].content).toMatch(/^markdown bundle/);
  });
});

describe("git-diff mode", () => {
  it("sends the diff options and records the changed files of a diff-only bundle", async () => {
    const { backend } = await openWorkbench("disabled", {
      list_git_changed_files: {
        baseRef: "main",
        headRef: "HEAD",
        comparisonMode: "branchReview",
        rangeLabel: "main...HEAD",
        scopePath: "src",
        diffSizeBytes: 800,
        diffTruncated: false,
        warnings: [],
        files: [
          { status: "modified", relativePath: "src/b.ts", oldRelativePath: null },
          { status: "deleted", relativePath: "src/gone.ts", oldRelativePath: null },
        ],
      },
    });
    await userEvent.click(button("Git Diff Mode"));
    const mode = screen.getByRole("region", { name: "Context mode" });
    await userEvent.selectOptions(within(mode).getByLabelText("Diff include mode"), "diffOnly");
    await userEvent.clear(within(mode).getByLabelText("Base ref"));
    await userEvent.type(within(mode).getByLabelText("Base ref"), " main ");
    await userEvent.type(within(mode).getByLabelText("Diff scope"), "./src/");
    await userEvent.click(within(mode).getByRole("button", { name: "Load changes" }));
    await waitFor(() => expect(button("Copy All Selected")).toBeEnabled());
    await copyThroughPreflight();
    await waitFor(() => expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(1));
    expect(backend.argsOf("generate_context_bundle")[0]).toMatchObject({
      paths: [],
      diffOptions: { baseRef: "main", headRef: "HEAD", comparisonMode: "branchReview", scopePath: "src", includeMode: "diffOnly" },
    });
    expect(backend.argsOf("create_prompt_history_entry")[0].input).toMatchObject({
      selectedRelativePaths: ["src/b.ts", "src/gone.ts"],
      diffMode: {
        baseRef: "main",
        headRef: "HEAD",
        comparisonMode: "branchReview",
        rangeLabel: "main...HEAD",
        scopePath: "src",
        includeMode: "diffOnly",
        changedFilesCount: 2,
      },
    });
    // The delivered count is the changed files' count when the diff travels with the bundle.
    expect(within(bundleTab()).getByRole("status")).toHaveTextContent(/^Copied 2 files · /);
  });
});

describe("the last bundle", () => {
  it("reads the stored snapshot at start and shows the delta", async () => {
    window.localStorage.setItem(
      SNAPSHOT_KEY,
      JSON.stringify({ key: "k", format: "xml", mode: "normal", fileRelativePaths: ["src/a.ts", "gone.ts"], instructionHash: "811c9dc5", outputSizeBytes: 10, estimatedTokens: 0, createdAt: "" }),
    );
    await openWorkbench();
    await choose("src/a.ts", "src/b.ts");
    const total = valueBeside(health(), "Tokens")!.textContent;
    expect(within(health()).getByText("Since Last Bundle").nextElementSibling).toHaveTextContent(
      `+1 files · -1 files · +${total} tokens`,
    );
  });
});
