// The one dialog shell every dialog of the page uses: the backdrop over the window, the box named
// by its title, the first focus, Tab and Shift+Tab kept inside the box, Escape, and the focus given
// back on close to the control the user was on when the dialog opened.
import { useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from "react";

export interface ModalProps {
  // The id of the element whose text names the dialog (usually its heading).
  titleId: string;
  // Escape calls it; the owner hides the dialog.
  onClose: () => void;
  // The box's class; the backdrop is always `modal-backdrop`.
  className: string;
  // Extra classes for the backdrop (the palette's sits near the top of the window).
  backdropClassName?: string;
  // The control focused when the dialog opens; the box itself when none is given.
  initialFocus?: RefObject<HTMLElement | null>;
  // Which element is the dialog: the box (the usual case), or the backdrop that holds it.
  roleOn?: "box" | "backdrop";
  children: ReactNode;
}

// What can take the focus by Tab. Each candidate is then checked for being enabled and shown.
const TAB_STOP_CANDIDATES =
  "a[href], button, input:not([type='hidden']), select, textarea, summary, iframe, [tabindex], [contenteditable='true']";

// The focus Tab moves is drawn as keyboard focus: the page moves it itself, and a moved focus
// would otherwise inherit the webview's guess (no ring after a click anywhere before).
const KEYBOARD_FOCUS: FocusOptions & { focusVisible: boolean } = { focusVisible: true };

const openBoxes = new Set<HTMLElement>();

// The last element outside every dialog that had the focus. A dialog that opens while nothing has
// the focus gives the focus back there: the secret review opens after the preflight's Continue has
// gone and while Copy, which started both, is disabled by the delivery.
let lastFocusOutside: HTMLElement | null = null;
if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (!(target instanceof HTMLElement)) return;
      for (const box of openBoxes) if (box.parentElement?.contains(target)) return;
      lastFocusOutside = target;
    },
    true,
  );
}

function focusedElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

function isTabStop(element: HTMLElement): boolean {
  if (element.tabIndex < 0 || element.matches(":disabled") || element.closest("[hidden], [inert]")) return false;
  // Inside a closed disclosure only its summary is shown.
  const details = element.closest("details");
  if (details && !details.open) return element.tagName === "SUMMARY" && element.parentElement === details;
  return true;
}

function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TAB_STOP_CANDIDATES)].filter(isTabStop);
}

// The stop Tab (or Shift+Tab) moves to from `from`, going round at either end. From the box itself,
// or from anything that is no stop, it is the next stop after it in the document (the first or the
// last when there is none in that direction).
function nextTabStop(box: HTMLElement, from: Element | null, backwards: boolean): HTMLElement {
  const stops = tabStops(box);
  if (stops.length === 0) return box;
  const index = from ? stops.indexOf(from as HTMLElement) : -1;
  if (index >= 0) return stops[(index + (backwards ? stops.length - 1 : 1)) % stops.length];
  if (from && from !== box && box.contains(from)) {
    const following = (stop: HTMLElement) => (from.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    const after = stops.findIndex(following);
    if (!backwards && after >= 0) return stops[after];
    if (backwards && after !== 0) return stops[(after < 0 ? stops.length : after) - 1];
  }
  return backwards ? stops[stops.length - 1] : stops[0];
}

export function Modal({ titleId, onClose, className, backdropClassName, initialFocus, roleOn = "box", children }: ModalProps) {
  const box = useRef<HTMLElement>(null);

  // A layout effect, so that when one dialog closes and the next opens in the same update (a
  // palette action opening the settings), the first has given the focus back before the second
  // reads where it was.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const opener = focusedElement() ?? lastFocusOutside;
    openBoxes.add(element);
    (initialFocus?.current ?? element).focus();
    return () => {
      openBoxes.delete(element);
      // Unless the dialog's own action has moved the focus on (to the search box, say).
      const now = focusedElement();
      if (!opener || !(now === null || element.parentElement?.contains(now))) return;
      opener.focus();
      // An opener disabled while the dialog was open may be enabled by the same update that closes
      // it, later in the commit than this: try once more when the update is done.
      if (focusedElement() !== opener) {
        queueMicrotask(() => {
          if (focusedElement() === null && opener.isConnected) opener.focus();
        });
      }
    };
    // The first focus is given once, when the dialog opens.
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const element = box.current;
    if (!element) return;
    if (event.key === "Escape" && !event.nativeEvent.isComposing) {
      // The window's own Escape handling must not act on the same key again.
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    nextTabStop(element, document.activeElement, event.shiftKey).focus(KEYBOARD_FOCUS);
  };

  // A press on the backdrop around the box leaves the focus where it was, inside the dialog.
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) event.preventDefault();
  };

  const dialog = { role: "dialog", "aria-modal": true, "aria-labelledby": titleId } as const;
  return (
    <div
      className={backdropClassName ? `modal-backdrop ${backdropClassName}` : "modal-backdrop"}
      {...(roleOn === "backdrop" ? dialog : { role: "presentation" })}
      onKeyDown={onKeyDown}
      onMouseDown={onMouseDown}
    >
      <section ref={box} className={className} tabIndex={-1} {...(roleOn === "box" ? dialog : {})}>
        {children}
      </section>
    </div>
  );
}
