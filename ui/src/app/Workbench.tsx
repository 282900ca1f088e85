// The workbench: repository files on the left, the Context Set in the centre, the detail pane on the
// right, with resize handles between them; a folded side pane becomes a narrow rail.
import { useMemo, useRef, type KeyboardEvent, type PointerEvent } from "react";

import { useAppState, useOps } from "./AppContext";
import type { DetailTab } from "./state";
import { BudgetPanel } from "../features/assembly/BudgetPanel";
import { BundleHealthPanel } from "../features/assembly/BundleHealthPanel";
import { FormatToggle } from "../features/assembly/FormatToggle";
import { InstructionsPanel } from "../features/assembly/InstructionsPanel";
import { BundleTab } from "../features/bundle/BundleTab";
import { ContextModePanel } from "../features/gitDiff/ContextModePanel";
import { HistoryTab } from "../features/history/HistoryTab";
import { FilePreviewTab } from "../features/preview/FilePreviewTab";
import { RepositorySidebar } from "../features/repository/RepositorySidebar";
import { ContextSetList } from "../features/selection/ContextSetList";
import { SelectionStats } from "../features/selection/SelectionStats";
import { TemplatePanel } from "../features/templates/TemplatePanel";
import { BundleProfilePanel } from "../features/workspaces/BundleProfilePanel";
import { WorkspaceCard } from "../features/workspaces/WorkspaceCard";
import {
  draggedWidth,
  keyedWidth,
  PANE_LIMITS,
  paneWidth,
  workbenchGridColumns,
  type WorkbenchLayout,
  type WorkbenchPane,
} from "../lib/layout";

export const DETAIL_TABS: { id: DetailTab; label: string }[] = [
  { id: "filePreview", label: "File Preview" },
  { id: "bundlePreview", label: "Generated Bundle" },
  { id: "instructions", label: "Instructions" },
  { id: "history", label: "History" },
];

export function detailTabLabel(tab: DetailTab): string {
  return DETAIL_TABS.find((entry) => entry.id === tab)?.label ?? "";
}

export function Workbench() {
  const layout = useAppState((state) => state.shell.workbenchLayout);
  const columns = useMemo(() => workbenchGridColumns(layout), [layout]);
  return (
    <main className="workspace-layout" aria-label="Lanternfold workbench" style={{ gridTemplateColumns: columns }}>
      {layout.sidebarCollapsed ? <Rail side="left" /> : <SidebarPanel />}
      {layout.sidebarCollapsed ? <div className="pane-resize-spacer" /> : <ResizeHandle pane="sidebar" layout={layout} />}
      <SelectionPanel />
      {layout.detailCollapsed ? <div className="pane-resize-spacer" /> : <ResizeHandle pane="detail" layout={layout} />}
      {layout.detailCollapsed ? <Rail side="right" /> : <DetailPanel />}
    </main>
  );
}

function SidebarPanel() {
  const ops = useOps();
  const busy = useAppState(
    (state) =>
      state.repository.repositoryStatus.status === "loading" || state.repository.scanStatus.status === "loading",
  );
  return (
    <aside className="panel sidebar" aria-label="Repository Files" aria-busy={busy}>
      <div className="panel-titlebar">
        <div>
          <span className="eyebrow">Workbench</span>
          <strong>Repository Files</strong>
        </div>
        <button type="button" className="panel-icon-button" onClick={() => ops.togglePane("sidebar")}>
          Hide
        </button>
      </div>
      <RepositorySidebar workspaceCard={<WorkspaceCard />} />
    </aside>
  );
}

function SelectionPanel() {
  const ops = useOps();
  const busy = useAppState((state) => state.gitDiff.gitDiffState.status === "loading");
  return (
    <section className="panel selection-panel" aria-busy={busy}>
      <div className="panel-titlebar">
        <div>
          <span className="eyebrow">Selection</span>
          <h1>Context Set</h1>
        </div>
        <div className="panel-heading-actions">
          <SelectionStats />
          <button type="button" className="panel-icon-button" onClick={() => ops.resetLayout()}>
            Reset layout
          </button>
        </div>
      </div>
      <BundleHealthPanel />
      <BundleProfilePanel />
      <ContextModePanel />
      <ContextSetList />
    </section>
  );
}

