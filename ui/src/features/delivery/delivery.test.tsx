// Preview, copy and export through the preflight and the secret gate, over the fake backend.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { FakeBackend } from "../../test/fakeBackend";
import type { CommandArgs } from "../../backend/client";
import type { ContextBundle, PromptHistoryEntry, SecretFinding, SecretScannerStrictness } from "../../backend/types";
import type { FlowContext } from "../../app/flowContext";
import {
  CLEAN_GIT,
  giveElementsASize,
  historyEntryOf,
  reopenedRepositoryAnswers,
  scanOf,
} from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/project";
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

function historyEntry(id: string): PromptHistoryEntry {
  return historyEntryOf(id, ROOT);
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

async function openWorkbench(strictness: SecretScannerStrictness = "disabled", extra = {}) {
  const app = renderApp({
    ...reopenedRepositoryAnswers(ROOT, scanOf(ROOT, FILES, 100), CLEAN_GIT, { secretScannerStrictness: strictness }),
    generate_context_bundle: (args) => bundleFor(args),
    "plugin:clipboard-manager|write_text": null,
    create_prompt_history_entry: [historyEntry("h2"), historyEntry("h1")],
    scan_context_bundle_for_secrets: { allowed: true, findings: [] },
    ...extra,
  });
  await screen.findByText("Scanned 4 files.");
  return app;
}

function select(ctx: FlowContext, ...relativePaths: string[]) {
  act(() => {
    for (const relativePath of relativePaths) {
      ctx.ops.setPathsSelected(ctx.state().repository.fileIndex.fileByRelativePath.get(relativePath)!, true);
    }
  });
}

const button = (name: string) => screen.getByRole("button", { name });
const toastTitles = () => [...document.querySelectorAll(".toast-header strong")].map((node) => node.textContent);

async function copyThroughPreflight() {
  await userEvent.click(button("Copy All Selected"));
  const dialog = screen.getByRole("dialog", { name: "Copy context bundle" });
  await userEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
}

beforeAll(() => giveElementsASize());
beforeEach(() => window.localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("preview", () => {
  it("generates the current assembly and hides it once a note or the instructions change", async () => {
    const { backend, ctx } = await openWorkbench();
    select(ctx, "src/b.ts", "src/a.ts");
    act(() => ctx.patch("notes", { fileNotes: { "src/a.ts": " hot path " } }));
    await userEvent.click(screen.getByRole("button", { name: "Preview" }));
    expect(await screen.findByLabelText("Generated context bundle")).toHaveTextContent(
      `xml bundle of ${ROOT}/src/a.ts,${ROOT}/src/b.ts`,
    );
    const [args] = backend.argsOf("generate_context_bundle");
    expect(args).toEqual({
      root: ROOT,
      paths: [`${ROOT}/src/a.ts`, `${ROOT}/src/b.ts`],
      userInstructions: "File notes:\n- src/a.ts: hot path",
      format: "xml",
      metadata: { estimatedTokens: ctx.ops.assemblyModel().total, selectedTokens: 200 },
      secretMode: "none",
      diffOptions: null,
      secretScannerStrictness: "disabled",
    });
    expect(within(document.querySelector(".bundle-health-panel")!).getByText("Output").nextSibling).toHaveTextContent(
      /B$/,
    );

    act(() => ctx.patch("notes", { fileNotes: { "src/a.ts": "cold path" } }));
    expect(screen.queryByLabelText("Generated context bundle")).toBeNull();
    expect(screen.getByText("Selection, format, or instructions changed. Regenerate before copying.")).toBeInTheDocument();
    expect(within(document.querySelector(".bundle-health-panel")!).getByText("Preview needed")).toBeInTheDocument();
  });

  it("paints only the latest of two previews, whatever order they answer in", async () => {
    const { backend, ctx } = await openWorkbench();
    select(ctx, "src/a.ts");
    backend.defer("generate_context_bundle");
    await userEvent.click(screen.getByRole("button", { name: "Preview" }));
    act(() => ctx.ops.setOutputFormat("markdown"));
    await userEvent.click(screen.getByRole("button", { name: "Preview" }));
    const [first, second] = backend.pending("generate_context_bundle");
    await act(async () => second.resolve(bundleFor(second.args)));
    await act(async () => first.resolve(bundleFor(first.args)));
    expect(screen.getByLabelText("Generated context bundle")).toHaveTextContent(/^markdown bundle/);
    expect(ctx.state().bundle.bundleState).toMatchObject({ status: "ready", bundle: { content: expect.stringMatching(/^markdown/) } });
  });

  it("holds only the rows in view of a large bundle, scrolls to its end, and still copies all of it", async () => {
    const lines = Array.from({ length: 300_000 }, (_, index) => `line ${index}`);
    const content = `<file path="first">\n${lines.join("\n")}\nlast file's text\n</file>\n`;
    const { backend, ctx } = await openWorkbench("disabled", {
      generate_context_bundle: (args: GenerateArgs) => bundleFor(args, { content, outputSizeBytes: content.length }),
    });
    select(ctx, "src/a.ts");
    await userEvent.click(screen.getByRole("button", { name: "Preview" }));
    const preview = await screen.findByLabelText("Generated context bundle");
    expect(preview.tagName).toBe("PRE");
    expect(preview).toHaveClass("bundle-preview");
    expect(preview.textContent!.startsWith('<file path="first">\nline 0\nline 1\n')).toBe(true);
    expect(preview.querySelectorAll(".virtual-row").length).toBeLessThan(200);
    expect(preview).not.toHaveTextContent("last file's text");

    Object.defineProperty(preview, "scrollTop", { configurable: true, value: 1e9 });
    fireEvent.scroll(preview);
    expect(preview.textContent!.endsWith("line 299999\nlast file's text\n</file>\n")).toBe(true);
    expect(preview.querySelectorAll(".virtual-row").length).toBeLessThan(200);

    await copyThroughPreflight();
    await waitFor(() => expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: content }]));
  });

  it("shows a failed check in the bundle tab", async () => {
    const { ctx } = await openWorkbench();
    await act(async () => ctx.ops.previewBundle());
    expect(ctx.state().shell.detailTab).toBe("bundlePreview");
    expect(screen.getByText("Bundle unavailable")).toBeInTheDocument();
    expect(screen.getByText("Select at least one file before generating a bundle.")).toBeInTheDocument();
  });
});

