import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FakeAnswers } from "../../test/fakeBackend";
import { DEFAULT_SETTINGS, giveElementsASize, previewFromTree, scanOf, treeRow } from "../../test/fixtures";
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

const previewPane = () => screen.getByRole("region", { name: "File Preview" });
const codeRegion = () => screen.getByRole("region", { name: "File contents" });
// The code view's text (the gutter's buttons sit beside it in the same region).
const codeText = () => within(codeRegion()).getByRole("code");
// The gutter: the code view draws one button per line in view, and nothing else it can press.
const lineButtons = () => within(codeRegion()).queryAllByRole("button");
const topBar = () => screen.getByRole("banner");

// The value a label-and-value line of the preview shows beside `label`.
function shown(label: string): string {
  return within(previewPane()).getByText(label).nextElementSibling?.textContent ?? "";
}

async function expandAll() {
  await userEvent.click(screen.getByRole("button", { name: "Expand all" }));
}

async function rightClick(target: Element, clientX: number, clientY: number) {
  await userEvent.pointer({ keys: "[MouseRight]", target, coords: { clientX, clientY } });
}

// The notices on screen, newest first.
function notices(): HTMLElement[] {
  const stack = screen.queryByRole("region", { name: "App notifications" });
  return stack ? within(stack).getAllByRole("article") : [];
}

const selectedList = () => screen.getByRole("region", { name: "Selected files" });
const selectedRelativePaths = () =>
  (within(selectedList()).queryAllByRole("listitem") as HTMLElement[]).map((row) => row.dataset.path).sort();

beforeAll(() => giveElementsASize());

describe("before a file is chosen", () => {
  it("summarises the backend, the repository, git and the scan", async () => {
    open();
    await waitForScan(FILES.length);
    expect(shown("Backend")).toBe("online");
    expect(shown("Repository")).toBe("preview");
    expect(shown("Branch")).toBe("main");
    expect(shown("Commit")).toBe("3f2a9c1");
    expect(shown("Working tree")).toBe("clean");
    expect(shown("Tree")).toBe("5 files / 0 binaries skipped");
    expect(shown("Tokenizer")).toBe("o200k_base");
    expect(within(previewPane()).getByText("No preview")).toBeInTheDocument();
    expect(within(previewPane()).getByText("Select a file to preview.")).toBeInTheDocument();
  });
});

