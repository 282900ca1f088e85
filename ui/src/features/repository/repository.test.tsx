import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import { createFakeBackend } from "../../test/fakeBackend";
import { CLEAN_GIT, DEFAULT_SETTINGS, giveElementsASize, scanOf, startupAnswers } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/project";
const FILES = ["src/app.ts", "src/lib/util.ts", "src/lib/math.ts", "README.md"];

function repositoryAnswers(root = ROOT, files = FILES) {
  return {
    "plugin:dialog|open": root,
    set_selected_repository: { ...DEFAULT_SETTINGS, selectedRepositoryPath: root },
    refresh_repository: (args: { path: string }) => ({
      path: args.path,
      name: args.path.slice(args.path.lastIndexOf("/") + 1),
      refreshedAt: "1700000000",
    }),
    get_git_metadata: CLEAN_GIT,
    get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
    scan_repository: (args: { path: string }) => scanOf(args.path, args.path === root ? files : ["other.txt"]),
  };
}

function row(relativePath: string): HTMLElement {
  const item = document.querySelector<HTMLElement>(`.tree-item[data-path="${relativePath}"]`);
  if (!item) throw new Error(`no tree row for ${relativePath}`);
  return item;
}

function checkbox(relativePath: string): HTMLInputElement {
  return within(row(relativePath)).getByRole("checkbox") as HTMLInputElement;
}

async function chooseRepository() {
  await screen.findByText("Select a repository to begin.");
  await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
}

beforeAll(() => giveElementsASize());

describe("first start", () => {
  it("shows the onboarding screen, the checklist and the backend online", async () => {
    const { backend } = renderApp();
    expect(await screen.findByText("Select a repository to begin.")).toBeInTheDocument();
    expect(document.querySelector(".onboarding-shell")).not.toBeNull();
    expect(document.querySelector(".first-run-checklist")).not.toBeNull();
    const pill = document.querySelector(".backend-pill")!;
    expect(pill).toHaveAttribute("data-state", "online");
    expect(pill).toHaveTextContent("Lanternfold backend online");
    expect(backend.calls.map((call) => call.command)).toEqual([
      "ping_backend",
      "load_prompt_templates",
      "load_workspaces",
      "load_prompt_history",
      "load_app_settings",
      "load_update_state",
    ]);
  });

  it("hides the checklist for good", async () => {
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Hide" }));
    expect(document.querySelector(".first-run-checklist")).toBeNull();
    expect(window.localStorage.getItem("lanternfold.ui.firstRunChecklist.v1")).toBe("true");
  });

  it("tells the saved repository that no longer validates", async () => {
    renderApp({
      load_app_settings: {
        settings: DEFAULT_SETTINGS,
        repositoryError: { code: "pathMissing", message: "Repository path does not exist: /gone" },
      },
    });
    expect(
      await screen.findByText("Saved repository unavailable: Repository path does not exist: /gone"),
    ).toBeInTheDocument();
  });
});

describe("select, tick and refresh", () => {
  it("opens the chosen folder into the workbench with its tree and counts", async () => {
    const { backend } = renderApp(repositoryAnswers());
    await chooseRepository();
    await screen.findByText(`${ROOT} is ready for local scanning.`);
    expect(backend.argsOf("plugin:dialog|open")).toEqual([
      { options: { directory: true, multiple: false, title: "Select Repository", canCreateDirectories: false } },
    ]);
    expect(backend.argsOf("scan_repository")).toEqual([{ path: ROOT, customExcludePatterns: [] }]);
    expect(document.querySelector(".repo-heading strong")).toHaveTextContent(ROOT);
    expect(document.querySelector(".git-pill")).toHaveTextContent("main · 3f2a9c1 · clean");
    expect(screen.getByText("Scanned 4 files.")).toHaveClass("status-message", "ready");
    expect(within(row("src")).getByText("3 files · 30 tok")).toBeInTheDocument();
    expect(within(row("README.md")).getByText("10 tok")).toBeInTheDocument();
    expect(document.querySelector(`.tree-item[data-path="src/app.ts"]`)).toBeNull();
  });

  it("ticks a file and a folder, mixing the parent's box", async () => {
    renderApp(repositoryAnswers());
    await chooseRepository();
    await screen.findByText("Scanned 4 files.");
    await userEvent.click(within(row("src")).getByRole("button", { name: "Expand directory" }));
    await userEvent.click(checkbox("src/app.ts"));
    expect(checkbox("src/app.ts").checked).toBe(true);
    expect(checkbox("src").indeterminate).toBe(true);

    await userEvent.click(checkbox("src/lib"));
    expect(checkbox("src").checked).toBe(true);
    expect(checkbox("src").indeterminate).toBe(false);

    // A full folder unticks all of its files.
    await userEvent.click(checkbox("src"));
    expect(checkbox("src/app.ts").checked).toBe(false);
    expect(checkbox("src/lib").checked).toBe(false);
  });

  it("keeps the files that still exist when refreshing", async () => {
    const files = [...FILES];
    const { ctx } = renderApp({ ...repositoryAnswers(), scan_repository: () => scanOf(ROOT, files) });
    await chooseRepository();
    await screen.findByText("Scanned 4 files.");
    await userEvent.click(checkbox("README.md"));
    await userEvent.click(checkbox("src"));
    files.splice(files.indexOf("src/lib/math.ts"), 1);
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("Scanned 3 files.");
    // In the order they entered the selection: the folder's files in tree order, folders first.
    expect([...ctx.state().repository.selectedPaths]).toEqual([
      `${ROOT}/README.md`,
      `${ROOT}/src/lib/util.ts`,
      `${ROOT}/src/app.ts`,
    ]);
  });

  it("keeps the open repository when the folder dialog is cancelled", async () => {
    const { backend } = renderApp(repositoryAnswers());
    await chooseRepository();
    await screen.findByText("Scanned 4 files.");
    backend.answer("plugin:dialog|open", null);
    await userEvent.click(screen.getAllByRole("button", { name: "Select Repository" })[0]);
    expect(await screen.findByText("Repository selection canceled.")).toHaveClass("ready");
    expect(document.querySelector(".repo-heading strong")).toHaveTextContent(ROOT);
  });
});

