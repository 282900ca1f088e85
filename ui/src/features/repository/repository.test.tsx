import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import {
  CLEAN_GIT,
  DEFAULT_SETTINGS,
  giveElementsASize,
  scanOf,
  STARTUP_SEQUENCE,
  statusLine,
  workspacePresetOf,
} from "../../test/fixtures";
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

const topbar = () => screen.getByRole("banner");
const onboardingHeading = () => screen.queryByRole("heading", { name: "Build clean LLM context from a local repository." });

function checkbox(relativePath: string): HTMLInputElement {
  return screen.getByRole("checkbox", { name: `Select ${relativePath}` }) as HTMLInputElement;
}

// The tree's row (list item) that holds the checkbox of this path.
function row(relativePath: string): HTMLElement {
  const tree = screen.getByRole("list", { name: "Repository file tree" });
  const item = within(tree)
    .getAllByRole("listitem")
    .find((entry) => within(entry).queryByRole("checkbox", { name: `Select ${relativePath}` }) !== null);
  if (!item) throw new Error(`no tree row for ${relativePath}`);
  return item;
}

// The Context Set's rows, as it lists them.
function contextSetRows(): string[] {
  const table = screen.getByRole("region", { name: "Selected files" });
  return within(table)
    .queryAllByRole("listitem")
    .map((item) => item.getAttribute("data-path") ?? "");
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
    expect(onboardingHeading()).toBeInTheDocument();
    expect(screen.getByText("First Run")).toBeInTheDocument();
    expect(screen.getByText("Select a local repository.")).toBeInTheDocument();
    const pill = within(topbar()).getByText("Lanternfold backend online");
    expect(pill).toHaveAttribute("data-state", "online");
    expect(backend.calls.map((call) => call.command)).toEqual(STARTUP_SEQUENCE);
  });

  it("hides the checklist for good", async () => {
    renderApp();
    await userEvent.click(await screen.findByRole("button", { name: "Hide" }));
    expect(screen.queryByText("First Run")).toBeNull();
    expect(screen.queryByText("Select a local repository.")).toBeNull();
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
    expect(within(topbar()).getByText(ROOT)).toBeInTheDocument();
    expect(within(topbar()).getByText("main · 3f2a9c1 · clean")).toBeInTheDocument();
    expect(statusLine("Scanned 4 files.")).toHaveClass("status-message", "ready");
    expect(within(row("src")).getByText("3 files · 30 tok")).toBeInTheDocument();
    expect(within(row("README.md")).getByText("10 tok")).toBeInTheDocument();
    // Folders start folded: their files are not in the document.
    expect(screen.queryByRole("checkbox", { name: "Select src/app.ts" })).toBeNull();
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
    renderApp({ ...repositoryAnswers(), scan_repository: () => scanOf(ROOT, files) });
    await chooseRepository();
    await screen.findByText("Scanned 4 files.");
    await userEvent.click(checkbox("README.md"));
    await userEvent.click(checkbox("src"));
    expect(contextSetRows()).toEqual(["README.md", "src/app.ts", "src/lib/math.ts", "src/lib/util.ts"]);
    files.splice(files.indexOf("src/lib/math.ts"), 1);
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("Scanned 3 files.");
    expect(contextSetRows()).toEqual(["README.md", "src/app.ts", "src/lib/util.ts"]);
    expect(screen.getByRole("group", { name: "Selected token totals" })).toHaveTextContent("3 files30 est. tokens");
    expect(checkbox("src").checked).toBe(true);
  });

  it("keeps the open repository when the folder dialog is cancelled", async () => {
    const { backend } = renderApp(repositoryAnswers());
    await chooseRepository();
    await screen.findByText("Scanned 4 files.");
    backend.answer("plugin:dialog|open", null);
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    expect(await screen.findByText("Repository selection canceled.")).toHaveClass("ready");
    expect(within(topbar()).getByText(ROOT)).toBeInTheDocument();
    expect(statusLine("Scanned 4 files.")).toBeInTheDocument();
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
    expect(statusLine(text)).toBeInTheDocument();
    expect(onboardingHeading()).toBeInTheDocument();
    expect(within(topbar()).getByText("No repository selected")).toBeInTheDocument();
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
    expect(within(topbar()).getByText("Git unknown")).toBeInTheDocument();
  });
});

describe("restoring saved paths", () => {
  it("selects each existing saved path once and reports the missing ones", async () => {
    renderApp({
      ...repositoryAnswers(),
      load_workspaces: [workspacePresetOf("w1", "Audit", ROOT, ["README.md", "gone.ts", "README.md", "src/app.ts"])],
    });
    await screen.findByText("Select a repository to begin.");
    await userEvent.click(screen.getByRole("button", { name: /^Audit/ }));
    const line = await screen.findByText("Scanned 4 files. 1 saved selections no longer exist.");
    expect(line).toHaveClass("status-message", "error");
    expect(contextSetRows()).toEqual(["README.md", "src/app.ts"]);
    const notices = screen.getByRole("region", { name: "App notifications" });
    const notice = within(notices)
      .getAllByRole("article")
      .find((article) => within(article).queryByText("Saved files missing") !== null)!;
    expect(within(notice).getByText("1 saved selections no longer exist.")).toBeInTheDocument();
    expect(within(notice).getByText("gone.ts")).toBeInTheDocument();
  });
});
