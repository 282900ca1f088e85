import { describe, expect, it } from "vitest";
import {
  DEFAULT_FEATURE_AREA,
  errorNotificationLogInput,
  FEEDBACK_FEATURE_AREAS,
  feedbackLogMetaText,
  feedbackLogsLoadedMessage,
  feedbackReportInput,
  repoPathOptionLabel,
  reportCopiedMessage,
  reportSizeText,
  visibleFeedbackLogs,
} from "./feedbackForm";

describe("feedback dialog texts", () => {
  it("lists the thirteen areas, repository selection first and Other last", () => {
    expect(FEEDBACK_FEATURE_AREAS).toHaveLength(13);
    expect(DEFAULT_FEATURE_AREA).toBe("Repository selection");
    expect(FEEDBACK_FEATURE_AREAS.at(-1)).toBe("Other");
    expect(FEEDBACK_FEATURE_AREAS).toContain("Context bundle copy/export");
  });

  it.each([
    [true, "Include selected repo path (explicit opt-in)"],
    [false, "Include selected repo path (no repo selected)"],
  ])("repo path switch with a repository %s", (hasRepository, expected) => {
    expect(repoPathOptionLabel(hasRepository)).toBe(expected);
  });

  it.each([
    [0, "No recent app errors recorded."],
    [1, "Loaded 1 sanitized app errors."],
    [1500, "Loaded 1,500 sanitized app errors."],
  ])("loaded %d entries", (count, expected) => {
    expect(feedbackLogsLoadedMessage(count)).toBe(expected);
  });

  it.each([
    [0, "Sanitized report copied to clipboard."],
    [3, "Sanitized report copied to clipboard. Included 3 sanitized log entries."],
  ])("report with %d log entries", (count, expected) => {
    expect(reportCopiedMessage(count)).toBe(expected);
  });

  it("shows at most 20 entries, times as history times, sizes in UTF-16 units", () => {
    expect(visibleFeedbackLogs(Array.from({ length: 100 }, (_, i) => i))).toHaveLength(20);
    expect(feedbackLogMetaText({ severity: "error", createdAt: "not a date" })).toBe("error · not a date");
    expect(reportSizeText("é".repeat(1536))).toBe("1.5 KB");
  });
});

describe("records sent", () => {
  it("an error notification without details or repository logs nulls", () => {
    expect(errorNotificationLogInput({ title: "Copy failed", message: "No clipboard." }, null)).toEqual({
      severity: "error",
      title: "Copy failed",
      message: "No clipboard.",
      details: null,
      repoRoot: null,
    });
    expect(errorNotificationLogInput({ title: "t", message: "m", details: "d" }, "/work/app").repoRoot).toBe("/work/app");
  });

  it("the report carries the open root whatever the switch says", () => {
    const values = {
      featureArea: "Other",
      description: "  as typed ",
      includeSystemMetadata: true,
      includeRecentLogs: false,
      includeRepoPath: false,
    };
    expect(feedbackReportInput(values, "/work/app")).toEqual({ ...values, repoPath: "/work/app" });
    expect(feedbackReportInput(values, undefined).repoPath).toBeNull();
  });
});