describe("failures", () => {
  it("resets with the repository text and records the error notice in the log", async () => {
    const { backend } = renderApp({
      ...repositoryAnswers(),
      scan_repository: () => {
        throw { code: "permissionDenied", message: "Unable to read: Permission denied (os error 13)" };
      },
    });
    await chooseRepository();
    await screen.findByText("Lanternfold could not use the selected directory.");
    const text = "Lanternfold does not have permission to read the selected directory.";
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    expect(document.querySelector(".onboarding-shell")).not.toBeNull();
    expect(backend.argsOf("record_feedback_log")).toEqual([
      {
        input: {
          severity: "error",
          title: "Repository error",
          message: "Lanternfold could not use the selected directory.",
          details: text,
          // The repository on screen when the notice was raised: the one that failed to scan.
          repoRoot: ROOT,
        },
      },
    ]);
  });

  it("goes on without git when its metadata cannot be read", async () => {
    renderApp({
      ...repositoryAnswers(),
      get_git_metadata: () => {
        throw { code: "ioError", message: "git exploded" };
      },
    });
    await chooseRepository();
    await screen.findByText("Scanned 4 files.");
    expect(screen.getByText("Git metadata unavailable")).toBeInTheDocument();
    expect(document.querySelector(".git-pill")).toHaveTextContent("Git unknown");
  });
});

describe("loads that overlap", () => {
  it("keeps only the latest load's repository, whatever order the answers come in", async () => {
    const backend = createFakeBackend({ answers: startupAnswers(repositoryAnswers()) });
    backend.defer("scan_repository");
    const { ctx } = renderApp({}, backend);
    await screen.findByText("Select a repository to begin.");

    const first = ctx.ops.loadRepository(ROOT, "Loading repository metadata", "Repository selected");
    await waitFor(() => expect(backend.pending("scan_repository")).toHaveLength(1));
    const second = ctx.ops.loadRepository("/home/dev/other", "Loading repository metadata", "Repository selected");
    await waitFor(() => expect(backend.pending("scan_repository")).toHaveLength(2));
    const [firstScan, secondScan] = backend.pending("scan_repository");

    await act(async () => secondScan.resolve(scanOf("/home/dev/other", ["other.txt"])));
    await expect(second).resolves.toEqual({ status: "loaded", missing: [] });
    await act(async () => firstScan.resolve(scanOf(ROOT, FILES)));
    expect(await first).toEqual({ status: "superseded" });

    const repository = ctx.state().repository;
    expect(repository.activeRepository?.rootPath).toBe("/home/dev/other");
    expect(repository.fileIndex.files.map((file) => file.path)).toEqual(["/home/dev/other/other.txt"]);
  });

  it("restores saved relative paths once each and reports the missing ones", async () => {
    const { ctx } = renderApp(repositoryAnswers());
    await screen.findByText("Select a repository to begin.");
    let missing: string[] = [];
    await act(async () => {
      const outcome = await ctx.ops.loadRepository(ROOT, "Loading workspace repository", "Workspace loaded: Audit", {
        restoreRelativePaths: ["README.md", "gone.ts", "README.md", "src/app.ts"],
      });
      if (outcome.status === "loaded") missing = outcome.missing;
    });
    expect(missing).toEqual(["gone.ts"]);
    expect([...ctx.state().repository.selectedPaths]).toEqual([`${ROOT}/README.md`, `${ROOT}/src/app.ts`]);
    expect(screen.getByText("Scanned 4 files. 1 saved selections no longer exist.")).toHaveClass("error");
    expect(screen.getByText("Saved files missing")).toBeInTheDocument();
  });
});
