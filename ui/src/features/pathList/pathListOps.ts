// Path-list import and local-import expansion: two ways to add many files to the selection at once.
import type { AreaContext } from "../../app/flowContext";
import type { Ticket } from "../../app/requests";
import { statusLine, type SelectionReason, type Status } from "../../app/state";
import { SELECTION_LIST_DIALOG } from "../../backend/client";
import type { FileTreeNode } from "../../backend/types";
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

export interface PathListOps {
  importSelectionList(): Promise<void>;
  addLocalDependencies(): Promise<void>;
}

export function createPathListOps(ctx: AreaContext<"pathList">): PathListOps {
  // The suffix index is built once per file index and reused by every import against it.
  let indexed: { files: FileIndex<FileTreeNode>["files"]; index: PathListIndex } | null = null;
  const pathListIndex = (fileIndex: FileIndex<FileTreeNode>) => {
    if (indexed?.files !== fileIndex.files) indexed = { files: fileIndex.files, index: buildPathListIndex(fileIndex.files) };
    return indexed.index;
  };

  const setStatus = (status: Status, message: string) =>
    ctx.patch("pathList", { pathListStatus: statusLine(status, message) });

  // A run works with the repository as it is when its answer comes: a refresh of the same root
  // meanwhile does not stop it. A run whose repository was replaced (or cleared) while it waited adds
  // nothing, since its paths and counts belong to a tree no longer shown, and says so. Runs of the
  // two flows may overlap; each puts back its own "loading" line when it stops.
  const run = <T>(flow: (ticket: Ticket<"pathList">) => Promise<T>) =>
    ctx.request("pathList", { binding: "repository", exclusive: false }, flow);
  const stopped = (title: string, message: string) => ctx.ops.showToast("warning", title, message);
  const importStopped = () =>
    stopped("Selection import stopped", "The repository changed before the path list was read. No files were selected.");
  const dependenciesStopped = () =>
    stopped(
      "Dependency resolution stopped",
      "The repository changed before local dependencies were resolved. No files were added.",
    );

  return {
    async importSelectionList() {
      const { activeRepository, fileTree } = ctx.state().repository;
      if (!activeRepository || !fileTree) {
        setStatus("error", "Select and scan a repository before importing a path list.");
        return;
      }
      await run(async (ticket) => {
        ticket.mark("pathList", { pathListStatus: statusLine("loading", "Waiting for path list file selection.") });
        let answer: string | string[] | null;
        try {
          answer = await ctx.client.openDialog(SELECTION_LIST_DIALOG);
        } catch (error) {
          if (!ticket.wanted()) return importStopped();
          const text = describeError(error);
          setStatus("error", `Unable to open file picker: ${text}`);
          ctx.ops.showToast("error", "Selection import failed", "Unable to open file picker.", text);
          return;
        }
        if (!ticket.wanted()) return answer ? importStopped() : undefined;
        if (answer === null || answer === undefined) {
          setStatus("idle", "Selection list import canceled.");
          return;
        }
        const chosen = Array.isArray(answer) ? answer[0] : answer;
        if (typeof chosen !== "string" || chosen === "") {
          setStatus("error", "File picker did not return a usable path.");
          return;
        }

        try {
          const listImport = await ctx.client.readSelectionListFile(chosen);
          if (!ticket.wanted()) return importStopped();
          const { activeRepository: repository, fileIndex } = ctx.state().repository;
          if (!repository) return importStopped();
          const match = matchSelectionList(listImport, repository.rootPath, pathListIndex(fileIndex));
          const reason: SelectionReason = { kind: "selectionList" };
          ctx.ops.addPathsToSelection(new Map(match.matchedPaths.map((path) => [path, reason])));
          const summary = selectionListSummaryText(match);
          setStatus(match.matchedPaths.length > 0 ? "ready" : "error", summary);
          ctx.ops.showToast(selectionListToastType(match), "Selection list imported", summary, selectionListDetailsText(match));
        } catch (error) {
          if (!ticket.wanted()) return importStopped();
          const text = describeError(error);
          setStatus("error", text);
          ctx.ops.showToast("error", "Selection import failed", "Lanternfold could not read the selected path list.", text);
        }
      });
    },

    async addLocalDependencies() {
      const { activeRepository, fileTree, fileIndex, selectedPaths } = ctx.state().repository;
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
      await run(async (ticket) => {
        ticket.mark("pathList", {
          pathListStatus: statusLine("loading", "Resolving local dependencies from selected files."),
        });
        try {
          const resolution = await ctx.client.resolveLocalDependencies(activeRepository.rootPath, paths, 2);
          if (!ticket.wanted()) return dependenciesStopped();
          // Only files the tree on screen holds (a refresh may have replaced it meanwhile).
          const tree = ctx.state().repository.fileIndex;
          ctx.ops.addPathsToSelection(
            new Map(
              resolution.addedFiles
                .filter((file) => tree.fileByPath.has(file.path))
                .map((file): [string, SelectionReason] => [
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
          if (!ticket.wanted()) return dependenciesStopped();
          const text = describeError(error);
          setStatus("error", text);
          ctx.ops.showToast(
            "error",
            "Dependency resolution failed",
            "Lanternfold could not resolve local dependencies for the current selection.",
            text,
          );
        }
      });
    },
  };
}
