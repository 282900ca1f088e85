// Prompt history's operations: search, select, restore an entry into the workbench, delete one
// entry or all of them. Failures show in the panel's status line only.
import type { AreaContext } from "../../app/flowContext";
import type { PromptHistoryEntry, PromptHistoryEntryInput } from "../../backend/types";
import { REPOSITORY_OPEN } from "../../app/requests";
import { statusLine } from "../../app/state";
import { describeHistoryError, describeHistoryStoreError, describeRepositoryError } from "../../lib/errorText";
import { historyRestoredStatus } from "../../lib/historySearch";
import { knownTemplateId } from "../../lib/templates";

export interface HistoryOps {
  setHistorySearch(query: string): void;
  selectHistoryEntry(id: string): void;
  restoreHistoryEntry(id: string): Promise<void>;
  deleteHistoryEntry(id: string): Promise<void>;
  clearHistory(): Promise<void>;
  // A delivery's record: the backend answers the whole list, the new entry first, and it is selected.
  recordPromptHistoryEntry(input: PromptHistoryEntryInput): Promise<void>;
  // The list as start-up reads it; the first entry is selected unless one already is.
  applyLoadedHistory(entries: PromptHistoryEntry[]): void;
  setHistoryStatus(status: "loading" | "ready" | "error", message: string): void;
}

export function createHistoryOps(ctx: AreaContext<"history">): HistoryOps {
  const { client } = ctx;
  const setStatus = (status: "loading" | "ready" | "error", message: string) =>
    ctx.patch("history", { historyStatus: statusLine(status, message) });

  // Recording, deleting and clearing all answer the whole list: the answer to the latest call paints
  // and an older one is dropped (the latest list already holds its change), so an entry recorded
  // after a delete was sent stays on screen whatever order the two answer in.
  const change = (
    loading: string,
    call: () => Promise<PromptHistoryEntry[]>,
    then: (entries: PromptHistoryEntry[]) => void,
    describe: (error: unknown) => string = describeHistoryStoreError,
  ) =>
    ctx.request("historyList", {}, async (ticket) => {
      ticket.mark("history", { historyStatus: statusLine("loading", loading) });
      let entries: PromptHistoryEntry[];
      try {
        entries = await call();
      } catch (error) {
        if (ticket.wanted()) setStatus("error", describe(error));
        return;
      }
      if (!ticket.wanted()) return;
      ctx.patch("history", { historyEntries: entries });
      then(entries);
    });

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
      // A restore opens the entry's repository: the later of two openings wins, and a refresh
      // already under way runs on until this one starts its own load.
      await ctx.request(REPOSITORY_OPEN, {}, async (ticket) => {
        ticket.mark("history", { historyStatus: statusLine("loading", `Restoring ${entry.repoName} history snapshot.`) });
        try {
          await client.setSelectedRepository(entry.repoRoot);
        } catch (error) {
          if (ticket.wanted()) setStatus("error", describeHistoryError(error));
          return;
        }
        if (!ticket.wanted()) return;
        const outcome = await ctx.ops.loadRepository(
          entry.repoRoot,
          "Restoring prompt history repository",
          `History restored: ${entry.repoName}`,
          { restoreRelativePaths: entry.selectedRelativePaths },
        );
        if (outcome.status === "superseded") return ticket.giveWay();
        if (outcome.status === "failed") {
          ctx.ops.resetRepositoryState(describeRepositoryError(outcome.error), "error");
          setStatus("error", describeHistoryError(outcome.error));
          return;
        }
        applyEntry(entry);
        ctx.patch("history", { selectedHistoryId: entry.id });
        ctx.ops.setDetailTab("history");
        const restored = historyRestoredStatus(outcome.missing.length);
        setStatus(restored.status, restored.message);
      });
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

    recordPromptHistoryEntry: (input) =>
      change(
        "Saving local prompt history snapshot.",
        () => client.createPromptHistoryEntry(input),
        (entries) => {
          ctx.patch("history", { selectedHistoryId: entries[0]?.id ?? "" });
          setStatus("ready", "Saved prompt history snapshot locally without file contents.");
        },
        describeHistoryError,
      ),

    applyLoadedHistory(entries) {
      ctx.patch("history", (current) => ({
        historyEntries: entries,
        selectedHistoryId: current.selectedHistoryId !== "" ? current.selectedHistoryId : (entries[0]?.id ?? ""),
      }));
    },

    setHistoryStatus: setStatus,
  };
}
