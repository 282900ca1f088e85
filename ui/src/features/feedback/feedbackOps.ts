// The feedback dialog and the local error log: loading, clearing, the sanitised report and the
// fixed contact actions. Nothing leaves the machine except through the clipboard or the user's
// own mail app and browser.
import type { AreaContext } from "../../app/flowContext";
import type { FeedbackLogEntry } from "../../backend/types";
import { statusLine, type FeatureArea, type Status } from "../../app/state";
import { describeFeedbackError } from "../../lib/errorText";
import { feedbackLogsLoadedMessage, feedbackReportInput, reportCopiedMessage } from "../../lib/feedbackForm";

export interface FeedbackFormEdit {
  featureArea?: FeatureArea;
  description?: string;
  includeSystemMetadata?: boolean;
  includeRecentLogs?: boolean;
  includeRepoPath?: boolean;
}

export interface FeedbackOps {
  // Opens the dialog and reloads the log.
  openFeedbackDialog(): Promise<void>;
  closeFeedbackDialog(): void;
  editFeedbackForm(edit: FeedbackFormEdit): void;
  refreshFeedbackLogs(): Promise<void>;
  clearFeedbackLogs(): Promise<void>;
  copyFeedbackReport(): Promise<void>;
  openSupportEmail(): Promise<void>;
  openFeedbackIssues(): Promise<void>;
}

export function createFeedbackOps(ctx: AreaContext<"feedback">): FeedbackOps {
  const { client } = ctx;
  // Open, refresh and clear all replace the list: only the newest of them may paint.
  const LOGS = "feedbackLogs";

  const setStatus = (status: Status, message: string) =>
    ctx.patch("feedback", { feedbackStatus: statusLine(status, message) });

  const loadLogs = () =>
    ctx.request(LOGS, {}, async (ticket) => {
      let logs: FeedbackLogEntry[];
      try {
        logs = await client.loadFeedbackLogs();
      } catch (error) {
        if (ticket.wanted()) setStatus("error", describeFeedbackError(error));
        return;
      }
      if (!ticket.wanted()) return;
      ctx.patch("feedback", {
        feedbackLogs: logs,
        feedbackStatus: statusLine("ready", feedbackLogsLoadedMessage(logs.length)),
      });
    });

  // A failing action shows in the dialog's status and raises an error notice (which the log records).
  function fail(error: unknown, title: string, message: string) {
    const text = describeFeedbackError(error);
    setStatus("error", text);
    ctx.ops.showToast("error", title, message, text);
  }

  return {
    async openFeedbackDialog() {
      ctx.patch("feedback", {
        feedbackOpen: true,
        feedbackStatus: statusLine("loading", "Loading recent sanitized app errors."),
      });
      await loadLogs();
    },

    closeFeedbackDialog: () => ctx.patch("feedback", { feedbackOpen: false }),

    editFeedbackForm: (edit) => ctx.patch("feedback", edit),

    refreshFeedbackLogs: loadLogs,

    clearFeedbackLogs: () =>
      ctx.request(LOGS, {}, async (ticket) => {
        setStatus("loading", "Clearing local feedback logs.");
        let logs: FeedbackLogEntry[];
        try {
          logs = await client.clearFeedbackLogs();
        } catch (error) {
          fail(error, "Clear logs failed", "Lanternfold could not clear local feedback logs.");
          return;
        }
        // The clear happened whatever came after it; only the list waits for the newest answer.
        if (ticket.wanted()) ctx.patch("feedback", { feedbackLogs: logs });
        ctx.patch("feedback", { reportPreview: "", feedbackStatus: statusLine("ready", "Local feedback logs cleared.") });
        ctx.ops.showToast("success", "Feedback logs cleared", "Local app error logs were cleared.");
      }),

    // Two quick presses: only the newer report reaches the clipboard, so the clipboard and the preview
    // always name the same report.
    copyFeedbackReport: () =>
      ctx.request("feedbackReport", {}, async (ticket) => {
        const state = ctx.state();
        const input = feedbackReportInput(state.feedback, state.repository.activeRepository?.rootPath);
        ticket.mark("feedback", { feedbackStatus: statusLine("loading", "Building sanitized feedback report locally.") });
        try {
          const report = await client.buildFeedbackReport(input);
          if (!ticket.wanted()) return;
          await client.writeClipboardText(report.content);
          if (!ticket.wanted()) return;
          // The preview shows the report that is on the clipboard, so it changes only once the
          // clipboard holds it.
          ctx.patch("feedback", {
            reportPreview: report.content,
            feedbackStatus: statusLine("ready", reportCopiedMessage(report.includedLogsCount)),
          });
          ctx.ops.showToast("success", "Feedback report copied", "The sanitized support report is on your clipboard.");
        } catch (error) {
          if (!ticket.wanted()) return;
          fail(error, "Feedback report failed", "Lanternfold could not build or copy the sanitized report.");
        }
      }),

    async openSupportEmail() {
      try {
        await client.openSupportEmail();
      } catch (error) {
        fail(error, "Support email failed", "Lanternfold could not open the local mail action.");
        return;
      }
      setStatus("ready", "Opened the support email draft in your default mail app.");
    },

    async openFeedbackIssues() {
      try {
        await client.openFeedbackIssuesUrl();
      } catch (error) {
        fail(error, "Feedback URL failed", "Lanternfold could not open the external feedback URL.");
        return;
      }
      setStatus("ready", "Opened the feedback URL in your default browser.");
    },
  };
}