describe("previewing", { timeout: 15_000 }, () => {
  it("shows the metadata, the highlighted text and one gutter button per line", async () => {
    const { backend } = open({
      read_file_preview: previewOf(ROOT, "src/a.ts", "export const a = 1;\nfunction f() {}\n", {
        language: "typescript",
        sizeBytes: 2048,
      }),
    });
    await waitForScan(FILES.length);
    await previewFromTree("src/a.ts");
    await screen.findByRole("region", { name: "File contents" });
    expect(backend.argsOf("read_file_preview")).toEqual([
      { root: ROOT, path: `${ROOT}/src/a.ts`, options: { loadFull: false, allowIgnored: false } },
    ]);
    expect(shown("Relative path")).toBe("src/a.ts");
    expect(shown("Absolute path")).toBe(`${ROOT}/src/a.ts`);
    expect(shown("Size")).toBe("2 KB");
    expect(shown("Tokens")).toBe("10 est. tokens");
    // The language class names the grammar that coloured the text.
    expect(codeText().parentElement).toHaveClass("preview-code", "language-typescript");
    expect(within(codeText()).getByText("export")).toHaveClass("hljs-keyword");
    expect(lineButtons().map((button) => button.textContent)).toEqual(["1", "2", "3"]);
    // The tree marks the previewed file's row; the preview stays on its tab.
    expect(treeRow("src/a.ts")).toHaveClass("active");
    expect(treeRow("src/b.ts")).not.toHaveClass("active");
    expect(screen.getByRole("tab", { name: "File Preview" })).toHaveAttribute("aria-selected", "true");
  });

  it.each([
    ["three lines without a final line feed", "a\nb\nc", 3],
    ["three lines with a final line feed", "a\nb\nc\n", 4],
    ["empty content", "", 1],
  ])("counts the gutter for %s", async (_case, content, expected) => {
    open({ read_file_preview: previewOf(ROOT, "notes.txt", content) });
    await waitForScan(FILES.length);
    await previewFromTree("notes.txt");
    await screen.findByRole("region", { name: "File contents" });
    expect(lineButtons()).toHaveLength(expected);
  });

  it("shows a file holding markup and a script as text, whatever language the backend names", async () => {
    const hostile = `<h1 id="owned">big</h1>\n<script>window.__ran = true</script>\n<img src=x onerror="window.__ran = true">`;
    const { backend } = open();
    await waitForScan(FILES.length);
    for (const language of ["plaintext", "markdown", "html", 'x"><img src=x onerror="window.__ran=1']) {
      backend.answer("read_file_preview", previewOf(ROOT, "docs/page.html", hostile, { language }));
      await previewFromTree("docs/page.html");
      await waitFor(() => expect(codeText().textContent).toBe(hostile));
      // Markup inserted as such would drop its tags from the text and add a heading and an image.
      expect(screen.queryByRole("heading", { name: "big" })).toBeNull();
      expect(screen.queryByRole("img")).toBeNull();
      expect(codeText().parentElement!.className).toMatch(/^preview-code language-(markdown|plaintext)$/);
      expect((window as { __ran?: unknown }).__ran).toBeUndefined();
    }
    expect(backend.argsOf("read_file_preview")).toHaveLength(4);
  });

  it("paints only the latest request, whichever answer comes last", async () => {
    const { backend } = open();
    await waitForScan(FILES.length);
    await expandAll();
    backend.defer("read_file_preview");
    await userEvent.click(within(treeRow("src/a.ts")).getByRole("button"));
    await userEvent.click(within(treeRow("src/b.ts")).getByRole("button"));
    await waitFor(() => expect(backend.pending("read_file_preview")).toHaveLength(2));
    expect(within(previewPane()).getByText("Loading preview")).toBeInTheDocument();
    const [first, second] = backend.pending("read_file_preview");
    await act(async () => second.resolve(previewOf(ROOT, "src/b.ts", "second")));
    expect(shown("Relative path")).toBe("src/b.ts");
    await act(async () => first.resolve(previewOf(ROOT, "src/a.ts", "first")));
    expect(shown("Relative path")).toBe("src/b.ts");
    expect(codeRegion()).toHaveTextContent("second");

    // The other order, and a failure of the older request: still only the newer one paints.
    await userEvent.click(within(treeRow("src/a.ts")).getByRole("button"));
    await userEvent.click(within(treeRow("Cargo.toml")).getByRole("button"));
    const [older, newer] = backend.pending("read_file_preview");
    await act(async () => older.reject({ code: "fileMissing", message: "gone" }));
    expect(within(previewPane()).getByText("Loading preview")).toBeInTheDocument();
    await act(async () => newer.resolve(previewOf(ROOT, "Cargo.toml", "[package]")));
    expect(shown("Relative path")).toBe("Cargo.toml");
  });

  it("drops an answer that arrives after another repository was opened", async () => {
    const { backend } = open();
    await waitForScan(FILES.length);
    backend.defer("read_file_preview");
    await previewFromTree("src/a.ts");
    await waitFor(() => expect(backend.pending("read_file_preview")).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(1);
    await act(async () => backend.pending("read_file_preview")[0].resolve(previewOf(ROOT, "src/a.ts", "stale")));
    expect(within(previewPane()).getByText("No preview")).toBeInTheDocument();
    expect(within(previewPane()).getByText("Select a file to preview.")).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "File contents" })).toBeNull();
  });

  it("offers the whole file when only its start was read", async () => {
    const { backend } = open();
    await waitForScan(FILES.length);
    backend.answer("read_file_preview", (args) =>
      args.options.loadFull
        ? previewOf(ROOT, "notes.txt", "x\n".repeat(10))
        : previewOf(ROOT, "notes.txt", "x\n".repeat(3), { truncated: true }),
    );
    await previewFromTree("notes.txt");
    expect(await within(previewPane()).findByText("Showing first 256 KB.")).toBeInTheDocument();
    backend.defer("read_file_preview");
    await userEvent.click(screen.getByRole("button", { name: "Load full file" }));
    expect(within(previewPane()).getByText("Loading full file")).toBeInTheDocument();
    await act(async () =>
      backend.pending("read_file_preview")[0].resolve(previewOf(ROOT, "notes.txt", "x\n".repeat(10))),
    );
    expect(backend.argsOf("read_file_preview")[1].options).toEqual({ loadFull: true, allowIgnored: false });
    expect(screen.queryByText("Showing first 256 KB.")).toBeNull();
    expect(lineButtons()).toHaveLength(11);
  });

  it("draws the gutter and text of the rows in view only, and reaches the last line by scrolling", async () => {
    // 262,144 lines: one button per line would hold the page for many seconds.
    const content = Array.from({ length: 262_144 }, (_, index) => `row ${index + 1}`).join("\n");
    const { backend } = open({ read_file_preview: previewOf(ROOT, "src/a.ts", content, { language: "typescript" }) });
    await waitForScan(FILES.length);
    await previewFromTree("src/a.ts");
    const region = await screen.findByRole("region", { name: "File contents" });
    const code = codeText();
    expect(lineButtons().length).toBeGreaterThan(10);
    expect(lineButtons().length).toBeLessThan(200);
    expect(code.textContent!.startsWith("row 1\nrow 2\n")).toBe(true);
    // Every button sits level with its line.
    const rows = [...code.children] as HTMLElement[];
    expect(lineButtons().map((button) => button.style.top)).toEqual(rows.map((row) => row.style.top));

    Object.defineProperty(region, "scrollTop", { configurable: true, value: 262_144 * 18.6 });
    fireEvent.scroll(region);
    expect(code.textContent!.endsWith("row 262143\nrow 262144")).toBe(true);
    const buttons = lineButtons();
    expect(buttons.length).toBeLessThan(200);
    expect(buttons.at(-1)).toHaveTextContent("262144");
    await userEvent.click(buttons.at(-1)!);
    expect(backend.argsOf("open_file_in_editor").at(-1)).toMatchObject({ line: 262_144 });
  });

  it("shows a very long line whole, a row at a time, with one button for it", async () => {
    const long = `${"x".repeat(2500)}END`;
    open({ read_file_preview: previewOf(ROOT, "notes.txt", `a\n${long}\nb`) });
    await waitForScan(FILES.length);
    await previewFromTree("notes.txt");
    await screen.findByRole("region", { name: "File contents" });
    expect(codeText().textContent).toBe(`a\n${long}\nb`);
    expect(codeText().children).toHaveLength(5);
    expect(lineButtons().map((button) => button.textContent)).toEqual(["1", "2", "3"]);
  });

  it("shows a long file's plain text first and colours it between frames", async () => {
    const block = "export const value = 1;\n/* note */\n\n";
    const content = block.repeat(20_000);
    open({ read_file_preview: previewOf(ROOT, "src/a.ts", content, { language: "typescript" }) });
    await waitForScan(FILES.length);
    await previewFromTree("src/a.ts");
    const region = await screen.findByRole("region", { name: "File contents" });
    Object.defineProperty(region, "scrollTop", { configurable: true, value: 59_990 * 18.6 });
    fireEvent.scroll(region);
    const code = codeText();
    expect(code.textContent).toContain("export const value = 1;");
    // Plain rows hold whole lines; coloured ones hold the keyword in a span of its own.
    expect(within(code).queryAllByText("export")).toHaveLength(0);
    await waitFor(() => expect(within(code).getAllByText("export")[0]).toHaveClass("hljs-keyword"), {
      timeout: 60_000,
    });
    expect(within(code).getAllByText("/* note */").map((element) => element.className)).toContain("hljs-comment");
  }, 90_000);

  it("explains a refused preview and keeps the file's actions", async () => {
    open({ read_file_preview: () => Promise.reject({ code: "binaryFile", message: "binary" }) });
    await waitForScan(FILES.length);
    await previewFromTree("notes.txt");
    const pane = previewPane();
    expect(await within(pane).findByText("Preview unavailable")).toBeInTheDocument();
    expect(within(pane).getByText("What to try")).toBeInTheDocument();
    expect(within(pane).getByRole("button", { name: "Copy Relative Path" })).toBeEnabled();
    expect(within(pane).getByRole("button", { name: "Remove from selection" })).toBeDisabled();
  });
});

