import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FakeAnswers } from "../../test/fakeBackend";
import type { DependencyResolution } from "../../backend/types";
import { DEFAULT_SETTINGS, NO_GIT, giveElementsASize, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/project";
const LIST = "/home/dev/lists/paths.txt";
const FILES = ["src/app.ts", "src/util/index.ts", "lib/index.ts", "docs/My Notes.md", "README.md"];

const RESOLUTION: DependencyResolution = {
  addedFiles: [
    { path: `${ROOT}/src/util/index.ts`, relativePath: "src/util/index.ts", importedBy: "src/app.ts", via: ["src/app.ts"], depth: 1 },
    {
      path: `${ROOT}/lib/index.ts`,
      relativePath: "lib/index.ts",
      importedBy: "src/util/index.ts",
      via: ["src/app.ts", "src/util/index.ts"],
      depth: 2,
    },
  ],
  unresolved: [{ importedBy: "src/app.ts", specifier: "./missing", reason: "not found" }],
  scannedFileCount: 3,
};

function answers(overrides: FakeAnswers = {}): FakeAnswers {
  let dialogs = 0;
  return {
    // The first dialog picks the repository; later ones the list file.
    "plugin:dialog|open": () => (dialogs++ === 0 ? ROOT : LIST),
    set_selected_repository: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT },
    refresh_repository: { path: ROOT, name: "project", refreshedAt: "1700000000" },
    get_git_metadata: NO_GIT,
    scan_repository: () => scanOf(ROOT, FILES),
    read_selection_list_file: { entries: [], skippedLineCount: 0, sourcePath: LIST },
    resolve_local_dependencies: RESOLUTION,
    ...overrides,
  };
}

async function openRepository(overrides: FakeAnswers = {}) {
  const app = renderApp(answers(overrides));
  await screen.findByText("Select a repository to begin.");
  await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
  await screen.findByText(`Scanned ${FILES.length} files.`);
  return app;
}

const importButton = () => screen.getByRole("button", { name: "Import Paths" });
const importsButton = () => screen.getByRole("button", { name: "Add Imports" });
const pathListStatus = (app: { ctx: { state(): { pathList: { pathListStatus: unknown } } } }) =>
  app.ctx.state().pathList.pathListStatus;

beforeAll(() => giveElementsASize());

describe("top bar buttons", () => {
  it("are disabled until a repository is scanned; Add Imports also needs a chosen file", async () => {
    renderApp(answers());
    await screen.findByText("Select a repository to begin.");
    expect(importButton()).toBeDisabled();
    expect(importsButton()).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await screen.findByText(`Scanned ${FILES.length} files.`);
    expect(importButton()).toBeEnabled();
    expect(importsButton()).toBeDisabled();
  });
});

describe("Context Set chips", () => {
  it("start the same flows, and the table tells why each file is there", async () => {
    const app = await openRepository({
      read_selection_list_file: { entries: ["src/app.ts"], skippedLineCount: 0, sourcePath: LIST },
    });
    const toolbar = screen.getByRole("group", { name: "Selected file sorting" });
    const addImports = within(toolbar).getByRole("button", { name: "Add local imports" });
    expect(addImports).toBeDisabled();
    await userEvent.click(within(toolbar).getByRole("button", { name: "Import path list" }));
    await screen.findByText("Read 1 path entries; selected 1 files.", { selector: ".status-message" });
    const row = (path: string) => document.querySelector(`.selected-row[data-path="${path}"]`);
    expect(row("src/app.ts")?.querySelector(".selection-reason")).toHaveTextContent("Path list");

    await userEvent.click(addImports);
    await screen.findByText("Local dependencies resolved");
    expect(row("src/util/index.ts")?.querySelector(".selection-reason")).toHaveTextContent("Imported by src/app.ts");
    expect(row("lib/index.ts")?.querySelector(".selection-reason")).toHaveTextContent(
      "Via src/app.ts -> src/util/index.ts",
    );
    expect(app.backend.argsOf("resolve_local_dependencies")).toHaveLength(1);
  });
});