describe("copy with the scanner off", () => {
  it("copies exactly the bundle, records history and the snapshot, and keeps the entry points off until done", async () => {
    const { backend, ctx } = await openWorkbench();
    select(ctx, "src/a.ts", "src/b.ts");
    backend.defer("plugin:clipboard-manager|write_text");
    await userEvent.click(button("Copy All Selected"));
    const dialog = screen.getByRole("dialog", { name: "Copy context bundle" });
    const value = (label: string) => within(dialog).getByText(label).nextSibling?.textContent;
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
    // The generation has settled, the clipboard has not: no second delivery may start.
    expect(button("Copy All Selected")).toBeDisabled();
    expect(button("Export .md")).toBeDisabled();
    act(() => ctx.ops.openPreflight("export"));
    expect(ctx.state().secrets.preflightAction).toBeNull();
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
    expect(ctx.state().history.historyEntries.map((entry) => entry.id)).toEqual(["h2", "h1"]);
    expect(ctx.state().history.selectedHistoryId).toBe("h2");
    expect(ctx.state().history.historyStatus.message).toBe("Saved prompt history snapshot locally without file contents.");
    const stored = JSON.parse(window.localStorage.getItem(SNAPSHOT_KEY)!);
    expect(stored).toMatchObject({
      format: "xml",
      mode: "normal",
      fileRelativePaths: ["src/a.ts", "src/b.ts"],
      outputSizeBytes: content.length,
      estimatedTokens: 321,
    });
    expect(screen.getByText(`Copied 2 files · 321 est. tokens · ${content.length} B`)).toBeInTheDocument();
    expect(screen.getByText("Raw preview hidden")).toBeInTheDocument();
    expect(toastTitles()).toEqual(["Secret scanner disabled", "Copied context"]);
    // The delta compares the interface's estimate with the bundle's own count.
    expect(document.querySelector(".bundle-delta")).toHaveTextContent("Since Last Bundle");
  });

  it.each([
    ["declined large bundle", { generate: { outputSizeBytes: 8 * 1024 * 1024 + 1 }, confirm: false }, "Copy cancelled because the generated bundle is large.", "Copy cancelled"],
    ["failed clipboard write", { clipboardFails: true }, "Unable to copy bundle: clipboard is locked", "Copy failed"],
  ] as const)("records nothing after a %s", async (_name, setup, notice, toast) => {
    const { backend, ctx } = await openWorkbench();
    if ("generate" in setup) backend.answer("generate_context_bundle", (args) => bundleFor(args, setup.generate));
    if ("clipboardFails" in setup) backend.fail("plugin:clipboard-manager|write_text", new Error("clipboard is locked"));
    const confirm = vi.spyOn(window, "confirm").mockReturnValue("confirm" in setup ? setup.confirm : true);
    select(ctx, "src/a.ts");
    await copyThroughPreflight();
    await screen.findByText(notice);
    expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(0);
    expect(window.localStorage.getItem(SNAPSHOT_KEY)).toBeNull();
    expect(ctx.state().bundle.lastBundleSnapshot).toBeNull();
    expect(toastTitles()).toEqual([toast]);
    expect(ctx.state().bundle.deliveryInProgress).toBe(false);
    if ("confirm" in setup) {
      expect(confirm).toHaveBeenCalledWith(
        "This context bundle is 8 MB. Large clipboard/export operations can be slow and may be hard to paste into model tools. Continue?",
      );
      expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    }
  });

  it("delivers a bundle of exactly 8 MiB without asking", async () => {
    const { backend, ctx } = await openWorkbench();
    backend.answer("generate_context_bundle", (args) => bundleFor(args, { outputSizeBytes: 8 * 1024 * 1024 }));
    const confirm = vi.spyOn(window, "confirm");
    select(ctx, "src/a.ts");
    await copyThroughPreflight();
    await waitFor(() => expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(1));
    expect(confirm).not.toHaveBeenCalled();
  });

  it("saves the copied XML bundle when asked, and copies with a warning when the save is cancelled", async () => {
    const { backend, ctx } = await openWorkbench();
    backend.answer("plugin:dialog|save", null);
    select(ctx, "src/a.ts");
    act(() => ctx.ops.setDetailTab("bundlePreview"));
    await userEvent.click(screen.getByText("Also save generated bundle to disk when copying"));
    await copyThroughPreflight();
    await screen.findByText("Bundle copied, but the optional save dialog was cancelled.", { selector: ".copy-confirmation" });
    const [{ options }] = backend.argsOf("plugin:dialog|save");
    expect(options.filters).toEqual([{ name: "Text", extensions: ["txt"] }]);
    expect(options.defaultPath).toMatch(/^lanternfold-project-\d{4}-\d\d-\d\d-\d{4}\.txt$/);
    expect(backend.argsOf("create_prompt_history_entry")[0].input.bundleSavedPath).toBeNull();
    expect(toastTitles()).toEqual(["Secret scanner disabled", "Copied with warning"]);
  });
});

