import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import type { FeedbackLogEntry } from "../../backend/types";
import { DEFAULT_SETTINGS, reopenedRepositoryAnswers, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/secret-client";

function entry(index: number, overrides: Partial<FeedbackLogEntry> = {}): FeedbackLogEntry {
  return {
    id: `log-${index}`,
    createdAt: "not a time",
    severity: "error",
    title: `Failure ${index}`,
    message: `Message ${index}`,
    details: null,
    ...overrides,
  };
}

const REPORT = { content: "# Lanternfold feedback\n\nArea: Updates\n", includedLogsCount: 2 };

const withRepository = reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts"]));

async function openFeedback(answers = {}, ready = "Select a repository to begin.") {
  const rendered = renderApp({
    load_feedback_logs: [],
    build_feedback_report: REPORT,
    "plugin:clipboard-manager|write_text": null,
    ...answers,
  });
  await screen.findAllByText(ready);
  await userEvent.click(screen.getByRole("button", { name: "Help" }));
  const dialog = await screen.findByRole("dialog", { name: "Product Feedback" });
  return { ...rendered, dialog };
}

const button = (dialog: HTMLElement, name: string) => within(dialog).getByRole("button", { name });

describe("the error log", () => {
  it("Help opens the dialog with Close focused and loads the log", async () => {
    const logs = [entry(1, { details: "<img src=x> stack" }), entry(2, { createdAt: "2024-05-01T10:00:00Z" })];
    const { dialog, backend } = await openFeedback({ load_feedback_logs: logs });
    expect(button(dialog, "Close")).toHaveFocus();
    expect(await within(dialog).findByText("Loaded 2 sanitized app errors.")).toHaveClass("ready");
    const rows = dialog.querySelectorAll(".feedback-log-entry");
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveTextContent("error · not a time");
    expect(rows[1]).toHaveTextContent(`error · ${new Date("2024-05-01T10:00:00Z").toLocaleString()}`);
    expect(rows[0].querySelector("pre")!.textContent).toBe("<img src=x> stack");
    expect(rows[0].querySelector("img")).toBeNull();
    expect(rows[1].querySelector("details")).toBeNull();
    expect(backend.argsOf("load_feedback_logs")).toHaveLength(1);
  });

  it("an empty log shows its empty state and Clear Logs is disabled", async () => {
    const { dialog } = await openFeedback();
    expect(await within(dialog).findByText("No recent app errors recorded.")).toBeInTheDocument();
    expect(within(dialog).getByText("No recorded app errors")).toBeInTheDocument();
    expect(button(dialog, "Clear Logs")).toBeDisabled();
  });

  it("shows at most 20 of the loaded entries; the count is of all", async () => {
    const logs = Array.from({ length: 100 }, (_, index) => entry(index));
    const { dialog } = await openFeedback({ load_feedback_logs: logs });
    await within(dialog).findByText("Loaded 100 sanitized app errors.");
    expect(dialog.querySelectorAll(".feedback-log-entry")).toHaveLength(20);
    expect(dialog.querySelector(".feedback-log-panel .count")).toHaveTextContent("100");
  });

  it("a log that cannot be read shows in the status line only", async () => {
    const { dialog, ctx, backend } = await openFeedback();
    backend.fail("load_feedback_logs", { code: "feedbackLogReadFailed", message: "io" });
    await userEvent.click(button(dialog, "Refresh Logs"));
    expect(await within(dialog).findByText("Unable to read local feedback logs.")).toHaveClass("error");
    expect(ctx.state().shell.toasts).toEqual([]);
  });

  it("refresh replaces the list; an older answer never overwrites a newer one", async () => {
    const { dialog, backend } = await openFeedback();
    await within(dialog).findByText("No recent app errors recorded.");
    backend.defer("load_feedback_logs");
    await userEvent.click(button(dialog, "Refresh Logs"));
    await userEvent.click(button(dialog, "Refresh Logs"));
    const [older, newer] = backend.pending("load_feedback_logs");
    await act(async () => newer.resolve([entry(1), entry(2)]));
    await act(async () => older.resolve([entry(9)]));
    expect(dialog.querySelectorAll(".feedback-log-entry")).toHaveLength(2);
    expect(within(dialog).getByText("Loaded 2 sanitized app errors.")).toBeInTheDocument();
  });

  it("Clear Logs empties the list and the last report", async () => {
    const { dialog, backend } = await openFeedback({ load_feedback_logs: [entry(1)], clear_feedback_logs: [] });
    await within(dialog).findByText("Loaded 1 sanitized app errors.");
    await userEvent.click(button(dialog, "Copy Sanitized Report"));
    await within(dialog).findByText("Last copied report");
    await userEvent.click(button(dialog, "Clear Logs"));
    expect(await within(dialog).findByText("Local feedback logs cleared.")).toBeInTheDocument();
    expect(within(dialog).queryByText("Last copied report")).toBeNull();
    expect(within(dialog).getByText("No recorded app errors")).toBeInTheDocument();
    expect(screen.getByText("Local app error logs were cleared.")).toBeInTheDocument();
    expect(backend.argsOf("clear_feedback_logs")).toHaveLength(1);
  });

  it("a failing clear keeps the list, says why and records the notice", async () => {
    const { dialog, backend } = await openFeedback({ load_feedback_logs: [entry(1)] });
    await within(dialog).findByText("Loaded 1 sanitized app errors.");
    backend.fail("clear_feedback_logs", { code: "feedbackLogPermissionDenied", message: "denied" });
    await userEvent.click(button(dialog, "Clear Logs"));
    const text = "Lanternfold does not have permission to update local feedback logs.";
    expect(await within(dialog).findByText(text)).toHaveClass("error");
    expect(dialog.querySelectorAll(".feedback-log-entry")).toHaveLength(1);
    expect(backend.argsOf("record_feedback_log").at(-1)).toEqual({
      input: {
        severity: "error",
        title: "Clear logs failed",
        message: "Lanternfold could not clear local feedback logs.",
        details: text,
        repoRoot: null,
      },
    });
  });
});

describe("the report", () => {
  it("is built from the form, copied, then shown with its size", async () => {
    const { dialog, backend } = await openFeedback();
    await userEvent.selectOptions(within(dialog).getByLabelText("Feature area"), "Updates");
    await userEvent.type(within(dialog).getByLabelText("What happened?"), "Check hangs");
    await userEvent.click(button(dialog, "Copy Sanitized Report"));
    expect(
      await within(dialog).findByText("Sanitized report copied to clipboard. Included 2 sanitized log entries."),
    ).toHaveClass("ready");
    expect(backend.argsOf("build_feedback_report")).toEqual([
      {
        input: {
          featureArea: "Updates",
          description: "Check hangs",
          includeSystemMetadata: true,
          includeRecentLogs: true,
          includeRepoPath: false,
          repoPath: null,
        },
      },
    ]);
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: REPORT.content }]);
    const preview = dialog.querySelector(".feedback-report-preview")!;
    expect(preview.querySelector("pre")!.textContent).toBe(REPORT.content);
    expect(preview.querySelector(".count")).toHaveTextContent(`${REPORT.content.length} B`);
    expect(screen.getByText("The sanitized support report is on your clipboard.")).toBeInTheDocument();
  });

  it("sends the open repository's root; the switch decides whether the backend includes it", async () => {
    const { dialog, backend } = await openFeedback(
      { ...withRepository, build_feedback_report: { content: "report", includedLogsCount: 0 } },
      "Saved repository restored",
    );
    const pathSwitch = within(dialog).getByLabelText("Include selected repo path (explicit opt-in)");
    expect(pathSwitch).toBeEnabled();
    await userEvent.click(within(dialog).getByLabelText("Include recent sanitized app errors"));
    await userEvent.click(button(dialog, "Copy Sanitized Report"));
    expect(await within(dialog).findByText("Sanitized report copied to clipboard.")).toBeInTheDocument();
    expect(backend.argsOf("build_feedback_report")[0].input).toMatchObject({
      includeRecentLogs: false,
      includeRepoPath: false,
      repoPath: ROOT,
    });
  });

  it("a report that cannot be copied leaves the last preview as it was", async () => {
    const { dialog, backend } = await openFeedback();
    await userEvent.click(button(dialog, "Copy Sanitized Report"));
    await within(dialog).findByText("Last copied report");
    backend.answer("build_feedback_report", { content: "newer report", includedLogsCount: 0 });
    backend.fail("plugin:clipboard-manager|write_text", "clipboard refused");
    await userEvent.click(button(dialog, "Copy Sanitized Report"));
    expect(await within(dialog).findByText("Unexpected local app error.")).toHaveClass("error");
    expect(dialog.querySelector(".feedback-report-preview pre")!.textContent).toBe(REPORT.content);
    expect(screen.getByText("Feedback report failed")).toBeInTheDocument();
    expect(backend.argsOf("record_feedback_log").at(-1)?.input.title).toBe("Feedback report failed");
  });

  it("the repo path switch is disabled without a repository and keeps its value", async () => {
    const { dialog, ctx } = await openFeedback(
      { ...withRepository, clear_repository: DEFAULT_SETTINGS },
      "Saved repository restored",
    );
    await userEvent.click(within(dialog).getByLabelText("Include selected repo path (explicit opt-in)"));
    await act(() => ctx.ops.clearRepository());
    const pathSwitch = within(dialog).getByLabelText("Include selected repo path (no repo selected)");
    expect(pathSwitch).toBeDisabled();
    expect(pathSwitch).toBeChecked();
  });

  it("reopening keeps the area, the description and the switches, and reloads the log", async () => {
    const { dialog, backend } = await openFeedback();
    await userEvent.selectOptions(within(dialog).getByLabelText("Feature area"), "Secret scanner");
    await userEvent.type(within(dialog).getByLabelText("What happened?"), "Missed a key");
    await userEvent.click(within(dialog).getByLabelText("Include app version, macOS version, and architecture"));
    await userEvent.click(button(dialog, "Close"));
    expect(screen.queryByRole("dialog")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Help" }));
    const reopened = await screen.findByRole("dialog", { name: "Product Feedback" });
    expect(within(reopened).getByLabelText("Feature area")).toHaveValue("Secret scanner");
    expect(within(reopened).getByLabelText("What happened?")).toHaveValue("Missed a key");
    expect(within(reopened).getByLabelText("Include app version, macOS version, and architecture")).not.toBeChecked();
    await waitFor(() => expect(backend.argsOf("load_feedback_logs")).toHaveLength(2));
  });
});

describe("contact actions", () => {
  it.each([
    ["Open Support Email", "open_support_email", "Opened the support email draft in your default mail app."],
    ["Open GitHub Issues", "open_feedback_issues_url", "Opened the feedback URL in your default browser."],
  ] as const)("%s asks the system to open it", async (name, command, text) => {
    const { dialog, backend } = await openFeedback({ [command]: null });
    await userEvent.click(button(dialog, name));
    expect(await within(dialog).findByText(text)).toHaveClass("ready");
    expect(backend.argsOf(command)).toEqual([{}]);
  });

  it.each([
    ["Open Support Email", "open_support_email", "Support email failed"],
    ["Open GitHub Issues", "open_feedback_issues_url", "Feedback URL failed"],
  ] as const)("%s failing is reported and recorded", async (name, command, title) => {
    const { dialog, backend } = await openFeedback();
    backend.fail(command, { code: "feedbackOpenFailed", message: "exit status: 1" });
    await userEvent.click(button(dialog, name));
    expect(await within(dialog).findByText("macOS could not open the selected feedback destination.")).toHaveClass(
      "error",
    );
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(backend.argsOf("record_feedback_log").at(-1)?.input.title).toBe(title);
  });
});
