// The assembly model for components, and the one rule that enables Preview, Copy and Export
// everywhere (the top bar imports it; other features ask ops.bundleEntryPointsEnabled()).
import { useMemo } from "react";

import { useAppState } from "../../app/AppContext";
import type { AppState } from "../../app/state";
import { assemblyModelOf, assemblyModelOfState, type AssemblyModel } from "./assemblyModel";

export function useAssemblyModel(): AssemblyModel {
  const rootPath = useAppState((state) => state.repository.activeRepository?.rootPath ?? null);
  const fileIndex = useAppState((state) => state.repository.fileIndex);
  const selectedPaths = useAppState((state) => state.repository.selectedPaths);
  const assembly = useAppState((state) => state.assembly);
  const fileNotes = useAppState((state) => state.notes.fileNotes);
  const gitDiff = useAppState((state) => state.gitDiff);
  const strictness = useAppState((state) => state.settings.secretScannerStrictness);
  const bundleState = useAppState((state) => state.bundle.bundleState);
  const lastBundleSnapshot = useAppState((state) => state.bundle.lastBundleSnapshot);
  return useMemo(
    () =>
      assemblyModelOf({
        rootPath,
        fileIndex,
        selectedPaths,
        assembly,
        fileNotes,
        gitDiff,
        strictness,
        bundleState,
        lastBundleSnapshot,
      }),
    [rootPath, fileIndex, selectedPaths, assembly, fileNotes, gitDiff, strictness, bundleState, lastBundleSnapshot],
  );
}

// Preview, Copy and Export may start: a bundle can be generated, none is being generated, and no
// copy or export is still on its way (one delivery at a time).
export function bundleEntryPointsEnabled(state: AppState): boolean {
  return (
    state.bundle.bundleState.status !== "loading" &&
    !state.bundle.deliveryInProgress &&
    assemblyModelOfState(state).canGenerate
  );
}

export function useBundleEntryPointsEnabled(): boolean {
  return useAppState(bundleEntryPointsEnabled);
}