describe("export", () => {
  it("generates Markdown, writes the chosen file and records its path", async () => {
    const { backend, ctx } = await openWorkbench("disabled", {
      "plugin:dialog|save": "/tmp/out.md",
      export_context_bundle: null,
    });
    select(ctx, "src/a.ts");
    await userEvent.click(button("Export .md"));
    const dialog = screen.getByRole("dialog", { name: "Export Markdown bundle" });
    expect(within(dialog).getByText("Format").nextSibling).toHaveTextContent("Markdown");
    await userEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
    await screen.findByText("/tmp/out.md", { selector: ".export-path" });
    expect(ctx.state().assembly.outputFormat).toBe("markdown");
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
    const { backend, ctx } = await openWorkbench("disabled", { "plugin:dialog|save": chosen, export_context_bundle: null });
    if (writeError) backend.fail("export_context_bundle", writeError);
    select(ctx, "src/a.ts");
    act(() => ctx.ops.openPreflight("export"));
    await act(async () => ctx.ops.continuePreflight());
    expect(await screen.findByText(notice)).toBeInTheDocument();
    expect(backend.argsOf("create_prompt_history_entry")).toHaveLength(0);
    expect(ctx.state().bundle.lastBundleSnapshot).toBeNull();
    expect(toastTitles()).toEqual([toast]);
  });
});

describe("the secret gate", () => {
  it("scans what the bundle carries and delivers a clean scan as allowed", async () => {
    const { backend, ctx } = await openWorkbench("balanced");
    select(ctx, "src/a.ts");
    act(() => ctx.ops.setUserInstructions("Review it."));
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
    const { backend, ctx } = await openWorkbench("strict");
    backend.fail("scan_context_bundle_for_secrets", { code: "internal", message: "scanner crashed" });
    select(ctx, "src/a.ts");
    await copyThroughPreflight();
    expect(await screen.findByText("Unable to run local secret scan: scanner crashed")).toBeInTheDocument();
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    expect(toastTitles()).toEqual(["Scanner failed"]);
    expect(ctx.state().bundle.deliveryInProgress).toBe(false);
  });

  it("drops a scan answer that arrives after another repository opened", async () => {
    const { backend, ctx } = await openWorkbench("balanced");
    backend.defer("scan_context_bundle_for_secrets");
    select(ctx, "src/a.ts");
    await copyThroughPreflight();
    const [scan] = await waitFor(() => {
      const pending = backend.pending("scan_context_bundle_for_secrets");
      expect(pending).toHaveLength(1);
      return pending;
    });
    // Another repository begins to open.
    act(() => ctx.requests.repositoryChanging(false));
    await act(async () => scan.resolve({ allowed: false, findings: [finding("src/a.ts")] }));
    expect(ctx.state().secrets.secretReview).toBeNull();
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    expect(ctx.state().bundle.deliveryInProgress).toBe(false);
    expect(toastTitles()).toContain("Copy stopped");
  });
});