function DetailPanel() {
  const ops = useOps();
  const detailTab = useAppState((state) => state.shell.detailTab);
  const busy = useAppState(
    (state) => state.preview.previewState.status === "loading" || state.bundle.bundleState.status === "loading",
  );
  return (
    <aside className="panel detail-panel" aria-label="Detail" aria-busy={busy}>
      <div className="panel-titlebar">
        <div>
          <span className="eyebrow">Detail</span>
          <strong>{detailTabLabel(detailTab)}</strong>
        </div>
        <button type="button" className="panel-icon-button" onClick={() => ops.togglePane("detail")}>
          Hide
        </button>
      </div>
      <div className="panel-tabs" role="tablist" aria-label="Detail panel">
        {DETAIL_TABS.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            aria-selected={tab.id === detailTab}
            className={tab.id === detailTab ? "tab active" : "tab"}
            onClick={() => ops.setDetailTab(tab.id)}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <FormatToggle />
      <BudgetPanel />
      <DetailTabContent tab={detailTab} />
    </aside>
  );
}

function DetailTabContent({ tab }: { tab: DetailTab }) {
  switch (tab) {
    case "filePreview":
      return <FilePreviewTab />;
    case "bundlePreview":
      return <BundleTab />;
    case "instructions":
      return (
        <InstructionsPanel>
          <TemplatePanel />
        </InstructionsPanel>
      );
    case "history":
      return <HistoryTab />;
  }
}

function Rail({ side }: { side: "left" | "right" }) {
  const ops = useOps();
  const detailTab = useAppState((state) => state.shell.detailTab);
  const pane: WorkbenchPane = side === "left" ? "sidebar" : "detail";
  const name = side === "left" ? "Files" : "Detail";
  const subtitle = side === "left" ? "Repository files" : detailTabLabel(detailTab);
  return (
    <div className="workbench-rail" data-side={side}>
      <button
        type="button"
        className="workbench-rail-button"
        aria-label={`Restore ${name} panel`}
        onClick={() => ops.expandPane(pane)}
      >
        <span aria-hidden="true">{side === "left" ? ">" : "<"}</span>
        <strong>{name}</strong>
        <small>{subtitle}</small>
      </button>
    </div>
  );
}

const HANDLE_LABELS: Record<WorkbenchPane, string> = {
  sidebar: "Resize repository files panel",
  detail: "Resize detail panel",
};

function ResizeHandle({ pane, layout }: { pane: WorkbenchPane; layout: WorkbenchLayout }) {
  const ops = useOps();
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const limits = PANE_LIMITS[pane];
  const width = paneWidth(layout, pane);
  const label = HANDLE_LABELS[pane];

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag.current = { startX: event.clientX, startWidth: width };
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const onMove = (move: globalThis.PointerEvent) => {
      if (!drag.current) return;
      ops.setPaneWidth(pane, draggedWidth(pane, drag.current.startWidth, move.clientX - drag.current.startX));
    };
    const onEnd = () => {
      drag.current = null;
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onEnd);
      window.removeEventListener("pointercancel", onEnd);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const next = keyedWidth(pane, width, event.key, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    ops.setPaneWidth(pane, next);
  };

  return (
    <button
      type="button"
      className="pane-resize-handle"
      data-pane={pane}
      role="separator"
      aria-orientation="vertical"
      aria-valuemin={limits.min}
      aria-valuemax={limits.max}
      aria-valuenow={width}
      aria-label={label}
      title={`${label}. Use arrow keys, Home, End, or double-click to reset.`}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      onDoubleClick={() => ops.resetLayout()}
    >
      <span aria-hidden="true" />
    </button>
  );
}
