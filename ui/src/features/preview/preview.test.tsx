import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FakeAnswers } from "../../test/fakeBackend";
import type { FileTreeNode } from "../../backend/types";
import { DEFAULT_SETTINGS, giveElementsASize, scanOf } from "../../test/fixtures";
import { previewOf, savedRepositoryAnswers, waitForScan } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/preview";
const OTHER = "/home/dev/elsewhere";
const FILES = ["src/a.ts", "src/b.ts", "docs/page.html", "Cargo.toml", "notes.txt"];

function open(overrides: FakeAnswers = {}) {
  const rendered = renderApp(
    savedRepositoryAnswers(
      ROOT,
      { [ROOT]: scanOf(ROOT, FILES), [OTHER]: scanOf(OTHER, ["src/a.ts"]) },
      {
        read_file_preview: (args) => previewOf(ROOT, args.path.slice(ROOT.length + 1), "const a = 1;\n", { language: "typescript" }),
        open_file_in_editor: { usedCommand: "code", warning: null },
        reveal_file_in_finder: { usedCommand: "xdg-open", warning: null },
        "plugin:clipboard-manager|write_text": null,
        ...overrides,
      },
      OTHER,
    ),
  );
  return rendered;
}

function node(ctx: ReturnType<typeof open>["ctx"], relativePath: string): FileTreeNode {
  const found = ctx.state().repository.fileIndex.fileByRelativePath.get(relativePath);
  if (!found) throw new Error(`no file ${relativePath}`);
  return found;
}

function line(label: string): string {
  const row = [...document.querySelectorAll(".preview-line")].find(
    (element) => element.firstElementChild?.textContent === label,
  );
  return row?.querySelector("strong")?.textContent ?? "";
}

function gutterCount(): number {
  return document.querySelectorAll(".line-number-gutter .line-number-button").length;
}

async function expandAll() {
  await userEvent.click(screen.getByRole("button", { name: "Expand all" }));
}

function treeRow(relativePath: string): HTMLElement {
  return document.querySelector<HTMLElement>(`.tree-item[data-path="${relativePath}"] .tree-row`)!;
}

beforeAll(() => giveElementsASize());

describe("before a file is chosen", () => {
  it("summarises the backend, the repository, git and the scan", async () => {
    open();
    await waitForScan(FILES.length);
    expect(line("Backend")).toBe("online");
    expect(line("Repository")).toBe("preview");
    expect(line("Branch")).toBe("main");
    expect(line("Commit")).toBe("3f2a9c1");
    expect(line("Working tree")).toBe("clean");
    expect(line("Tree")).toBe("5 files / 0 binaries skipped");
    expect(line("Tokenizer")).toBe("o200k_base");
    expect(screen.getByText("No preview")).toBeInTheDocument();
    expect(screen.getByText("Select a file to preview.")).toBeInTheDocument();
  });
});

