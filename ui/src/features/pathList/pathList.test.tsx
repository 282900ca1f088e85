import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FakeAnswers } from "../../test/fakeBackend";
import type { DependencyResolution } from "../../backend/types";
import { DEFAULT_SETTINGS, giveElementsASize, NO_GIT, scanOf, statusLine, tickInTree } from "../../test/fixtures";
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

const PATH_LIST_IDLE = "Import a plain text path list to select matching scanned files.";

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
    clear_repository: { ...DEFAULT_SETTINGS, selectedRepositoryPath: null },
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

// The Context Set's rows by path, each with the reason it shows.
function contextSet(): [string, string][] {
  const table = screen.getByRole("region", { name: "Selected files" });
  return within(table)
    .queryAllByRole("listitem")
    .map((row) => {
      const path = row.getAttribute("data-path") ?? "";
      const reason = within(row).getAllByTitle(/./).find((cell) => cell.getAttribute("title") !== path);
      return [path, reason?.textContent ?? ""];
    });
}

// The notice with this title; its data-type is its kind.
function notice(title: string): HTMLElement {
  const notices = screen.getByRole("region", { name: "App notifications" });
  const found = within(notices)
    .getAllByRole("article")
    .find((article) => within(article).queryByText(title) !== null);
  if (!found) throw new Error(`no notice titled "${title}"`);
  return found;
}

// A notice's technical details, exactly as written (line breaks kept).
function expectDetails(article: HTMLElement, details: string) {
  expect(within(article).getByText("Technical details")).toBeInTheDocument();
  expect(within(article).getByText(details, { normalizer: (text) => text })).toBeInTheDocument();
}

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
    await tickInTree("README.md");
    expect(importsButton()).toBeEnabled();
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
    await waitFor(() => expect(statusLine("Read 1 path entries; selected 1 files.")).toHaveClass("ready"));
    expect(contextSet()).toEqual([["src/app.ts", "Path list"]]);

    await userEvent.click(addImports);
    await screen.findByText("Local dependencies resolved");
    expect(contextSet()).toEqual([
      ["lib/index.ts", "Via src/app.ts -> src/util/index.ts"],
      ["src/app.ts", "Path list"],
      ["src/util/index.ts", "Imported by src/app.ts"],
    ]);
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
    await tickInTree("README.md");
    expect(contextSet()).toEqual([["README.md", "Manual"]]);
    await userEvent.click(importButton());
    const summary =
      "Read 7 path entries; selected 3 files; 2 missing, ignored, or skipped; 1 ambiguous; 3 duplicate or skipped.";
    const imported = await screen.findByText("Selection list imported");
    expect(app.backend.argsOf("plugin:dialog|open")[1]).toEqual({
      options: { directory: false, multiple: false, title: "Import Selection List", canCreateDirectories: false },
    });
    expect(app.backend.argsOf("read_selection_list_file")).toEqual([{ path: LIST }]);
    expect(statusLine(summary)).toHaveClass("ready");
    expect(contextSet()).toEqual([
      ["docs/My Notes.md", "Path list"],
      ["README.md", "Path list"],
      ["src/app.ts", "Path list"],
    ]);
    const toast = notice("Selection list imported");
    expect(imported).toBeInTheDocument();
    expect(toast).toHaveAttribute("data-type", "warning");
    expect(within(toast).getByText(summary)).toBeInTheDocument();
    expectDetails(
      toast,
      ["Missing or unavailable:", "src/gone.ts", `file://${ROOT}/src/bad%zz.ts`, "", "Ambiguous entries:", "index.ts"].join("\n"),
    );
  });

  it("an empty list is an error line with a success notice without details", async () => {
    await openRepository();
    await userEvent.click(importButton());
    await screen.findByText("Selection list imported");
    expect(statusLine("Read 0 path entries; selected 0 files.")).toHaveClass("error");
    expect(notice("Selection list imported")).toHaveAttribute("data-type", "success");
    expect(within(notice("Selection list imported")).queryByText("Technical details")).toBeNull();
  });

  it.each([
    ["a canceled dialog", null, { status: "idle", message: "Selection list import canceled." }],
    ["an empty path", "", { status: "error", message: "File picker did not return a usable path." }],
  ])("%s", async (_label, dialog, expected) => {
    const app = await openRepository();
    app.backend.answer("plugin:dialog|open", dialog);
    await userEvent.click(importButton());
    await waitFor(() => expect(statusLine(expected.message)).toHaveClass(expected.status));
    expect(app.backend.argsOf("read_selection_list_file")).toEqual([]);
  });

  it("a refused list file selects nothing and says why", async () => {
    const app = await openRepository();
    app.backend.fail("read_selection_list_file", { code: "invalidPath", message: "Selection list file is larger than 262144 bytes" });
    await userEvent.click(importButton());
    expect(await screen.findByText("Selection import failed")).toBeInTheDocument();
    expect(statusLine("Selection list file is larger than 262144 bytes")).toHaveClass("error");
    expect(screen.getByText("No selected files")).toBeInTheDocument();
  });

  it("a list that answers after the repository was cleared adds nothing and says so", async () => {
    const app = await openRepository();
    app.backend.defer("read_selection_list_file");
    await userEvent.click(importButton());
    await waitFor(() => expect(app.backend.pending("read_selection_list_file")).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Clear Repository" }));
    await screen.findByText("Repository selection cleared.");
    await act(async () =>
      app.backend.pending("read_selection_list_file")[0].resolve({ entries: ["src/app.ts"], skippedLineCount: 0, sourcePath: LIST }),
    );
    expect(screen.queryByText("Selection list imported")).toBeNull();
    expect(notice("Selection import stopped")).toHaveAttribute("data-type", "warning");
    // Opened again, the repository keeps what was chosen before: nothing, and the line is at rest.
    app.backend.answer("plugin:dialog|open", ROOT);
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await screen.findByText(`Scanned ${FILES.length} files.`);
    expect(screen.getByText("No selected files")).toBeInTheDocument();
    expect(statusLine(PATH_LIST_IDLE)).toHaveClass("idle");
  });
});

