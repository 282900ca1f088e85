// The command palette's actions and the window's keyboard shortcuts. Both only start flows that
// other panels own, always reading the state as it is at that moment.
import type { AreaContext } from "../../app/flowContext";
import type { Operations } from "../../app/operations";
import type { AppState } from "../../app/state";
import { firstEnabledPaletteAction, type PaletteAction } from "../../lib/palette";

// What decides the palette's labels and enabling; each field a primitive, so a component can
// subscribe to them one by one.
export interface PaletteFacts {
  hasRepository: boolean;
  scanLoading: boolean;
  // A repository is open and its tree scanned.
  scanned: boolean;
  anythingChosen: boolean;
  // A bundle can be generated and none is being generated or delivered.
  bundleReady: boolean;
  isGitRepo: boolean;
  gitDiffMode: boolean;
}

export function paletteFacts(state: AppState, ops: Operations): PaletteFacts {
  const { repository } = state;
  const hasRepository = repository.activeRepository !== null;
  return {
    hasRepository,
    scanLoading: repository.scanStatus.status === "loading",
    scanned: hasRepository && repository.fileTree !== null,
    anythingChosen: repository.selectedPaths.size > 0,
    // The same rule as the top bar's Copy and Export (it reads the store's current state).
    bundleReady: ops.bundleEntryPointsEnabled(),
    isGitRepo: repository.gitMetadata?.isGitRepo === true,
    gitDiffMode: state.gitDiff.appMode === "gitDiff",
  };
}

export const SETTINGS_ACTION_DETAIL = "Change editor, scanner, and update preferences.";

export function buildPaletteActions(facts: PaletteFacts, ctx: AreaContext<"palette">): PaletteAction[] {
  const { ops } = ctx;
  const openDetailTab = (tab: "instructions" | "history") => {
    ops.expandPane("detail");
    ops.setDetailTab(tab);
  };
  return [
    {
      id: "select-repository",
      label: "Select Repository",
      detail: "Open the native directory picker.",
      keywords: ["repo", "open", "cmd o"],
      run: () => void ops.selectRepository(),
    },
    {
      id: "refresh",
      label: "Refresh Repository",
      detail: facts.hasRepository ? "Rescan the current repository." : "Select a repository first.",
      keywords: ["scan", "reload", "cmd r"],
      disabled: !facts.hasRepository || facts.scanLoading,
      run: () => void ops.refreshRepository(),
    },
    {
      id: "focus-search",
      label: "Focus File Search",
      detail: "Jump to repository file search.",
      keywords: ["find", "filter", "cmd f"],
      disabled: !facts.hasRepository,
      run: () => {
        ops.expandPane("sidebar");
        focusSearchWhenDrawn(ctx);
      },
    },
    {
      id: "copy-context",
      label: "Copy Context Bundle",
      detail: "Review preflight, scan if enabled, then copy.",
      keywords: ["copy", "bundle", "clipboard", "cmd shift c"],
      disabled: !facts.bundleReady,
      run: () => ops.openPreflight("copy"),
    },
    {
      id: "export-markdown",
      label: "Export Markdown",
      detail: "Review preflight, scan if enabled, then export .md.",
      keywords: ["export", "markdown", "md", "cmd e"],
      disabled: !facts.bundleReady,
      run: () => ops.openPreflight("export"),
    },
    {
      id: "preview-bundle",
      label: "Preview Generated Bundle",
      detail: "Generate a deterministic bundle preview.",
      keywords: ["preview", "context"],
      disabled: !facts.bundleReady,
      run: () => void ops.previewBundle(),
    },
    {
      id: "import-selection-list",
      label: "Import Selection List",
      detail: "Select files from a plain text list of relative paths.",
      keywords: ["paths", "selection", "file list", "import"],
      disabled: !facts.scanned,
      run: () => void ops.importSelectionList(),
    },
    {
      id: "add-local-dependencies",
      label: "Add Local Dependencies",
      detail: "Resolve nearby source imports from selected files.",
      keywords: ["imports", "dependencies", "recursive", "add"],
      disabled: !facts.scanned || !facts.anythingChosen,
      run: () => void ops.addLocalDependencies(),
    },
    {
      id: "toggle-diff",
      label: facts.gitDiffMode ? "Use Normal Mode" : "Use Git Diff Mode",
      detail: "Switch context assembly mode.",
      keywords: ["git", "diff", "mode"],
      disabled: !facts.isGitRepo,
      run: () => ops.setAppMode(facts.gitDiffMode ? "normal" : "gitDiff"),
    },
    {
      id: "save-workspace",
      label: "Save Workspace",
      detail: "Persist current repo setup locally.",
      keywords: ["workspace", "preset", "save"],
      disabled: !facts.hasRepository,
      run: () => void ops.saveWorkspace(),
    },
    {
      id: "save-profile",
      label: "Save Bundle Profile",
      detail: "Store current selection, instructions, format, and budget locally.",
      keywords: ["profile", "preset", "context"],
      disabled: !facts.hasRepository,
      run: () => ops.saveBundleProfile(),
    },
    {
      id: "instructions",
      label: "Open Instructions",
      detail: "Edit prompt instructions and templates.",
      keywords: ["prompt", "template", "instructions"],
      run: () => openDetailTab("instructions"),
    },
    {
      id: "history",
      label: "Open History",
      detail: "Review local prompt history metadata.",
      keywords: ["history", "snapshots"],
      run: () => openDetailTab("history"),
    },
    {
      id: "settings",
      label: "Open Settings",
      detail: SETTINGS_ACTION_DETAIL,
      keywords: ["preferences", "scanner"],
      run: () => ops.openSettings(),
    },
    {
      id: "feedback",
      label: "Report Issue",
      detail: "Create a sanitized local support report.",
      keywords: ["help", "support", "feedback"],
      run: () => void ops.openFeedbackDialog(),
    },
    {
      id: "reset-layout",
      label: "Reset Layout",
      detail: "Restore default pane sizes.",
      keywords: ["layout", "panes"],
      run: () => ops.resetLayout(),
    },
  ];
}

