// The file preview's operations and the editor choice.
import type { FlowContext } from "../../app/flowContext";
import type { FileTreeNode, PreferredEditor } from "../../app/backend/types";
import { EMPTY_PREVIEW, statusLine } from "../../app/state";
import { describeEditorError, describePreviewError } from "../../lib/errorText";

export interface PreviewOps {
  // Back to "Select a file to preview."; an answer still on its way for the old preview is dropped.
  resetPreview(): void;
  previewFile(file: FileTreeNode, loadFull?: boolean): Promise<void>;
  changePreferredEditor(editor: PreferredEditor): Promise<void>;
}

export function createPreviewOps(ctx: FlowContext): PreviewOps {
  return {
    resetPreview() {
      ctx.handles.previewRequest += 1;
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
      const request = ++ctx.handles.previewRequest;
      ctx.patch("preview", { previewState: { status: "loading", file, loadFull }, actionMessage: "" });
      try {
        const preview = await ctx.client.readFilePreview(active.rootPath, file.path, { loadFull, allowIgnored: false });
        if (request !== ctx.handles.previewRequest) return;
        ctx.patch("preview", { previewState: { status: "ready", file, preview } });
      } catch (error) {
        if (request !== ctx.handles.previewRequest) return;
        ctx.patch("preview", { previewState: { status: "error", file, message: describePreviewError(error) } });
      }
    },

    async changePreferredEditor(editor) {
      ctx.patch("settings", { preferredEditor: editor });
      try {
        const settings = await ctx.client.setPreferredEditor(editor);
        ctx.patch("settings", { preferredEditor: settings.preferredEditor });
        ctx.patch("preview", {
          editorStatus: statusLine("ready", `Preferred editor set to ${settings.preferredEditor}.`),
        });
      } catch (error) {
        const text = describeEditorError(error);
        ctx.patch("preview", { editorStatus: statusLine("error", text) });
        ctx.ops.showToast(
          "error",
          "Editor setting failed",
          "Lanternfold could not save the preferred editor setting.",
          text,
        );
      }
    },
  };
}