describe("editor hand-off", { timeout: 15_000 }, () => {
  it("opens the clicked line in the chosen editor and says so", async () => {
    const content = Array.from({ length: 20 }, (_, index) => `line ${index + 1}`).join("\n");
    const { backend } = open({
      read_file_preview: previewOf(ROOT, "src/a.ts", content, { language: "typescript" }),
      set_preferred_editor: (args) => ({ ...DEFAULT_SETTINGS, preferredEditor: args.preferredEditor }),
    });
    await waitForScan(FILES.length);
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Editor" }), "VS Code");
    await previewFromTree("src/a.ts");
    await screen.findByRole("region", { name: "File contents" });
    await userEvent.click(within(codeRegion()).getByRole("button", { name: "12", description: "Open line 12 in editor" }));
    expect(backend.argsOf("open_file_in_editor")).toEqual([
      { repoRoot: ROOT, path: `${ROOT}/src/a.ts`, preferredEditor: "VS Code", line: 12 },
    ]);
    // The top bar's editor line says what happened, in the tone of its status.
    expect(await within(topBar()).findByText("Opened src/a.ts:12 with VS Code.")).toHaveClass("editor-status", "ready");
    expect(within(previewPane()).getByText("File opened in editor.")).toBeInTheDocument();
  });

  it("reports a fallback that still opened the file as a warning", async () => {
    const warning = "VS Code command-line launcher was not found; opened with the system default.";
    open({ open_file_in_editor: { usedCommand: "xdg-open", warning } });
    await waitForScan(FILES.length);
    await previewFromTree("src/a.ts");
    await userEvent.click(await within(previewPane()).findByRole("button", { name: "Open File" }));
    expect(await within(topBar()).findByText(warning)).toHaveClass("editor-status", "warning");
    expect(within(previewPane()).getByText(warning)).toBeInTheDocument();
    const [notice] = notices();
    expect(notice).toHaveAttribute("data-type", "warning");
    expect(within(notice).getByText("Editor fallback used")).toBeInTheDocument();
    expect(within(notice).getByText(warning)).toBeInTheDocument();
  });

  it("turns a refusal into an error notice, and a clipboard failure into the lines only", async () => {
    const { backend } = open({
      open_file_in_editor: () => Promise.reject({ code: "editorLaunchFailed", message: "nope" }),
    });
    await waitForScan(FILES.length);
    await previewFromTree("src/a.ts");
    await userEvent.click(await within(previewPane()).findByRole("button", { name: "Open File" }));
    expect(await within(topBar()).findByText("nope")).toHaveClass("editor-status", "error");
    expect(within(previewPane()).getByText("nope")).toBeInTheDocument();
    expect(notices()).toHaveLength(1);
    expect(notices()[0]).toHaveAttribute("data-type", "error");
    expect(within(notices()[0]).getByText("Open file failed")).toBeInTheDocument();
    expect(
      within(notices()[0]).getByText("Lanternfold could not open the selected file in your preferred editor."),
    ).toBeInTheDocument();

    backend.fail("plugin:clipboard-manager|write_text", new Error("denied"));
    await userEvent.click(within(previewPane()).getByRole("button", { name: "Copy Absolute Path" }));
    expect(await within(previewPane()).findByText("Unable to copy absolute path.")).toBeInTheDocument();
    expect(within(topBar()).getByText("Unable to copy absolute path.")).toHaveClass("editor-status", "error");
    expect(notices()).toHaveLength(1);
  });
});

