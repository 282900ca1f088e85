// Prompt history's operations: search, select, restore an entry into the workbench, delete one
// entry or all of them. Failures show in the panel's status line only.
import type { FlowContext } from "../../app/flowContext";
import type { PromptHistoryEntry } from "../../app/backend/types";
import { statusLine } from "../../app/state";
import { describeHistoryError, describeHistoryStoreError, describeRepositoryError } from "../../lib/errorText";
import { historyRestoredStatus } from "../../lib/historySearch";
import { knownTemplateId } from "../../lib/templates";
import { isLoadSuperseded } from "../repository/repositoryOps";

export interface HistoryOps {
  setHistorySearch(query: string): void;
  selectHistoryEntry(id: string): void;
  restoreHistoryEntry(id: string): Promise<void>;
  deleteHistoryEntry(id: string): Promise<void>;
  clearHistory(): Promise<void>;
}

export function createHistoryOps(ctx: FlowContext): HistoryOps {
  const { client } = ctx;
  const setStatus = (status: "loading" | "ready" | "error", message: string) =>
    ctx.patch("history", { historyStatus: statusLine(status, message) });

  // Delete and clear answer the whole list; an answer older than one already shown is dropped.
  let issued = 0;
  let shown = 0;
  async function change(
    loading: string,
    call: () => Promise<PromptHistoryEntry[]>,
    then: (entries: PromptHistoryEntry[]) => void,
  ) {
    const request = ++issued;
    setStatus("loading", loading);
    let entries: PromptHistoryEntry[];
    try {
      entries = await call();
    } catch (error) {
      if (request >= shown) setStatus("error", describeHistoryStoreError(error));
      return;
    }
    if (request < shown) return;
    shown = request;
    ctx.patch("history", { historyEntries: entries });
    then(entries);
  }

  // What the entry brings back besides the repository and the selection. Applied only once its
  // repository has loaded, so that a restore that fails leaves what the user had typed.
  function applyEntry(entry: PromptHistoryEntry) {
    const templates = ctx.state().templates.promptTemplates;
    ctx.ops.setOutputFormat(entry.outputFormat);
    ctx.ops.selectTemplate(knownTemplateId(templates, entry.templateId));
    ctx.ops.setUserInstructions(entry.userInstructions);
    ctx.ops.restoreGitDiffFromHistory(entry.diffMode);
  }

  return {
    setHistorySearch: (query) => ctx.patch("history", { historySearch: query }),
    selectHistoryEntry: (id) => ctx.patch("history", { selectedHistoryId: id }),

    async restoreHistoryEntry(id) {
      const entry = ctx.state().history.historyEntries.find((candidate) => candidate.id === id);
      if (!entry) return;
      // A restore that something newer replaced puts back the line it found, unless another flow
      // has written the line since.
      const before = ctx.state().history.historyStatus;
      const loading = statusLine("loading", `Restoring ${entry.repoName} history snapshot.`);
      ctx.patch("history", { historyStatus: loading });
      const giveWay = () =>
        ctx.patch("history", (current) => (current.historyStatus === loading ? { historyStatus: before } : {}));
      // A restore is the start of a repository load: a load or restore already under way gives way,
      // and this one gives way in turn to anything started while the saved path is being stored.
      const generation = ++ctx.handles.repositoryGeneration;
      let missing: string[];
      try {
        await client.setSelectedRepository(entry.repoRoot);
        if (generation !== ctx.handles.repositoryGeneration) {
          giveWay();
          return;
        }
        try {
          missing = await ctx.ops.loadRepository(
            entry.repoRoot,
            "Restoring prompt history repository",
            `History restored: ${entry.repoName}`,
            { restoreRelativePaths: entry.selectedRelativePaths },
          );
        } catch (error) {
          if (!isLoadSuperseded(error)) ctx.ops.resetRepositoryState(describeRepositoryError(error), "error");
          throw error;
        }
      } catch (error) {
        if (isLoadSuperseded(error)) {
          giveWay();
          return;
        }
        setStatus("error", describeHistoryError(error));
        return;
      }
      applyEntry(entry);
      ctx.patch("history", { selectedHistoryId: entry.id });
      ctx.ops.setDetailTab("history");
      const restored = historyRestoredStatus(missing.length);
      setStatus(restored.status, restored.message);
    },

    async deleteHistoryEntry(id) {
      await change(
        "Deleting prompt history entry.",
        () => client.deletePromptHistoryEntry(id),
        (entries) => {
          ctx.patch("history", (current) =>
            current.selectedHistoryId === id ? { selectedHistoryId: entries[0]?.id ?? "" } : {},
          );
          setStatus("ready", "Deleted prompt history entry.");
        },
      );
    },

    async clearHistory() {
      await change(
        "Clearing prompt history.",
        () => client.clearPromptHistory(),
        () => {
          ctx.patch("history", { selectedHistoryId: "" });
          setStatus("ready", "Prompt history cleared.");
        },
      );
    },
  };
}