describe("adding local imports", () => {
  it("sends the chosen files and adds what it found with import reasons", async () => {
    const app = await openRepository();
    await tickInTree("src/app.ts");
    await userEvent.click(importsButton());
    await screen.findByText("Local dependencies resolved");
    expect(app.backend.argsOf("resolve_local_dependencies")).toEqual([
      { root: ROOT, paths: [`${ROOT}/src/app.ts`], maxDepth: 2 },
    ]);
    const summary = "Added 2 local dependencies after scanning 3 files. 1 imports were unresolved or skipped.";
    expect(statusLine(summary)).toHaveClass("ready");
    expect(contextSet()).toEqual([
      ["lib/index.ts", "Via src/app.ts -> src/util/index.ts"],
      ["src/app.ts", "Manual"],
      ["src/util/index.ts", "Imported by src/app.ts"],
    ]);
    const toast = notice("Local dependencies resolved");
    expect(toast).toHaveAttribute("data-type", "warning");
    expect(within(toast).getByText(summary)).toBeInTheDocument();
    expectDetails(
      toast,
      [
        "Added files:",
        "src/util/index.ts (from src/app.ts)",
        "lib/index.ts (from src/util/index.ts)",
        "",
        "Unresolved imports:",
        "src/app.ts -> ./missing: not found",
      ].join("\n"),
    );
  });

  it("nothing to add leaves the line idle; a refusal keeps the selection", async () => {
    const app = await openRepository({
      resolve_local_dependencies: { addedFiles: [], unresolved: [], scannedFileCount: 1 },
    });
    await tickInTree("src/app.ts");
    await userEvent.click(importsButton());
    await waitFor(() =>
      expect(statusLine("No new local dependencies found after scanning 1 files.")).toHaveClass("idle"),
    );
    app.backend.fail("resolve_local_dependencies", { code: "pathMissing", message: "Repository path does not exist" });
    await userEvent.click(importsButton());
    expect(await screen.findByText("Dependency resolution failed")).toBeInTheDocument();
    expect(statusLine("Repository path does not exist")).toHaveClass("error");
    expect(contextSet()).toEqual([["src/app.ts", "Manual"]]);
  });

  it("imports that answer after the repository was cleared add nothing", async () => {
    const app = await openRepository();
    await tickInTree("src/app.ts");
    app.backend.defer("resolve_local_dependencies");
    await userEvent.click(importsButton());
    await userEvent.click(screen.getByRole("button", { name: "Clear Repository" }));
    await screen.findByText("Repository selection cleared.");
    await act(async () => app.backend.pending("resolve_local_dependencies")[0].resolve(RESOLUTION));
    expect(screen.queryByText("Local dependencies resolved")).toBeNull();
    expect(notice("Dependency resolution stopped")).toHaveAttribute("data-type", "warning");
    app.backend.answer("plugin:dialog|open", ROOT);
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await screen.findByText(`Scanned ${FILES.length} files.`);
    expect(screen.getByText("No selected files")).toBeInTheDocument();
  });
});