describe("the secret review", () => {
  async function openReview(findings: SecretFinding[], files = ["src/a.ts", "src/b.ts"], extra = {}) {
    const app = await openWorkbench("balanced", extra);
    app.backend.answer("scan_context_bundle_for_secrets", { allowed: false, findings });
    select(app.ctx, ...files);
    await copyThroughPreflight();
    const dialog = await screen.findByRole("dialog", { name: "Secrets or sensitive files detected" });
    return { ...app, dialog };
  }

  const recorded = (backend: FakeBackend) => backend.argsOf("create_prompt_history_entry").map((args) => args.input);

  it("closes when another repository opens, ends the delivery and says nothing left", async () => {
    const { backend, ctx } = await openReview([finding("src/a.ts")]);
    // Another repository begins to open; a refresh of the same one would leave the review alone.
    act(() => ctx.requests.repositoryChanging(true));
    expect(ctx.state().secrets.secretReview).not.toBeNull();
    act(() => ctx.requests.repositoryChanging(false));
    expect(ctx.state().secrets.secretReview).toBeNull();
    expect(ctx.state().bundle.deliveryInProgress).toBe(false);
    expect(toastTitles()).toContain("Copy stopped");
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
  });

  it("lists the findings, records nothing until answered, and redacts on request", async () => {
    const { backend, ctx, dialog } = await openReview([
      finding("src/a.ts"),
      finding(".env", { lineNumber: null, detectorId: "risky-filename", severity: "warning" }),
    ], ["src/a.ts", "src/b.ts", ".env"]);
    expect(within(dialog).getByText("2 findings across 2 files. 1 critical. Findings are redacted and are not saved.")).toBeInTheDocument();
    expect(within(dialog).getByText("src/a.ts:3")).toBeInTheDocument();
    expect(within(dialog).getByText(".env")).toHaveClass("secret-finding-path");
    expect(within(dialog).getAllByRole("button", { name: "Cancel" })[0]).toHaveFocus();
    expect(toastTitles()).toEqual(["Scanner warning"]);
    expect(screen.getByText("2 sensitive matches need review before copying.")).toBeInTheDocument();
    expect(recorded(backend)).toHaveLength(0);
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    // One delivery at a time: no other preflight while the review holds this one.
    act(() => ctx.ops.openPreflight("copy"));
    expect(ctx.state().secrets.preflightAction).toBeNull();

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
    expect(ctx.state().bundle.deliveryInProgress).toBe(false);
  });

  it("excludes the affected files from this bundle only", async () => {
    const { backend, ctx, dialog } = await openReview([finding("src/a.ts")]);
    await userEvent.click(within(dialog).getByRole("button", { name: "Exclude affected files and continue" }));
    await waitFor(() => expect(recorded(backend)).toHaveLength(1));
    expect(backend.argsOf("generate_context_bundle")[1]).toMatchObject({ paths: [`${ROOT}/src/b.ts`], secretMode: "none" });
    expect(recorded(backend)[0].secretScanSummary.action).toBe("excludedAffectedFiles");
    expect(recorded(backend)[0].selectedRelativePaths).toEqual(["src/b.ts"]);
    expect(ctx.state().repository.selectedPaths.size).toBe(2);
    expect(toastTitles()[0]).toBe("Affected files excluded");
  });

  it.each([
    ["instructions", [finding("user_instructions")], "The user instructions contain sensitive values. Redact, cancel, or use the advanced confirmation.", true],
    ["selected files", [finding("src/a.ts"), finding("src/b.ts")], "All selected files were affected by secret findings. Cancel or redact instead.", false],
  ])("refuses to exclude when the %s are affected", async (_name, findings, message, staysOpen) => {
    const { backend, ctx, dialog } = await openReview(findings);
    await userEvent.click(within(dialog).getByRole("button", { name: "Exclude affected files and continue" }));
    expect(ctx.state().bundle.bundleState).toEqual({ status: "error", message });
    expect(screen.queryByRole("dialog") !== null).toBe(staysOpen);
    expect(ctx.state().bundle.deliveryInProgress).toBe(staysOpen);
    expect(backend.argsOf("generate_context_bundle")).toHaveLength(1);
    expect(recorded(backend)).toHaveLength(0);
  });

  it("continues anyway only after the confirmation is ticked", async () => {
    const { backend, dialog } = await openReview([finding("src/a.ts")]);
    const override = within(dialog).getByRole("button", { name: "Copy anyway" });
    expect(override).toBeDisabled();
    const tick = within(dialog).getByRole("checkbox");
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
    const { backend, ctx } = await openReview([finding("src/a.ts")]);
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(recorded(backend)).toHaveLength(0);
    expect(ctx.state().bundle.bundleState).toEqual({
      status: "idle",
      message: "Bundle generated for this action. Raw output is hidden unless you click Preview Bundle.",
    });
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
    const { backend, ctx, dialog } = await openReview([finding("src/a.ts")]);
    backend.defer("generate_context_bundle");
    await userEvent.click(within(dialog).getByRole("button", { name: "Redact and continue" }));
    const [redacting] = backend.pending("generate_context_bundle");
    await userEvent.click(within(dialog).getAllByRole("button", { name: "Cancel" })[1]);
    await act(async () => redacting.resolve(bundleFor(redacting.args)));
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(0);
    expect(recorded(backend)).toHaveLength(0);
    expect(ctx.state().bundle.deliveryInProgress).toBe(false);
  });

  it("exports Markdown from the review", async () => {
    const app = await openWorkbench("balanced", { "plugin:dialog|save": "/tmp/x.md", export_context_bundle: null });
    app.backend.answer("scan_context_bundle_for_secrets", { allowed: false, findings: [finding("src/a.ts")] });
    select(app.ctx, "src/a.ts", "src/b.ts");
    act(() => app.ctx.ops.openPreflight("export"));
    await act(async () => app.ctx.ops.continuePreflight());
    const dialog = await screen.findByRole("dialog", { name: "Secrets or sensitive files detected" });
    expect(screen.getByText("1 sensitive matches need review before export.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("checkbox"));
    await userEvent.click(within(dialog).getByRole("button", { name: "Export anyway" }));
    await waitFor(() => expect(app.backend.argsOf("export_context_bundle")).toHaveLength(1));
    expect(app.backend.argsOf("export_context_bundle")[0].content).toMatch(/^markdown bundle/);
  });
});

describe("git-diff mode", () => {
  it("sends the diff options and records the changed files of a diff-only bundle", async () => {
    const { backend, ctx } = await openWorkbench();
    act(() =>
      ctx.patch("gitDiff", {
        appMode: "gitDiff",
        gitDiffIncludeMode: "diffOnly",
        gitDiffBaseRef: " main ",
        gitDiffScopePath: "./src/",
        changedFiles: [
          { status: "modified", relativePath: "src/b.ts", oldRelativePath: null },
          { status: "deleted", relativePath: "src/gone.ts", oldRelativePath: null },
        ],
        gitDiffState: {
          status: "ready",
          message: "",
          baseRef: "main",
          headRef: "HEAD",
          comparisonMode: "branchReview",
          rangeLabel: "main...HEAD",
          scopePath: "src",
          diffSizeBytes: 800,
          diffTruncated: false,
          warnings: [],
        },
      }),
    );
    expect(button("Copy All Selected")).toBeEnabled();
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
    expect(screen.getByText(/^Copied 2 files · /)).toBeInTheDocument();
  });
});

describe("the last bundle", () => {
  it("reads the stored snapshot at start and shows the delta", async () => {
    window.localStorage.setItem(
      SNAPSHOT_KEY,
      JSON.stringify({ key: "k", format: "xml", mode: "normal", fileRelativePaths: ["src/a.ts", "gone.ts"], instructionHash: "811c9dc5", outputSizeBytes: 10, estimatedTokens: 0, createdAt: "" }),
    );
    const { ctx } = await openWorkbench();
    select(ctx, "src/a.ts", "src/b.ts");
    const total = ctx.ops.assemblyModel().total;
    expect(document.querySelector(".bundle-delta")).toHaveTextContent(`+1 files · -1 files · +${total.toLocaleString("en-US")} tokens`);
  });
});
