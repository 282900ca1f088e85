import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Modal } from "./Modal";

// A page with an opener and a dialog of every kind of control: a disabled one and one inside a
// closed disclosure cannot take the focus, the disclosure's summary can.
function Page({ roleOn, withInitialFocus = true }: { roleOn?: "box" | "backdrop"; withInitialFocus?: boolean }) {
  const [open, setOpen] = useState(false);
  const first = useRef<HTMLButtonElement>(null);
  const elsewhere = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <button type="button" ref={elsewhere}>
        Elsewhere
      </button>
      {open && (
        <Modal
          titleId="test-title"
          className="test-modal"
          roleOn={roleOn}
          initialFocus={withInitialFocus ? first : undefined}
          onClose={() => setOpen(false)}
        >
          <h2 id="test-title">Test dialog</h2>
          <button type="button" ref={first}>
            First
          </button>
          <button type="button" disabled>
            Disabled
          </button>
          <details>
            <summary>More</summary>
            <button type="button">Hidden</button>
          </details>
          <input aria-label="Name" />
          <button
            type="button"
            onClick={() => {
              setOpen(false);
              elsewhere.current?.focus();
            }}
          >
            Go elsewhere
          </button>
          <button type="button" onClick={() => setOpen(false)}>
            Last
          </button>
        </Modal>
      )}
    </>
  );
}

async function openDialog() {
  await userEvent.click(screen.getByRole("button", { name: "Open" }));
  return screen.getByRole("dialog", { name: "Test dialog" });
}

// The backdrop around the box (when the box is the dialog, the backdrop is mere presentation).
const backdrop = () => screen.getByRole("presentation");

const focusedName = () => (document.activeElement as HTMLElement | null)?.textContent || document.activeElement?.getAttribute("aria-label");

afterEach(() => vi.restoreAllMocks());

describe("Modal", () => {
  it("is named by its title, focuses the given control and keeps Tab and Shift+Tab inside", async () => {
    render(<Page />);
    const dialog = await openDialog();
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveClass("test-modal");
    expect(backdrop()).toHaveClass("modal-backdrop");
    expect(backdrop()).toContainElement(dialog);
    expect(screen.getByRole("button", { name: "First" })).toHaveFocus();

    const forward: string[] = [];
    for (let press = 0; press < 5; press += 1) {
      await userEvent.tab();
      forward.push(focusedName() ?? "");
    }
    expect(forward).toEqual(["More", "Name", "Go elsewhere", "Last", "First"]);

    await userEvent.tab({ shift: true });
    expect(focusedName()).toBe("Last");
    await userEvent.tab();
    expect(focusedName()).toBe("First");
  });

  it("takes Tab from the box itself, or from a part that is no stop, to the next stop", async () => {
    render(<Page withInitialFocus={false} />);
    const dialog = await openDialog();
    expect(dialog).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(focusedName()).toBe("Last");

    const heading = screen.getByRole("heading", { name: "Test dialog" });
    heading.tabIndex = -1;
    act(() => heading.focus());
    await userEvent.tab();
    expect(focusedName()).toBe("First");
    act(() => heading.focus());
    await userEvent.tab({ shift: true });
    expect(focusedName()).toBe("Last");
  });

  it("closes on Escape without the window's own keys hearing it, and gives the focus back to the opener", async () => {
    const windowKeys = vi.fn();
    window.addEventListener("keydown", windowKeys);
    try {
      render(<Page />);
      await openDialog();
      await userEvent.tab();
      await userEvent.keyboard("{Escape}");
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(screen.getByRole("button", { name: "Open" })).toHaveFocus();
      expect(windowKeys.mock.calls.filter(([event]) => event.key === "Escape")).toHaveLength(0);
    } finally {
      window.removeEventListener("keydown", windowKeys);
    }
  });

  it("gives the focus back after a close by its own button, but not when the action moved it on", async () => {
    render(<Page />);
    await openDialog();
    await userEvent.click(screen.getByRole("button", { name: "Last" }));
    expect(screen.getByRole("button", { name: "Open" })).toHaveFocus();

    await openDialog();
    await userEvent.click(screen.getByRole("button", { name: "Go elsewhere" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Elsewhere" })).toHaveFocus();
  });

  it("keeps the focus inside when the backdrop around the box is pressed", async () => {
    render(<Page />);
    await openDialog();
    await userEvent.click(backdrop());
    expect(screen.getByRole("button", { name: "First" })).toHaveFocus();
  });

  it("can make the backdrop the dialog, the box then taking the first focus", async () => {
    render(<Page roleOn="backdrop" withInitialFocus={false} />);
    const dialog = await openDialog();
    expect(dialog).toHaveClass("modal-backdrop");
    expect(dialog).toHaveAttribute("aria-labelledby", "test-title");
    // The box: it has the given class and holds the title.
    const box = document.activeElement as HTMLElement;
    expect(box).not.toBe(dialog);
    expect(box).toHaveClass("test-modal");
    expect(box).toContainElement(screen.getByRole("heading", { name: "Test dialog" }));
    await userEvent.tab({ shift: true });
    expect(focusedName()).toBe("Last");
  });
});

// One dialog closing as the next opens, and a dialog opened while its starter was disabled.
function Chain() {
  const [dialog, setDialog] = useState<"first" | "second" | null>(null);
  const [busy, setBusy] = useState(false);
  return (
    <>
      <button type="button" disabled={busy} onClick={() => setDialog("first")}>
        Start
      </button>
      {dialog === "first" && (
        <Modal titleId="first-title" className="first" onClose={() => setDialog(null)}>
          <h2 id="first-title">First dialog</h2>
          <button type="button" onClick={() => setDialog("second")}>
            Next now
          </button>
          <button
            type="button"
            onClick={() => {
              setDialog(null);
              setBusy(true);
              void Promise.resolve().then(() => setDialog("second"));
            }}
          >
            Next later
          </button>
        </Modal>
      )}
      {dialog === "second" && (
        <Modal
          titleId="second-title"
          className="second"
          onClose={() => {
            setDialog(null);
            setBusy(false);
          }}
        >
          <h2 id="second-title">Second dialog</h2>
          <button type="button">Inside</button>
        </Modal>
      )}
    </>
  );
}

describe("Modal after Modal", () => {
  it.each(["Next now", "Next later"])(
    "the second dialog gives the focus back to the first one's opener (%s)",
    async (next) => {
      render(<Chain />);
      await userEvent.click(screen.getByRole("button", { name: "Start" }));
      await userEvent.click(screen.getByRole("button", { name: next }));
      const second = await screen.findByRole("dialog", { name: "Second dialog" });
      expect(second).toHaveFocus();
      await userEvent.keyboard("{Escape}");
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(screen.getByRole("button", { name: "Start" })).toHaveFocus();
    },
  );
});
