// The root component: owns the state, the backend client and the operations, and lays the window
// out as the top bar above the onboarding screen or the workbench, with the overlays on top.
import { useEffect, useState } from "react";

import { AppContextProvider, useAppState, useFlowContext } from "./AppContext";
import type { BackendClient } from "../backend/client";
import { createFlowContext, type FlowContext } from "./flowContext";
import { installOperations } from "./operations";
import { createInitialState } from "./state";
import { createStore } from "./store";
import { persistStoredValues, readStoredValues } from "./storedValues";
import { ToastStack } from "./ToastStack";
import { Topbar } from "./Topbar";
import { Workbench } from "./Workbench";
import { FeedbackDialog } from "../features/feedback/FeedbackDialog";
import { OnboardingScreen } from "../features/onboarding/OnboardingScreen";
import { CommandPalette } from "../features/palette/CommandPalette";
import { PreflightDialog } from "../features/delivery/PreflightDialog";
import { SecretReviewDialog } from "../features/delivery/SecretReviewDialog";
import { FileContextMenu } from "../features/preview/FileContextMenu";
import { SettingsDialog } from "../features/settings/SettingsDialog";

export function createAppContext(client: BackendClient): FlowContext {
  const ctx = createFlowContext(createStore(createInitialState(readStoredValues())), client);
  installOperations(ctx);
  return ctx;
}

export function App({ client, context }: { client: BackendClient; context?: FlowContext }) {
  const [ctx] = useState(() => context ?? createAppContext(client));
  useEffect(() => persistStoredValues(ctx.store), [ctx]);
  useEffect(() => ctx.ops.startUp(), [ctx]);
  // One key listener for the root's lifetime; it reads the state as it is when a key is pressed.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => ctx.ops.handleGlobalKey(event);
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [ctx]);
  return (
    <AppContextProvider value={ctx}>
      <AppShell />
    </AppContextProvider>
  );
}

function AppShell() {
  const onboarding = useAppState(
    (state) => state.repository.activeRepository === null && state.repository.repositoryStatus.status !== "loading",
  );
  useRenderedRoot();
  return (
    <div className="app-shell">
      <Topbar />
      {onboarding ? <OnboardingScreen /> : <Workbench />}
      <ToastStack />
      <FileContextMenu />
      <CommandPalette />
      <PreflightDialog />
      <SettingsDialog />
      <FeedbackDialog />
      <SecretReviewDialog />
    </div>
  );
}

// Error notices record the repository that was on screen when they were raised.
function useRenderedRoot() {
  const ctx = useFlowContext();
  const rootPath = useAppState((state) => state.repository.activeRepository?.rootPath ?? null);
  useEffect(() => {
    ctx.handles.renderedRoot = rootPath;
  }, [ctx, rootPath]);
}
