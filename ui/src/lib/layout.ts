// The workbench's resizable and foldable panes: limits, normalisation and the grid template.

export interface WorkbenchLayout {
  sidebarWidth: number;
  detailWidth: number;
  sidebarCollapsed: boolean;
  detailCollapsed: boolean;
}

export type WorkbenchPane = "sidebar" | "detail";

export const WORKBENCH_LAYOUT_STORAGE_KEY = "lanternfold.ui.workbenchLayout.v1";

export const PANE_LIMITS: Record<WorkbenchPane, { min: number; max: number; defaultWidth: number }> = {
  sidebar: { min: 240, max: 420, defaultWidth: 280 },
  detail: { min: 280, max: 560, defaultWidth: 340 },
};

export const DEFAULT_WORKBENCH_LAYOUT: WorkbenchLayout = {
  sidebarWidth: PANE_LIMITS.sidebar.defaultWidth,
  detailWidth: PANE_LIMITS.detail.defaultWidth,
  sidebarCollapsed: false,
  detailCollapsed: false,
};

export const RAIL_WIDTH = 44;
export const HANDLE_WIDTH = 8;

function normalizeWidth(value: unknown, pane: WorkbenchPane): number {
  const { min, max, defaultWidth } = PANE_LIMITS[pane];
  if (typeof value !== "number" || !Number.isFinite(value)) return defaultWidth;
  return Math.min(max, Math.max(min, Math.round(value)));
}

function normalizeFlag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function normalizeWorkbenchLayout(value: unknown): WorkbenchLayout {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ...DEFAULT_WORKBENCH_LAYOUT };
  const record = value as Record<string, unknown>;
  return {
    sidebarWidth: normalizeWidth(record.sidebarWidth, "sidebar"),
    detailWidth: normalizeWidth(record.detailWidth, "detail"),
    sidebarCollapsed: normalizeFlag(record.sidebarCollapsed, DEFAULT_WORKBENCH_LAYOUT.sidebarCollapsed),
    detailCollapsed: normalizeFlag(record.detailCollapsed, DEFAULT_WORKBENCH_LAYOUT.detailCollapsed),
  };
}

// `stored` is the storage's value as read (undefined when absent, empty, unparsable or unreadable).
export function layoutFromStored(stored: unknown): WorkbenchLayout {
  return stored === undefined ? { ...DEFAULT_WORKBENCH_LAYOUT } : normalizeWorkbenchLayout(stored);
}

export function paneWidth(layout: WorkbenchLayout, pane: WorkbenchPane): number {
  return pane === "sidebar" ? layout.sidebarWidth : layout.detailWidth;
}

export function isPaneCollapsed(layout: WorkbenchLayout, pane: WorkbenchPane): boolean {
  return pane === "sidebar" ? layout.sidebarCollapsed : layout.detailCollapsed;
}

export function withPaneWidth(layout: WorkbenchLayout, pane: WorkbenchPane, width: number): WorkbenchLayout {
  return normalizeWorkbenchLayout(
    pane === "sidebar"
      ? { ...layout, sidebarWidth: width, sidebarCollapsed: false }
      : { ...layout, detailWidth: width, detailCollapsed: false },
  );
}

export function withPaneCollapsed(layout: WorkbenchLayout, pane: WorkbenchPane, collapsed: boolean): WorkbenchLayout {
  return normalizeWorkbenchLayout(
    pane === "sidebar" ? { ...layout, sidebarCollapsed: collapsed } : { ...layout, detailCollapsed: collapsed },
  );
}

// A side pane keeps its width while the window has room for it; in a narrower window it gives way
// down to its minimum before the centre drops below 320 pixels, so the workbench always fits the
// window's minimum size.
function sideColumn(pane: WorkbenchPane, width: number, collapsed: boolean): string {
  if (collapsed) return `${RAIL_WIDTH}px`;
  const { min } = PANE_LIMITS[pane];
  return width === min ? `${width}px` : `minmax(${min}px, ${width}px)`;
}

export function workbenchGridColumns(layout: WorkbenchLayout): string {
  const sidebarHandle = layout.sidebarCollapsed ? 0 : HANDLE_WIDTH;
  const detailHandle = layout.detailCollapsed ? 0 : HANDLE_WIDTH;
  return [
    sideColumn("sidebar", layout.sidebarWidth, layout.sidebarCollapsed),
    `${sidebarHandle}px`,
    "minmax(320px, 1fr)",
    `${detailHandle}px`,
    sideColumn("detail", layout.detailWidth, layout.detailCollapsed),
  ].join(" ");
}

// The width a drag gives: the sidebar follows the pointer, the detail pane grows as the handle moves left.
export function draggedWidth(pane: WorkbenchPane, startWidth: number, deltaX: number): number {
  return pane === "sidebar" ? startWidth + deltaX : startWidth - deltaX;
}

// The width a key press on a resize handle gives, or null for keys the handle does not take.
export function keyedWidth(pane: WorkbenchPane, width: number, key: string, shiftKey: boolean): number | null {
  const step = shiftKey ? 48 : 16;
  const limits = PANE_LIMITS[pane];
  switch (key) {
    case "ArrowLeft":
      return pane === "sidebar" ? width - step : width + step;
    case "ArrowRight":
      return pane === "sidebar" ? width + step : width - step;
    case "Home":
      return limits.min;
    case "End":
      return limits.max;
    default:
      return null;
  }
}