const SEARCH_FOCUS_FRAMES = 10;

// The box exists only once the unfolded sidebar has been drawn: try on the next frames.
function focusSearchWhenDrawn(ctx: AreaContext<"palette">, frames = SEARCH_FOCUS_FRAMES) {
  const nextFrame = (callback: () => void) =>
    typeof window.requestAnimationFrame === "function" ? window.requestAnimationFrame(callback) : setTimeout(callback, 16);
  nextFrame(() => {
    const input = ctx.handles.searchInput;
    if (input?.isConnected) ctx.ops.focusFileSearch();
    else if (frames > 1) focusSearchWhenDrawn(ctx, frames - 1);
  });
}

// The fields of a key event the shortcuts read.
export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  preventDefault(): void;
}

export interface PaletteOps {
  openCommandPalette(): void;
  closeCommandPalette(): void;
  setPaletteQuery(query: string): void;
  paletteFacts(state?: AppState): PaletteFacts;
  paletteActions(state?: AppState): PaletteAction[];
  // Runs an enabled action, then closes the palette.
  runPaletteAction(action: PaletteAction): void;
  // Enter in the palette: the first enabled action of the filtered list, if any.
  runFirstPaletteAction(filtered: readonly PaletteAction[]): boolean;
  // The window's key-down listener.
  handleGlobalKey(event: ShortcutKeyEvent): void;
}

export function createPaletteOps(ctx: AreaContext<"palette">): PaletteOps {
  const { ops } = ctx;

  const close = () => ctx.patch("palette", { commandPaletteOpen: false, paletteQuery: "" });

  const runPaletteAction = (action: PaletteAction) => {
    if (action.disabled) return;
    action.run();
    close();
  };

  // Escape closes the topmost overlay first, then empties the file search; else it is left alone.
  function escape(state: AppState): boolean {
    if (state.palette.commandPaletteOpen) close();
    else if (state.secrets.preflightAction !== null) ops.closePreflight();
    else if (state.secrets.secretReview !== null) ops.cancelSecretReview();
    else if (state.settings.settingsOpen) ops.closeSettings();
    else if (state.feedback.feedbackOpen) ops.closeFeedbackDialog();
    else if (state.search.searchQuery !== "") ops.setSearchQuery("");
    else return false;
    return true;
  }

  function dialogOpen(state: AppState): boolean {
    return (
      state.palette.commandPaletteOpen ||
      state.secrets.preflightAction !== null ||
      state.secrets.secretReview !== null ||
      state.settings.settingsOpen ||
      state.feedback.feedbackOpen
    );
  }

  return {
    openCommandPalette: () => ctx.patch("palette", { commandPaletteOpen: true, paletteQuery: "" }),
    closeCommandPalette: close,
    setPaletteQuery: (query) => ctx.patch("palette", { paletteQuery: query }),
    paletteFacts: (state) => paletteFacts(state ?? ctx.state(), ops),
    paletteActions: (state) => buildPaletteActions(paletteFacts(state ?? ctx.state(), ops), ctx),
    runPaletteAction,
    runFirstPaletteAction(filtered) {
      const first = firstEnabledPaletteAction(filtered);
      if (!first) return false;
      runPaletteAction(first);
      return true;
    },

    handleGlobalKey(event) {
      const state = ctx.state();
      if (event.key === "Escape") {
        if (escape(state)) event.preventDefault();
        return;
      }
      // "Cmd" is Control or Command here; Option is not looked at. Q stays with the window shell.
      if (!event.ctrlKey && !event.metaKey) return;
      if (dialogOpen(state)) return;
      const key = event.key.toLowerCase();
      const facts = paletteFacts(state, ops);
      switch (key) {
        case "k":
          event.preventDefault();
          ops.openCommandPalette();
          return;
        case "o":
          event.preventDefault();
          void ops.selectRepository();
          return;
        case "r":
          // Also without a repository: the webview must not reload the page.
          event.preventDefault();
          if (facts.hasRepository) void ops.refreshRepository();
          return;
        case "f":
          event.preventDefault();
          ops.focusFileSearch();
          return;
        case "c":
          // Plain Cmd+C stays the system's copy.
          if (!event.shiftKey) return;
          event.preventDefault();
          if (facts.bundleReady) ops.openPreflight("copy");
          return;
        case "e":
          event.preventDefault();
          if (facts.bundleReady) ops.openPreflight("export");
          return;
      }
    },
  };
}
