// The search area's bulk actions over the selection's state: what "Select visible" and "Deselect
// visible" leave of paths the tree does not hold (the screen lists only the tree's files).
import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import { giveElementsASize, scanOf } from "../../test/fixtures";
import { savedRepositoryAnswers, waitForScan } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/search";
const FILES = ["src/main.rs", "docs/guide.md", "README.md"];

beforeAll(() => giveElementsASize());

describe("select and deselect visible without a search", () => {
  it("act on the whole tree and leave paths that are not its files, with their reasons", async () => {
    const { ctx } = renderApp(savedRepositoryAnswers(ROOT, { [ROOT]: scanOf(ROOT, FILES) }));
    await waitForScan(FILES.length);
    // No screen path chooses a file the tree does not hold; a selection restored elsewhere can.
    act(() =>
      ctx.patch("repository", (repository) => ({
        selectedPaths: new Set([...repository.selectedPaths, `${ROOT}/gone.ts`]),
        selectionReasons: new Map([[`${ROOT}/gone.ts`, { kind: "selectionList" }]]),
      })),
    );
    await userEvent.click(screen.getByRole("button", { name: "Select visible" }));
    expect(ctx.state().repository.selectedPaths.size).toBe(FILES.length + 1);
    expect(ctx.state().repository.selectionReasons.get(`${ROOT}/README.md`)).toEqual({ kind: "manual" });
    await userEvent.click(screen.getByRole("button", { name: "Deselect visible" }));
    expect([...ctx.state().repository.selectedPaths]).toEqual([`${ROOT}/gone.ts`]);
    expect(ctx.state().repository.selectionReasons.get(`${ROOT}/gone.ts`)).toEqual({ kind: "selectionList" });
  });
});
