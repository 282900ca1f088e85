// Path-list import and local-import expansion: two ways to add many files to the selection at once.
import type { FlowContext } from "../../app/flowContext";
import { statusLine, type SelectionReason, type Status } from "../../app/state";
import { SELECTION_LIST_DIALOG } from "../../app/backend/client";
import type { FileTreeNode } from "../../app/backend/types";
import { describeError } from "../../lib/errorText";
import type { FileIndex } from "../../lib/fileIndex";
import {
  buildPathListIndex,
  dependencyDetailsText,
  dependencySummaryText,
  matchSelectionList,
  selectionListDetailsText,
  selectionListSummaryText,
  selectionListToastType,
  type PathListIndex,
} from "../../lib/pathListMatch";

export const PATH_LIST_IDLE_MESSAGE = "Import a plain text path list to select matching scanned files.";

export interface PathListOps {
  importSelectionList(): Promise<void>;
  addLocalDependencies(): Promise<void>;
}

export function createPathListOps(ctx: FlowContext): PathListOps {
  // The suffix index is built once per file index and reused by every import against it.
  let indexed: { files: FileIndex<FileTreeNode>["files"]; index: PathListIndex } | null = null;
  const pathListIndex = (fileIndex: FileIndex<FileTreeNode>) => {
    if (indexed?.files !== fileIndex.files) indexed = { files: fileIndex.files, index: buildPathListIndex(fileIndex.files) };
    return indexed.index;
  };

  const setStatus = (status: Status, message: string) =>
    ctx.patch("pathList", { pathListStatus: statusLine(status, message) });

  // A run whose repository was replaced while it waited adds nothing: its paths and its counts
  // belong to a tree no longer shown. It clears its own "loading" line, unless a later run of
  // either flow has taken the status line over.
  let run = 0;
  const startRun = () => {
    const mine = ++run;
    const generation = ctx.handles.repositoryGeneration;
    return {
      sameRepository: () => generation === ctx.handles.repositoryGeneration,
      abandon: () => {
        if (mine === run) setStatus("idle", PATH_LIST_IDLE_MESSAGE);
      },
    };
  };

  return {
    async importSelectionList() {
      const { activeRepository, fileTree } = ctx.state().repository;
      const { sameRepository, abandon } = startRun();
      if (!activeRepository || !fileTree) {
        setStatus("error", "Select and scan a repository before importing a path list.");
        return;
      }
      setStatus("loading", "Waiting for path list file selection.");

      let answer: string | string[] | null;
      try {
        answer = await ctx.client.openDialog(SELECTION_LIST_DIALOG);
      } catch (error) {
        const text = describeError(error);
        setStatus("error", `Unable to open file picker: ${text}`);
        ctx.ops.showToast("error", "Selection import failed", "Unable to open file picker.", text);
        return;
      }
      if (answer === null || answer === undefined) {
        setStatus("idle", "Selection list import canceled.");
        return;
      }
      const chosen = Array.isArray(answer) ? answer[0] : answer;
      if (typeof chosen !== "string" || chosen === "") {
        setStatus("error", "File picker did not return a usable path.");
        return;
      }
      if (!sameRepository()) return abandon();

      try {
        const listImport = await ctx.client.readSelectionListFile(chosen);
        if (!sameRepository()) return abandon();
        const { activeRepository: repository, fileIndex } = ctx.state().repository;
        if (!repository) return abandon();
        const match = matchSelectionList(listImport, repository.rootPath, pathListIndex(fileIndex));
        const reason: SelectionReason = { kind: "selectionList" };
        ctx.ops.addPathsToSelection(new Map(match.matchedPaths.map((path) => [path, reason])));
        const summary = selectionListSummaryText(match);
        setStatus(match.matchedPaths.length > 0 ? "ready" : "error", summary);
        ctx.ops.showToast(selectionListToastType(match), "Selection list imported", summary, selectionListDetailsText(match));
      } catch (error) {
        if (!sameRepository()) return abandon();
        const text = describeError(error);
        setStatus("error", text);
        ctx.ops.showToast("error", "Selection import failed", "Lanternfold could not read the selected path list.", text);
      }
    },

    async addLocalDependencies() {
      const { activeRepository, fileTree, fileIndex, selectedPaths } = ctx.state().repository;
      const { sameRepository, abandon } = startRun();
      if (!activeRepository || !fileTree) {
        setStatus("error", "Select and scan a repository before adding local dependencies.");
        return;
      }
      // Only chosen files the current tree still holds are sent: one path that has gone since it was
      // chosen would otherwise fail the whole resolution.
      const paths = [...selectedPaths].filter((path) => fileIndex.fileByPath.has(path));
      if (paths.length === 0) {
        setStatus("error", "Select at least one file before adding local dependencies.");
        return;
      }
      setStatus("loading", "Resolving local dependencies from selected files.");

      try {
        const resolution = await ctx.client.resolveLocalDependencies(activeRepository.rootPath, paths, 2);
        if (!sameRepository()) return abandon();
        ctx.ops.addPathsToSelection(
          new Map(
            resolution.addedFiles.map((file): [string, SelectionReason] => [
              file.path,
              { kind: "import", importedBy: file.importedBy, via: [...file.via], depth: file.depth },
            ]),
          ),
        );
        const summary = dependencySummaryText(resolution);
        setStatus(resolution.addedFiles.length > 0 ? "ready" : "idle", summary);
        ctx.ops.showToast(
          resolution.unresolved.length > 0 ? "warning" : "success",
          "Local dependencies resolved",
          summary,
          dependencyDetailsText(resolution),
        );
      } catch (error) {
        if (!sameRepository()) return abandon();
        const text = describeError(error);
        setStatus("error", text);
        ctx.ops.showToast(
          "error",
          "Dependency resolution failed",
          "Lanternfold could not resolve local dependencies for the current selection.",
          text,
        );
      }
    },
  };
}