describe("context menu", { timeout: 15_000 }, () => {
  it("opens at the pointer on a file, runs an entry and closes", async () => {
    const { backend } = open();
    await waitForScan(FILES.length);
    await expandAll();
    await rightClick(within(treeRow("src/a.ts")).getByRole("button"), 100, 120);
    const menu = screen.getByRole("menu", { name: "Actions for src/a.ts" });
    expect(menu).toHaveStyle({ left: "100px", top: "120px" });
    // The title: the file-type badge, then the path.
    expect(within(menu).getByText("src/a.ts").previousElementSibling).toHaveTextContent("TS");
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
    expect(screen.getByRole("checkbox", { name: "Select src/a.ts" })).toBeChecked();
    expect(selectedRelativePaths()).toEqual(["src/a.ts"]);

    await rightClick(within(treeRow("src/a.ts")).getByRole("button"), 100, 120);
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem")[0]).toHaveTextContent("Deselect");
    await userEvent.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Copy Absolute Path" }));
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: `${ROOT}/src/a.ts` }]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("offers a folder only Select and the copies, and selects every file below it", async () => {
    open();
    await waitForScan(FILES.length);
    await rightClick(treeRow("src"), 10, 10);
    const menu = screen.getByRole("menu", { name: "Actions for src" });
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Select",
      "Copy Relative Path",
      "Copy Absolute Path",
    ]);
    await userEvent.click(within(menu).getByRole("menuitem", { name: "Select" }));
    expect(selectedRelativePaths()).toEqual(["src/a.ts", "src/b.ts"]);
    expect(screen.getByRole("checkbox", { name: "Select src" })).toBeChecked();
    await rightClick(treeRow("src"), 10, 10);
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem")[0]).toHaveTextContent("Select");
  });

  it("keeps clear of the window's edges, closes on an outside press but not an inside one", async () => {
    open();
    await waitForScan(FILES.length);
    window.innerWidth = 1280;
    window.innerHeight = 820;
    await rightClick(treeRow("notes.txt"), 1275, 815);
    const menu = screen.getByRole("menu", { name: "Actions for notes.txt" });
    expect(menu).toHaveStyle({ left: "1040px", top: "560px" });
    await userEvent.pointer({ keys: "[MouseLeft]", target: within(menu).getByText("notes.txt") });
    expect(screen.getByRole("menu")).toBeInTheDocument();
    await userEvent.pointer({ keys: "[MouseLeft]", target: document.body });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens on search results and Context Set rows, and goes when the repository changes", async () => {
    open();
    await waitForScan(FILES.length);
    await userEvent.type(screen.getByRole("searchbox", { name: "Search files" }), "cargo");
    const results = await screen.findByRole("list", { name: "File search results" });
    await rightClick(within(results).getByRole("button", { name: /Cargo\.toml/ }), 5, 5);
    expect(screen.getByRole("menu", { name: "Actions for Cargo.toml" })).toBeInTheDocument();
    await userEvent.pointer({ keys: "[MouseLeft]", target: document.body });
    expect(screen.queryByRole("menu")).toBeNull();

    await userEvent.click(within(results).getByRole("checkbox", { name: "Select Cargo.toml" }));
    await rightClick(within(selectedList()).getByRole("button", { name: /Cargo\.toml/ }), 5, 5);
    expect(screen.getByRole("menu", { name: "Actions for Cargo.toml" })).toBeInTheDocument();
    // Opened from the keyboard: a press on "Select Repository" would close the menu by itself.
    await userEvent.keyboard("{Control>}o{/Control}");
    await waitForScan(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
