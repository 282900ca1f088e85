import { describe, expect, it } from "vitest";

import { asCommandError, describeError, UNEXPECTED_ERROR_TEXT } from "./errors";

describe("asCommandError", () => {
  it("accepts only objects whose code and message are both strings", () => {
    expect(asCommandError({ code: "pathMissing", message: "gone", extra: 1 })).toEqual({
      code: "pathMissing",
      message: "gone",
    });
    expect(asCommandError({ code: "pathMissing", message: 5 })).toBeNull();
    expect(asCommandError({ code: 1, message: "x" })).toBeNull();
    expect(asCommandError(null)).toBeNull();
    expect(asCommandError("Command nope not found")).toBeNull();
  });
});

describe("describeError", () => {
  it("shows the backend message, a thrown error's message, or the generic text", () => {
    expect(describeError({ code: "ioError", message: "Unable to read: boom" })).toBe("Unable to read: boom");
    expect(describeError(new Error("script fault"))).toBe("script fault");
    expect(describeError("invalid args `path` for command `x`: missing")).toBe(UNEXPECTED_ERROR_TEXT);
    expect(describeError({ code: "x", message: 3 })).toBe(UNEXPECTED_ERROR_TEXT);
    expect(describeError(undefined)).toBe(UNEXPECTED_ERROR_TEXT);
  });
});
