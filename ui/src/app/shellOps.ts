// The frame's own operations: panes, detail tabs and notifications.
import type { AreaContext } from "./flowContext";
import type { DetailTab, Toast, ToastType } from "./state";
import { errorNotificationLogInput } from "../lib/feedbackForm";
import {
  DEFAULT_WORKBENCH_LAYOUT,
  isPaneCollapsed,
  withPaneCollapsed,
  withPaneWidth,
  type WorkbenchLayout,
  type WorkbenchPane,
} from "../lib/layout";

export const TOAST_LIMIT = 4;
export const TOAST_LIFETIME_MS = 6500;

export interface ShellOps {
  showToast(type: ToastType, title: string, message: string, details?: string): void;
  dismissToast(id: string): void;
  togglePane(pane: WorkbenchPane): void;
  expandPane(pane: WorkbenchPane): void;
  setPaneWidth(pane: WorkbenchPane, width: number): void;
  resetLayout(): void;
  setDetailTab(tab: DetailTab): void;
}

function newToastId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

export function createShellOps(ctx: AreaContext<"shell">): ShellOps {
  const setLayout = (change: (layout: WorkbenchLayout) => WorkbenchLayout) =>
    ctx.patch("shell", (shell) => ({ workbenchLayout: change(shell.workbenchLayout) }));
  const dismissToast = (id: string) =>
    ctx.patch("shell", (shell) =>
      shell.toasts.some((toast) => toast.id === id) ? { toasts: shell.toasts.filter((toast) => toast.id !== id) } : {},
    );

  return {
    showToast(type, title, message, details) {
      const toast: Toast = { id: newToastId(), type, title, message, ...(details === undefined ? {} : { details }) };
      ctx.patch("shell", (shell) => ({ toasts: [toast, ...shell.toasts].slice(0, TOAST_LIMIT) }));
      setTimeout(() => dismissToast(toast.id), TOAST_LIFETIME_MS);
      if (type === "error") {
        // Every error notice goes to the local error log; a log that cannot be written must not
        // turn one failure into two.
        ctx.client
          .recordFeedbackLog(errorNotificationLogInput({ title, message, details }, ctx.handles.renderedRoot))
          .catch(() => undefined);
      }
    },
    dismissToast,
    togglePane: (pane) => setLayout((layout) => withPaneCollapsed(layout, pane, !isPaneCollapsed(layout, pane))),
    expandPane: (pane) => setLayout((layout) => withPaneCollapsed(layout, pane, false)),
    setPaneWidth: (pane, width) => setLayout((layout) => withPaneWidth(layout, pane, width)),
    resetLayout: () => setLayout(() => ({ ...DEFAULT_WORKBENCH_LAYOUT })),
    setDetailTab: (tab) => ctx.patch("shell", { detailTab: tab }),
  };
}