describe("importing a path list", () => {
  it("selects the matches with the path-list reason and reports missing, ambiguous and duplicate entries", async () => {
    const app = await openRepository({
      read_selection_list_file: {
        entries: [
          "./src/app.ts",
          `${ROOT}/README.md`,
          `file://${ROOT}/docs/My%20Notes.md`,
          "project/src/app.ts",
          "index.ts",
          "src/gone.ts",
          `file://${ROOT}/src/bad%zz.ts`,
        ],
        skippedLineCount: 2,
        sourcePath: LIST,
      },
    });
    // A file chosen by hand before gets the path-list reason too.
    await act(async () => app.ctx.ops.addPathsToSelection(new Map([[`${ROOT}/README.md`, { kind: "manual" }]])));
    await userEvent.click(importButton());
    const summary =
      "Read 7 path entries; selected 3 files; 2 missing, ignored, or skipped; 1 ambiguous; 3 duplicate or skipped.";
    expect(await screen.findByText("Selection list imported")).toBeInTheDocument();
    expect(app.backend.argsOf("plugin:dialog|open")[1]).toEqual({
      options: { directory: false, multiple: false, title: "Import Selection List", canCreateDirectories: false },
    });
    expect(app.backend.argsOf("read_selection_list_file")).toEqual([{ path: LIST }]);
    expect(pathListStatus(app)).toEqual({ status: "ready", message: summary });
    const { selectedPaths, selectionReasons } = app.ctx.state().repository;
    expect([...selectedPaths]).toEqual([`${ROOT}/README.md`, `${ROOT}/src/app.ts`, `${ROOT}/docs/My Notes.md`]);
    for (const path of selectedPaths) expect(selectionReasons.get(path)).toEqual({ kind: "selectionList" });
    const toast = app.ctx.state().shell.toasts[0];
    expect(toast).toMatchObject({ type: "warning", message: summary });
    expect(toast.details).toBe(
      ["Missing or unavailable:", "src/gone.ts", `file://${ROOT}/src/bad%zz.ts`, "", "Ambiguous entries:", "index.ts"].join("\n"),
    );
  });

  it("an empty list is an error line with a success notice without details", async () => {
    const app = await openRepository();
    await userEvent.click(importButton());
    await screen.findByText("Selection list imported");
    expect(pathListStatus(app)).toEqual({ status: "error", message: "Read 0 path entries; selected 0 files." });
    expect(app.ctx.state().shell.toasts[0]).toMatchObject({ type: "success" });
    expect(app.ctx.state().shell.toasts[0].details).toBeUndefined();
  });

  it.each([
    ["a canceled dialog", { "plugin:dialog|open": null }, { status: "idle", message: "Selection list import canceled." }],
    ["an empty path", { "plugin:dialog|open": "" }, { status: "error", message: "File picker did not return a usable path." }],
  ])("%s", async (_label, dialog, expected) => {
    const app = await openRepository();
    app.backend.answer("plugin:dialog|open", (dialog as { "plugin:dialog|open": string | null })["plugin:dialog|open"]);
    await userEvent.click(importButton());
    await waitFor(() => expect(pathListStatus(app)).toEqual(expected));
    expect(app.backend.argsOf("read_selection_list_file")).toEqual([]);
  });

  it("a refused list file selects nothing and says why", async () => {
    const app = await openRepository();
    app.backend.fail("read_selection_list_file", { code: "invalidPath", message: "Selection list file is larger than 262144 bytes" });
    await userEvent.click(importButton());
    expect(await screen.findByText("Selection import failed")).toBeInTheDocument();
    expect(pathListStatus(app)).toEqual({ status: "error", message: "Selection list file is larger than 262144 bytes" });
    expect(app.ctx.state().repository.selectedPaths.size).toBe(0);
  });

  it("a list that answers after the repository was cleared adds nothing and says so", async () => {
    const app = await openRepository();
    app.backend.answer("clear_repository", { ...DEFAULT_SETTINGS, selectedRepositoryPath: null });
    app.backend.defer("read_selection_list_file");
    await userEvent.click(importButton());
    await waitFor(() => expect(app.backend.pending("read_selection_list_file")).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Clear Repository" }));
    await screen.findByText("Repository selection cleared.");
    await act(async () =>
      app.backend.pending("read_selection_list_file")[0].resolve({ entries: ["src/app.ts"], skippedLineCount: 0, sourcePath: LIST }),
    );
    expect(app.ctx.state().repository.selectedPaths.size).toBe(0);
    expect(screen.queryByText("Selection list imported")).toBeNull();
    expect(screen.getByText("Selection import stopped")).toBeInTheDocument();
    expect(pathListStatus(app)).toEqual({
      status: "idle",
      message: "Import a plain text path list to select matching scanned files.",
    });
  });
});

describe("adding local imports", () => {
  it("sends the chosen files of the current tree only, and adds what it found with import reasons", async () => {
    const app = await openRepository();
    await act(async () =>
      app.ctx.ops.addPathsToSelection(
        new Map([
          [`${ROOT}/src/app.ts`, { kind: "manual" }],
          [`${ROOT}/src/deleted-since.ts`, { kind: "manual" }],
        ]),
      ),
    );
    await userEvent.click(importsButton());
    await screen.findByText("Local dependencies resolved");
    expect(app.backend.argsOf("resolve_local_dependencies")).toEqual([
      { root: ROOT, paths: [`${ROOT}/src/app.ts`], maxDepth: 2 },
    ]);
    const summary = "Added 2 local dependencies after scanning 3 files. 1 imports were unresolved or skipped.";
    expect(pathListStatus(app)).toEqual({ status: "ready", message: summary });
    const { selectionReasons } = app.ctx.state().repository;
    expect(selectionReasons.get(`${ROOT}/lib/index.ts`)).toEqual({
      kind: "import",
      importedBy: "src/util/index.ts",
      via: ["src/app.ts", "src/util/index.ts"],
      depth: 2,
    });
    expect(app.ctx.state().shell.toasts[0]).toMatchObject({
      type: "warning",
      message: summary,
      details: [
        "Added files:",
        "src/util/index.ts (from src/app.ts)",
        "lib/index.ts (from src/util/index.ts)",
        "",
        "Unresolved imports:",
        "src/app.ts -> ./missing: not found",
      ].join("\n"),
    });
  });

  it("nothing to add leaves the line idle; a refusal keeps the selection", async () => {
    const app = await openRepository({
      resolve_local_dependencies: { addedFiles: [], unresolved: [], scannedFileCount: 1 },
    });
    await act(async () => app.ctx.ops.addPathsToSelection(new Map([[`${ROOT}/src/app.ts`, { kind: "manual" }]])));
    await userEvent.click(importsButton());
    await waitFor(() =>
      expect(pathListStatus(app)).toEqual({
        status: "idle",
        message: "No new local dependencies found after scanning 1 files.",
      }),
    );
    app.backend.fail("resolve_local_dependencies", { code: "pathMissing", message: "Repository path does not exist" });
    await userEvent.click(importsButton());
    expect(await screen.findByText("Dependency resolution failed")).toBeInTheDocument();
    expect(pathListStatus(app)).toEqual({ status: "error", message: "Repository path does not exist" });
    expect([...app.ctx.state().repository.selectedPaths]).toEqual([`${ROOT}/src/app.ts`]);
  });

  it("chosen files that have all gone are refused before asking the backend", async () => {
    const app = await openRepository();
    await act(async () => app.ctx.ops.addPathsToSelection(new Map([[`${ROOT}/gone.ts`, { kind: "manual" }]])));
    await userEvent.click(importsButton());
    expect(pathListStatus(app)).toEqual({
      status: "error",
      message: "Select at least one file before adding local dependencies.",
    });
    expect(app.backend.argsOf("resolve_local_dependencies")).toEqual([]);
  });

  it("imports that answer after the repository changed add nothing", async () => {
    const app = await openRepository();
    await act(async () => app.ctx.ops.addPathsToSelection(new Map([[`${ROOT}/src/app.ts`, { kind: "manual" }]])));
    app.backend.defer("resolve_local_dependencies");
    await userEvent.click(importsButton());
    await act(async () => app.ctx.ops.resetRepositoryState("Repository selection cleared.", "idle"));
    await act(async () => app.backend.pending("resolve_local_dependencies")[0].resolve(RESOLUTION));
    expect(app.ctx.state().repository.selectedPaths.size).toBe(0);
    expect(app.ctx.state().shell.toasts.some((toast) => toast.title === "Local dependencies resolved")).toBe(false);
  });
});
