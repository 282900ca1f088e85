// The feedback dialog as the user meets it: the error log, the sanitised report and the contact
// actions, over the fake backend.
import { act, getDefaultNormalizer, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import type { FeedbackLogEntry } from "../../backend/types";
import { reopenedRepositoryAnswers, scanOf } from "../../test/fixtures";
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
const statusLine = (dialog: HTMLElement) => within(dialog).getByRole("status");
const logPanel = (dialog: HTMLElement) => within(dialog).getByRole("region", { name: "Local Error Log" });
const logEntries = (dialog: HTMLElement) => within(logPanel(dialog)).queryAllByRole("article");
const reportPreview = (dialog: HTMLElement) => within(dialog).queryByRole("region", { name: "Last copied report" });
// A preformatted text exactly as written, its line breaks included.
const asWritten = { normalizer: getDefaultNormalizer({ trim: false, collapseWhitespace: false }) };

// The dialog's status line shows the text, styled by its status.
async function expectStatus(dialog: HTMLElement, text: string, status: "ready" | "error") {
  await within(dialog).findByText(text);
  expect(statusLine(dialog)).toHaveTextContent(text);
  expect(statusLine(dialog)).toHaveClass("status-message", status);
}

describe("the error log", () => {
  it("Help opens the dialog with Close focused and loads the log", async () => {
    const logs = [entry(1, { details: "<img src=x> stack" }), entry(2, { createdAt: "2024-05-01T10:00:00Z" })];
    const { dialog, backend } = await openFeedback({ load_feedback_logs: logs });
    expect(button(dialog, "Close")).toHaveFocus();
    await expectStatus(dialog, "Loaded 2 sanitized app errors.", "ready");
    const rows = logEntries(dialog);
    expect(rows).toHaveLength(2);
    expect(within(rows[0]).getByText("Failure 1")).toBeInTheDocument();
    expect(within(rows[0]).getByText("Message 1")).toBeInTheDocument();
    expect(within(rows[0]).getByText("error · not a time")).toBeInTheDocument();
    expect(within(rows[1]).getByText(`error · ${new Date("2024-05-01T10:00:00Z").toLocaleString()}`)).toBeInTheDocument();
    // Details are text, never markup, behind their disclosure.
    await userEvent.click(within(rows[0]).getByText("Details"));
    expect(within(rows[0]).getByText("<img src=x> stack", asWritten)).toBeVisible();
    expect(within(rows[0]).queryByRole("img")).toBeNull();
    expect(within(rows[1]).queryByText("Details")).toBeNull();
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
    expect(logEntries(dialog)).toHaveLength(20);
    expect(within(logPanel(dialog)).getByText("100")).toBeInTheDocument();
  });

  it("a log that cannot be read shows in the status line only", async () => {
    const { dialog, backend } = await openFeedback();
    backend.fail("load_feedback_logs", { code: "feedbackLogReadFailed", message: "io" });
    await userEvent.click(button(dialog, "Refresh Logs"));
    await expectStatus(dialog, "Unable to read local feedback logs.", "error");
    expect(screen.queryByRole("region", { name: "App notifications" })).toBeNull();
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
    expect(logEntries(dialog).map((row) => within(row).getByText(/^Failure /).textContent)).toEqual(["Failure 1", "Failure 2"]);
    expect(statusLine(dialog)).toHaveTextContent("Loaded 2 sanitized app errors.");
  });

  it("Clear Logs empties the list and the last report", async () => {
    const { dialog, backend } = await openFeedback({ load_feedback_logs: [entry(1)], clear_feedback_logs: [] });
    await within(dialog).findByText("Loaded 1 sanitized app errors.");
    await userEvent.click(button(dialog, "Copy Sanitized Report"));
    await within(dialog).findByText("Last copied report");
    await userEvent.click(button(dialog, "Clear Logs"));
    await expectStatus(dialog, "Local feedback logs cleared.", "ready");
    expect(reportPreview(dialog)).toBeNull();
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
    await expectStatus(dialog, text, "error");
    expect(logEntries(dialog)).toHaveLength(1);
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
    await expectStatus(dialog, "Sanitized report copied to clipboard. Included 2 sanitized log entries.", "ready");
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
    const preview = reportPreview(dialog)!;
    expect(within(preview).getByText(REPORT.content, asWritten)).toBeInTheDocument();
    expect(within(preview).getByText(`${REPORT.content.length} B`)).toBeInTheDocument();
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
    await expectStatus(dialog, "Unexpected local app error.", "error");
    expect(within(reportPreview(dialog)!).getByText(REPORT.content, asWritten)).toBeInTheDocument();
    expect(within(reportPreview(dialog)!).queryByText("newer report")).toBeNull();
    expect(screen.getByText("Feedback report failed")).toBeInTheDocument();
    expect(backend.argsOf("record_feedback_log").at(-1)?.input.title).toBe("Feedback report failed");
  });

  it("the repo path switch is disabled without a repository and keeps its value", async () => {
    const rendered = renderApp({ ...withRepository, load_feedback_logs: [] });
    await screen.findAllByText("Saved repository restored");
    // A refresh is on its way when the dialog opens; it fails while the dialog is open and the
    // repository goes.
    rendered.backend.defer("refresh_repository");
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await userEvent.click(screen.getByRole("button", { name: "Help" }));
    const dialog = await screen.findByRole("dialog", { name: "Product Feedback" });
    await userEvent.click(within(dialog).getByLabelText("Include selected repo path (explicit opt-in)"));
    const [refresh] = rendered.backend.pending("refresh_repository");
    await act(async () => refresh.reject({ code: "pathMissing", message: "gone" }));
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
    await expectStatus(dialog, text, "ready");
    expect(backend.argsOf(command)).toEqual([{}]);
  });

  it.each([
    ["Open Support Email", "open_support_email", "Support email failed"],
    ["Open GitHub Issues", "open_feedback_issues_url", "Feedback URL failed"],
  ] as const)("%s failing is reported and recorded", async (name, command, title) => {
    const { dialog, backend } = await openFeedback();
    backend.fail(command, { code: "feedbackOpenFailed", message: "exit status: 1" });
    await userEvent.click(button(dialog, name));
    await expectStatus(dialog, "macOS could not open the selected feedback destination.", "error");
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(backend.argsOf("record_feedback_log").at(-1)?.input.title).toBe(title);
  });
});