describe("previewing", { timeout: 15_000 }, () => {
  it("shows the metadata, the highlighted text and one gutter button per line", async () => {
    const { ctx, backend } = open({
      read_file_preview: previewOf(ROOT, "src/a.ts", "export const a = 1;\nfunction f() {}\n", {
        language: "typescript",
        sizeBytes: 2048,
      }),
    });
    await waitForScan(FILES.length);
    await expandAll();
    await userEvent.click(within(treeRow("src/a.ts")).getByRole("button", { name: /a\.ts/ }));
    const code = await screen.findByRole("region", { name: "File contents" });
    expect(backend.argsOf("read_file_preview")).toEqual([
      { root: ROOT, path: `${ROOT}/src/a.ts`, options: { loadFull: false, allowIgnored: false } },
    ]);
    expect(line("Relative path")).toBe("src/a.ts");
    expect(line("Absolute path")).toBe(`${ROOT}/src/a.ts`);
    expect(line("Size")).toBe("2 KB");
    expect(line("Tokens")).toBe("10 est. tokens");
    expect(code.querySelector("pre")).toHaveClass("preview-code", "language-typescript");
    expect(code.querySelector(".hljs-keyword")).toHaveTextContent("export");
    expect(gutterCount()).toBe(3);
    expect(treeRow("src/a.ts")).toHaveClass("active");
    expect(ctx.state().shell.detailTab).toBe("filePreview");
  });

  it.each([
    ["three lines without a final line feed", "a\nb\nc", 3],
    ["three lines with a final line feed", "a\nb\nc\n", 4],
    ["empty content", "", 1],
  ])("counts the gutter for %s", async (_case, content, expected) => {
    const { ctx } = open({ read_file_preview: previewOf(ROOT, "notes.txt", content) });
    await waitForScan(FILES.length);
    await act(() => ctx.ops.previewFile(node(ctx, "notes.txt")));
    expect(gutterCount()).toBe(expected);
  });

  it("shows a file holding markup and a script as text, whatever language the backend names", async () => {
    const hostile = `<h1 id="owned">big</h1>\n<script>window.__ran = true</script>\n<img src=x onerror="window.__ran = true">`;
    for (const language of ["plaintext", "markdown", "html", 'x"><img src=x onerror="window.__ran=1']) {
      const { ctx, view } = open({ read_file_preview: previewOf(ROOT, "docs/page.html", hostile, { language }) });
      await waitForScan(FILES.length);
      await act(() => ctx.ops.previewFile(node(ctx, "docs/page.html")));
      const code = screen.getByRole("region", { name: "File contents" }).querySelector("code")!;
      expect(code.textContent).toBe(hostile);
      expect(code.querySelectorAll("h1, script, img")).toHaveLength(0);
      expect(document.getElementById("owned")).toBeNull();
      const pre = code.parentElement!;
      expect(pre.className).toMatch(/^preview-code language-(markdown|plaintext)$/);
      expect((window as { __ran?: unknown }).__ran).toBeUndefined();
      view.unmount();
    }
  });

  it("paints only the latest request, whichever answer comes last", async () => {
    const { ctx, backend } = open();
    await waitForScan(FILES.length);
    backend.defer("read_file_preview");
    act(() => void ctx.ops.previewFile(node(ctx, "src/a.ts")));
    act(() => void ctx.ops.previewFile(node(ctx, "src/b.ts")));
    await waitFor(() => expect(backend.pending("read_file_preview")).toHaveLength(2));
    expect(screen.getByText("Loading preview")).toBeInTheDocument();
    const [first, second] = backend.pending("read_file_preview");
    await act(async () => second.resolve(previewOf(ROOT, "src/b.ts", "second")));
    expect(line("Relative path")).toBe("src/b.ts");
    await act(async () => first.resolve(previewOf(ROOT, "src/a.ts", "first")));
    expect(line("Relative path")).toBe("src/b.ts");
    expect(screen.getByRole("region", { name: "File contents" })).toHaveTextContent("second");

    // The other order, and a failure of the older request: still only the newer one paints.
    act(() => void ctx.ops.previewFile(node(ctx, "src/a.ts")));
    act(() => void ctx.ops.previewFile(node(ctx, "Cargo.toml")));
    const [older, newer] = backend.pending("read_file_preview");
    await act(async () => older.reject({ code: "fileMissing", message: "gone" }));
    expect(screen.getByText("Loading preview")).toBeInTheDocument();
    await act(async () => newer.resolve(previewOf(ROOT, "Cargo.toml", "[package]")));
    expect(line("Relative path")).toBe("Cargo.toml");
  });

  it("drops an answer that arrives after another repository was opened", async () => {
    const { ctx, backend } = open();
    await waitForScan(FILES.length);
    backend.defer("read_file_preview");
    act(() => void ctx.ops.previewFile(node(ctx, "src/a.ts")));
    await waitFor(() => expect(backend.pending("read_file_preview")).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(1);
    await act(async () => backend.pending("read_file_preview")[0].resolve(previewOf(ROOT, "src/a.ts", "stale")));
    expect(ctx.state().preview.previewState).toEqual({ status: "empty", message: "Select a file to preview." });
    expect(screen.queryByRole("region", { name: "File contents" })).toBeNull();
  });

  it("offers the whole file when only its start was read", async () => {
    const { ctx, backend } = open();
    await waitForScan(FILES.length);
    backend.answer("read_file_preview", (args) =>
      args.options.loadFull
        ? previewOf(ROOT, "notes.txt", "x\n".repeat(10))
        : previewOf(ROOT, "notes.txt", "x\n".repeat(3), { truncated: true }),
    );
    await act(() => ctx.ops.previewFile(node(ctx, "notes.txt")));
    expect(screen.getByText("Showing first 256 KB.")).toBeInTheDocument();
    backend.defer("read_file_preview");
    await userEvent.click(screen.getByRole("button", { name: "Load full file" }));
    expect(screen.getByText("Loading full file")).toBeInTheDocument();
    await act(async () =>
      backend.pending("read_file_preview")[0].resolve(previewOf(ROOT, "notes.txt", "x\n".repeat(10))),
    );
    expect(backend.argsOf("read_file_preview")[1].options).toEqual({ loadFull: true, allowIgnored: false });
    expect(screen.queryByText("Showing first 256 KB.")).toBeNull();
    expect(gutterCount()).toBe(11);
  });

  it("draws the gutter and text of the rows in view only, and reaches the last line by scrolling", async () => {
    // 262,144 lines: one button per line would hold the page for many seconds.
    const content = Array.from({ length: 262_144 }, (_, index) => `row ${index + 1}`).join("\n");
    const { ctx, backend } = open({ read_file_preview: previewOf(ROOT, "src/a.ts", content, { language: "typescript" }) });
    await waitForScan(FILES.length);
    await act(() => ctx.ops.previewFile(node(ctx, "src/a.ts")));
    const region = screen.getByRole("region", { name: "File contents" });
    const code = region.querySelector("code")!;
    expect(gutterCount()).toBeGreaterThan(10);
    expect(gutterCount()).toBeLessThan(200);
    expect(code.textContent!.startsWith("row 1\nrow 2\n")).toBe(true);
    // Every button sits level with its line.
    const first = [...document.querySelectorAll<HTMLElement>(".line-number-button")];
    const rows = [...code.children] as HTMLElement[];
    expect(first.map((button) => button.style.top)).toEqual(rows.map((row) => row.style.top));

    Object.defineProperty(region, "scrollTop", { configurable: true, value: 262_144 * 18.6 });
    fireEvent.scroll(region);
    expect(code.textContent!.endsWith("row 262143\nrow 262144")).toBe(true);
    const buttons = [...document.querySelectorAll<HTMLElement>(".line-number-button")];
    expect(buttons.length).toBeLessThan(200);
    expect(buttons.at(-1)).toHaveTextContent("262144");
    await userEvent.click(buttons.at(-1)!);
    expect(backend.argsOf("open_file_in_editor").at(-1)).toMatchObject({ line: 262_144 });
  });

  it("shows a very long line whole, a row at a time, with one button for it", async () => {
    const long = `${"x".repeat(2500)}END`;
    const { ctx } = open({ read_file_preview: previewOf(ROOT, "notes.txt", `a\n${long}\nb`) });
    await waitForScan(FILES.length);
    await act(() => ctx.ops.previewFile(node(ctx, "notes.txt")));
    const code = screen.getByRole("region", { name: "File contents" }).querySelector("code")!;
    expect(code.textContent).toBe(`a\n${long}\nb`);
    expect(code.children).toHaveLength(5);
    expect([...document.querySelectorAll(".line-number-button")].map((button) => button.textContent)).toEqual([
      "1",
      "2",
      "3",
    ]);
  });

  it("shows a long file's plain text first and colours it between frames", async () => {
    const block = "export const value = 1;\n/* note */\n\n";
    const content = block.repeat(20_000);
    const { ctx } = open({ read_file_preview: previewOf(ROOT, "src/a.ts", content, { language: "typescript" }) });
    await waitForScan(FILES.length);
    await act(() => ctx.ops.previewFile(node(ctx, "src/a.ts")));
    const region = screen.getByRole("region", { name: "File contents" });
    Object.defineProperty(region, "scrollTop", { configurable: true, value: 59_990 * 18.6 });
    fireEvent.scroll(region);
    const code = region.querySelector("code")!;
    expect(code.textContent).toContain("export const value = 1;");
    expect(code.querySelector(".hljs-keyword")).toBeNull();
    await waitFor(() => expect(code.querySelector(".hljs-keyword")).toHaveTextContent("export"), { timeout: 60_000 });
    expect(code.querySelector(".hljs-comment")).toHaveTextContent("/* note */");
  }, 90_000);

  it("explains a refused preview and keeps the file's actions", async () => {
    const { ctx } = open({ read_file_preview: () => Promise.reject({ code: "binaryFile", message: "binary" }) });
    await waitForScan(FILES.length);
    await act(() => ctx.ops.previewFile(node(ctx, "notes.txt")));
    expect(screen.getByText("Preview unavailable")).toBeInTheDocument();
    expect(screen.getByText("What to try")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Copy Relative Path" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Remove from selection" })).toBeDisabled();
  });
});

