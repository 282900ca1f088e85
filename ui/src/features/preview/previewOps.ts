// The file preview, the hand-offs of a file to the outside world (editor, file manager, clipboard),
// the editor choice and the file context menu.
import type { AreaContext } from "../../app/flowContext";
import type { FileTreeNode, PreferredEditor } from "../../backend/types";
import { EMPTY_PREVIEW, statusLine, type Status } from "../../app/state";
import { contextMenuPosition } from "../../lib/contextMenu";
import { describeEditorError, describePreviewError } from "../../lib/errorText";

// A tree node or a SelectedFile record: what the file actions need to know.
export interface FileRef {
  path: string;
  relativePath: string;
}

export type PathLabel = "Relative path" | "Absolute path";

export interface PreviewOps {
  // Back to "Select a file to preview."; an answer still on its way for the old preview is dropped.
  resetPreview(): void;
  previewFile(file: FileTreeNode, loadFull?: boolean): Promise<void>;
  changePreferredEditor(editor: PreferredEditor): Promise<void>;
  openInEditor(file: FileRef, line?: number): Promise<void>;
  revealInFinder(file: FileRef): Promise<void>;
  copyPathText(text: string, label: PathLabel): Promise<void>;
  // At the pointer, pulled in from the window's right and bottom edges.
  openContextMenu(node: FileTreeNode, pointerX: number, pointerY: number): void;
  closeContextMenu(): void;
  // The editor line under the preview (the settings dialog's save reports there too).
  setEditorStatus(status: Status, message: string): void;
}

const FILE_PREVIEW = "filePreview";

export function createPreviewOps(ctx: AreaContext<"preview">): PreviewOps {
  // The menu belongs to the repository it was opened in: it goes whenever the active one changes.
  let menuRoot = ctx.state().repository.activeRepository?.rootPath ?? null;
  ctx.subscribe(() => {
    const state = ctx.state();
    const root = state.repository.activeRepository?.rootPath ?? null;
    if (root === menuRoot) return;
    menuRoot = root;
    if (state.preview.contextMenu) ctx.patch("preview", { contextMenu: null });
  });

  // The action line speaks about the file on screen; an answer that arrives after another repository
  // was loaded (or the same one reloaded) must not write there. File actions may run side by side.
  const actionLineKeeper = () => {
    const ticket = ctx.begin("fileAction", { binding: "tree", exclusive: false });
    return (message: string) => {
      if (ticket.wanted()) ctx.patch("preview", { actionMessage: message });
      ticket.end();
    };
  };

  return {
    resetPreview() {
      ctx.supersede(FILE_PREVIEW);
      ctx.patch("preview", { previewState: EMPTY_PREVIEW, actionMessage: "" });
    },

    async previewFile(file, loadFull = false) {
      const active = ctx.state().repository.activeRepository;
      if (!active) {
        ctx.patch("preview", {
          previewState: { status: "error", file, message: "Select a repository before previewing files." },
        });
        return;
      }
      await ctx.request(FILE_PREVIEW, { binding: "tree" }, async (ticket) => {
        ticket.mark("preview", { previewState: { status: "loading", file, loadFull }, actionMessage: "" });
        try {
          const preview = await ctx.client.readFilePreview(active.rootPath, file.path, { loadFull, allowIgnored: false });
          if (!ticket.wanted()) return;
          ctx.patch("preview", { previewState: { status: "ready", file, preview } });
        } catch (error) {
          if (!ticket.wanted()) return;
          ctx.patch("preview", { previewState: { status: "error", file, message: describePreviewError(error) } });
        }
      });
    },

    changePreferredEditor: (editor) =>
      ctx.request("preferredEditor", {}, async (ticket) => {
        ctx.ops.setPreferredEditor(editor);
        try {
          const settings = await ctx.client.setPreferredEditor(editor);
          if (!ticket.wanted()) return;
          ctx.ops.setPreferredEditor(settings.preferredEditor);
          ctx.patch("preview", {
            editorStatus: statusLine("ready", `Preferred editor set to ${settings.preferredEditor}.`),
          });
        } catch (error) {
          if (!ticket.wanted()) return;
          const text = describeEditorError(error);
          ctx.patch("preview", { editorStatus: statusLine("error", text) });
          ctx.ops.showToast(
            "error",
            "Editor setting failed",
            "Lanternfold could not save the preferred editor setting.",
            text,
          );
        }
      }),

    async openInEditor(file, line) {
      const active = ctx.state().repository.activeRepository;
      if (!active) {
        ctx.patch("preview", { editorStatus: statusLine("error", "Select a repository before opening files.") });
        return;
      }
      const editor = ctx.state().settings.preferredEditor;
      const setActionMessage = actionLineKeeper();
      try {
        const result = await ctx.client.openFileInEditor(active.rootPath, file.path, editor, line ?? null);
        if (result.warning) {
          ctx.patch("preview", { editorStatus: statusLine("warning", result.warning) });
          setActionMessage(result.warning);
          ctx.ops.showToast("warning", "Editor fallback used", result.warning);
          return;
        }
        const where = line === undefined ? file.relativePath : `${file.relativePath}:${line}`;
        ctx.patch("preview", { editorStatus: statusLine("ready", `Opened ${where} with ${editor}.`) });
        setActionMessage("File opened in editor.");
      } catch (error) {
        const text = describeEditorError(error);
        ctx.patch("preview", { editorStatus: statusLine("error", text) });
        setActionMessage(text);
        ctx.ops.showToast(
          "error",
          "Open file failed",
          "Lanternfold could not open the selected file in your preferred editor.",
          text,
        );
      }
    },

    async revealInFinder(file) {
      const active = ctx.state().repository.activeRepository;
      if (!active) {
        ctx.patch("preview", { editorStatus: statusLine("error", "Select a repository before revealing files.") });
        return;
      }
      const setActionMessage = actionLineKeeper();
      try {
        await ctx.client.revealFileInFinder(active.rootPath, file.path);
        ctx.patch("preview", { editorStatus: statusLine("ready", `Revealed ${file.relativePath} in Finder.`) });
        setActionMessage("Revealed in Finder.");
      } catch (error) {
        const text = describeEditorError(error);
        ctx.patch("preview", { editorStatus: statusLine("error", text) });
        setActionMessage(text);
        ctx.ops.showToast("error", "Reveal failed", "Lanternfold could not reveal the selected file in Finder.", text);
      }
    },

    async copyPathText(text, label) {
      const setActionMessage = actionLineKeeper();
      try {
        await ctx.client.writeClipboardText(text);
        ctx.patch("preview", { editorStatus: statusLine("ready", `${label} copied.`) });
        setActionMessage(`${label} copied.`);
      } catch {
        ctx.patch("preview", { editorStatus: statusLine("error", `Unable to copy ${label.toLowerCase()}.`) });
        setActionMessage(`Unable to copy ${label.toLowerCase()}.`);
      }
    },

    openContextMenu(node, pointerX, pointerY) {
      const { x, y } = contextMenuPosition(pointerX, pointerY, window.innerWidth, window.innerHeight);
      ctx.patch("preview", { contextMenu: { x, y, node } });
    },

    closeContextMenu() {
      if (ctx.state().preview.contextMenu) ctx.patch("preview", { contextMenu: null });
    },

    setEditorStatus: (status, message) => ctx.patch("preview", { editorStatus: statusLine(status, message) }),
  };
}
