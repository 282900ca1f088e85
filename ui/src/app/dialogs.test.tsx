// The five dialogs by keyboard, the way a user without a mouse meets them: each opens from the
// control that has the focus, keeps Tab and Shift+Tab inside, closes on Escape and gives the focus
// back to that control.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { CommandArgs } from "../backend/client";
import type { SecretFinding } from "../backend/types";
import { CLEAN_GIT, giveElementsASize, reopenedRepositoryAnswers, scanOf } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

const ROOT = "/srv/repo";

const FINDING: SecretFinding = {
  file: `${ROOT}/src/a.ts`,
  relativePath: "src/a.ts",
  lineNumber: 2,
  detectorId: "github-token",
  severity: "critical",
  redactedPreview: "ghp_****",
  recommendation: "Revoke the token.",
};

beforeAll(() => giveElementsASize());

// A repository open with one file chosen and the scanner on, so Copy opens the preflight and the
// scan finds something.
async function openWorkbench() {
  const app = renderApp({
    ...reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["src/a.ts"]), CLEAN_GIT, { secretScannerStrictness: "balanced" }),
    load_feedback_logs: [],
    generate_context_bundle: (args: CommandArgs<"generate_context_bundle">) => ({
      content: "bundle",
      fileCount: args.paths.length,
      estimatedTokens: 10,
      outputSizeBytes: 6,
      includedFiles: [],
    }),
    scan_context_bundle_for_secrets: { allowed: false, findings: [FINDING] },
  });
  await screen.findByText("Saved repository restored");
  await userEvent.click(screen.getByRole("button", { name: "Expand directory" }));
  await userEvent.click(screen.getByRole("checkbox", { name: "Select src/a.ts" }));
  return app;
}

const topbarButton = (name: string) => within(screen.getByRole("banner")).getByRole("button", { name });

// The kinds of control the five dialogs hold.
const CONTROL_ROLES = ["button", "checkbox", "combobox", "spinbutton", "textbox"] as const;

// What Tab can reach inside a dialog: its enabled controls, in document order.
function controls(dialog: HTMLElement): HTMLElement[] {
  return CONTROL_ROLES.flatMap((role) => within(dialog).queryAllByRole(role))
    .filter((element) => !element.matches(":disabled"))
    .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

async function pressEnterOn(opener: HTMLElement) {
  act(() => opener.focus());
  await userEvent.keyboard("{Enter}");
}

interface DialogCase {
  name: string;
  opener: string;
  // The element that has the focus once the dialog is open.
  firstFocus: (dialog: HTMLElement) => HTMLElement;
  // From the opener pressed to the dialog on screen.
  reach?: () => Promise<void>;
}

const CASES: DialogCase[] = [
  {
    name: "Lanternfold Preferences",
    opener: "Settings",
    firstFocus: (dialog) => within(dialog).getAllByRole("button", { name: "Close" })[0],
  },
  {
    name: "Product Feedback",
    opener: "Help",
    firstFocus: (dialog) => within(dialog).getByRole("button", { name: "Close" }),
  },
  {
    name: "Command palette",
    opener: "Cmd+K",
    firstFocus: (dialog) => within(dialog).getByPlaceholderText("Search actions"),
  },
  {
    name: "Copy context bundle",
    opener: "Copy All Selected",
    // The backdrop is the dialog; the box inside it, which holds the title, takes the focus.
    firstFocus: (dialog) => {
      const box = document.activeElement as HTMLElement;
      expect(box).not.toBe(dialog);
      expect(dialog).toContainElement(box);
      expect(box).toContainElement(within(dialog).getByRole("heading", { name: "Copy context bundle" }));
      return box;
    },
  },
  {
    name: "Secrets or sensitive files detected",
    opener: "Copy All Selected",
    firstFocus: (dialog) => within(dialog).getAllByRole("button", { name: "Cancel" })[0],
    // Continue is the preflight's last control: Shift+Tab from its box goes round to it.
    reach: async () => {
      const preflight = screen.getByRole("dialog", { name: "Copy context bundle" });
      await userEvent.tab({ shift: true });
      expect(within(preflight).getByRole("button", { name: "Continue" })).toHaveFocus();
      await userEvent.keyboard("{Enter}");
      await screen.findByRole("dialog", { name: "Secrets or sensitive files detected" });
    },
  },
];

describe("every dialog by keyboard", () => {
  it.each(CASES)("$name: opens from its control, keeps Tab inside and gives the focus back", async (dialogCase) => {
    await openWorkbench();
    const opener = topbarButton(dialogCase.opener);
    await pressEnterOn(opener);
    await dialogCase.reach?.();
    const dialog = await screen.findByRole("dialog", { name: dialogCase.name });
    expect(dialogCase.firstFocus(dialog)).toHaveFocus();

    // Once round every control, and past the last one back to the first.
    const stops = controls(dialog);
    expect(stops.length).toBeGreaterThan(1);
    act(() => stops[0].focus());
    for (let index = 1; index <= stops.length; index += 1) {
      await userEvent.tab();
      expect(document.activeElement).toBe(stops[index % stops.length]);
    }
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(stops[stops.length - 1]);

    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(opener).toHaveFocus());
  });

  it("a dialog opened from the palette gives the focus back to the palette's opener", async () => {
    await openWorkbench();
    const opener = topbarButton("Cmd+K");
    await pressEnterOn(opener);
    await userEvent.keyboard("Open Settings{Enter}");
    const settings = await screen.findByRole("dialog", { name: "Lanternfold Preferences" });
    expect(within(settings).getAllByRole("button", { name: "Close" })[0]).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });
});