describe("editor hand-off", { timeout: 15_000 }, () => {
  it("opens the clicked line in the chosen editor and says so", async () => {
    const content = Array.from({ length: 20 }, (_, index) => `line ${index + 1}`).join("\n");
    const { ctx, backend } = open({
      read_file_preview: previewOf(ROOT, "src/a.ts", content, { language: "typescript" }),
      set_preferred_editor: (args) => ({ ...DEFAULT_SETTINGS, preferredEditor: args.preferredEditor }),
    });
    await waitForScan(FILES.length);
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Editor" }), "VS Code");
    await act(() => ctx.ops.previewFile(node(ctx, "src/a.ts")));
    await userEvent.click(screen.getByTitle("Open line 12 in editor"));
    expect(backend.argsOf("open_file_in_editor")).toEqual([
      { repoRoot: ROOT, path: `${ROOT}/src/a.ts`, preferredEditor: "VS Code", line: 12 },
    ]);
    expect(document.querySelector(".editor-status")).toHaveTextContent("Opened src/a.ts:12 with VS Code.");
    expect(document.querySelector(".editor-status")).toHaveClass("ready");
    expect(document.querySelector(".preview-actions span")).toHaveTextContent("File opened in editor.");
  });

  it("reports a fallback that still opened the file as a warning", async () => {
    const warning = "VS Code command-line launcher was not found; opened with the system default.";
    const { ctx } = open({ open_file_in_editor: { usedCommand: "xdg-open", warning } });
    await waitForScan(FILES.length);
    await act(() => ctx.ops.previewFile(node(ctx, "src/a.ts")));
    await userEvent.click(screen.getByRole("button", { name: "Open File" }));
    expect(document.querySelector(".editor-status")).toHaveClass("warning");
    expect(document.querySelector(".editor-status")).toHaveTextContent(warning);
    expect(document.querySelector(".preview-actions span")).toHaveTextContent(warning);
    expect(ctx.state().shell.toasts[0]).toMatchObject({ type: "warning", title: "Editor fallback used", message: warning });
  });

  it("turns a refusal into an error notice, and a clipboard failure into the lines only", async () => {
    const { ctx, backend } = open({
      open_file_in_editor: () => Promise.reject({ code: "editorLaunchFailed", message: "nope" }),
    });
    await waitForScan(FILES.length);
    await act(() => ctx.ops.previewFile(node(ctx, "src/a.ts")));
    await userEvent.click(screen.getByRole("button", { name: "Open File" }));
    expect(document.querySelector(".editor-status")).toHaveClass("error");
    expect(ctx.state().shell.toasts[0]).toMatchObject({
      type: "error",
      title: "Open file failed",
      message: "Lanternfold could not open the selected file in your preferred editor.",
    });
    backend.fail("plugin:clipboard-manager|write_text", new Error("denied"));
    await userEvent.click(screen.getByRole("button", { name: "Copy Absolute Path" }));
    expect(ctx.state().preview.actionMessage).toBe("Unable to copy absolute path.");
    expect(ctx.state().shell.toasts).toHaveLength(1);
  });

  it("asks for a repository first", async () => {
    const { ctx } = renderApp();
    await screen.findByText("Select a repository to begin.");
    await act(() => ctx.ops.openInEditor({ path: "/x/a", relativePath: "a" }));
    expect(ctx.state().preview.editorStatus).toEqual({
      status: "error",
      message: "Select a repository before opening files.",
    });
  });
});

describe("context menu", { timeout: 15_000 }, () => {
  it("opens at the pointer on a file, runs an entry and closes", async () => {
    const { ctx, backend } = open();
    await waitForScan(FILES.length);
    await expandAll();
    fireEvent.contextMenu(treeRow("src/a.ts"), { clientX: 100, clientY: 120 });
    const menu = screen.getByRole("menu");
    expect(menu).toHaveStyle({ left: "100px", top: "120px" });
    expect(menu.querySelector(".context-menu-title")).toHaveTextContent("TSsrc/a.ts");
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Select",
      "Preview",
      "Open File",
      "Reveal in Finder",
      "Copy Relative Path",
      "Copy Absolute Path",
    ]);
    await userEvent.click(within(menu).getByRole("menuitem", { name: "Select" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(ctx.state().repository.selectedPaths.has(`${ROOT}/src/a.ts`)).toBe(true);

    fireEvent.contextMenu(treeRow("src/a.ts"), { clientX: 100, clientY: 120 });
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem")[0]).toHaveTextContent("Deselect");
    await userEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Copy Absolute Path" }));
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: `${ROOT}/src/a.ts` }]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("offers a folder only Select and the copies, and selects every file below it", async () => {
    const { ctx } = open();
    await waitForScan(FILES.length);
    fireEvent.contextMenu(treeRow("src"), { clientX: 10, clientY: 10 });
    const menu = screen.getByRole("menu");
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Select",
      "Copy Relative Path",
      "Copy Absolute Path",
    ]);
    await userEvent.click(within(menu).getByRole("menuitem", { name: "Select" }));
    expect([...ctx.state().repository.selectedPaths].sort()).toEqual([`${ROOT}/src/a.ts`, `${ROOT}/src/b.ts`]);
    fireEvent.contextMenu(treeRow("src"), { clientX: 10, clientY: 10 });
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem")[0]).toHaveTextContent("Select");
  });

  it("keeps clear of the window's edges, closes on an outside press but not an inside one", async () => {
    open();
    await waitForScan(FILES.length);
    window.innerWidth = 1280;
    window.innerHeight = 820;
    fireEvent.contextMenu(treeRow("notes.txt"), { clientX: 1275, clientY: 815 });
    const menu = screen.getByRole("menu");
    expect(menu).toHaveStyle({ left: "1040px", top: "560px" });
    fireEvent.pointerDown(menu.querySelector(".context-menu-title")!);
    expect(screen.getByRole("menu")).toBeInTheDocument();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens on search results and Context Set rows, and goes when the repository changes", async () => {
    const { ctx } = open();
    await waitForScan(FILES.length);
    await userEvent.type(screen.getByRole("searchbox", { name: "Search files" }), "cargo");
    const result = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('.file-result-row[data-path="Cargo.toml"]');
      if (!found) throw new Error("no result yet");
      return found;
    });
    fireEvent.contextMenu(result, { clientX: 5, clientY: 5 });
    expect(screen.getByRole("menu")).toHaveTextContent("Cargo.toml");
    fireEvent.pointerDown(document.body);

    act(() => ctx.ops.setPathsSelected(node(ctx, "notes.txt"), true));
    fireEvent.contextMenu(document.querySelector('.selected-row[data-path="notes.txt"]')!, { clientX: 5, clientY: 5 });
    expect(screen.getByRole("menu")).toHaveTextContent("notes.txt");
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
