// Context assembly's operations: the budget, the output format, the instructions, and the live
// model of the bundle other panels read.
import type { AreaContext } from "../../app/flowContext";
import type { AppState } from "../../app/state";
import type { ContextBundleFormat } from "../../backend/types";
import { applyBudget, readCustomBudgetInput, type BudgetPresetId } from "../../lib/budget";
import { assemblyModelOfState, type AssemblyModel } from "./assemblyModel";
import { bundleEntryPointsEnabled } from "./useAssembly";

export interface AssemblyOps {
  // Sets the preset whose tokens equal the count, else "custom" with that count.
  applyBudget(tokens: number): void;
  setOutputFormat(format: ContextBundleFormat): void;
  setBudgetPreset(preset: BudgetPresetId): void;
  // The custom budget field's text, read as the field reads it.
  setCustomBudgetInput(text: string): void;
  setUserInstructions(text: string): void;
  // The model for a state (the current one when none is given): estimates, key, enabling rule.
  assemblyModel(state?: AppState): AssemblyModel;
  canGenerateBundle(): boolean;
  // The first reason the current assembly cannot be requested, or null.
  validateBundleRequest(): string | null;
  // Preview, Copy and Export may start now (palette entries and shortcuts ask this).
  bundleEntryPointsEnabled(): boolean;
}

export function createAssemblyOps(ctx: AreaContext<"assembly">): AssemblyOps {
  return {
    applyBudget(tokens) {
      ctx.patch("assembly", (current) => applyBudget(tokens, current.customBudget));
    },
    setOutputFormat: (format) => ctx.patch("assembly", { outputFormat: format }),
    setBudgetPreset: (preset) => ctx.patch("assembly", { budgetPreset: preset }),
    setCustomBudgetInput: (text) => ctx.patch("assembly", { customBudget: readCustomBudgetInput(text) }),
    setUserInstructions: (text) => ctx.patch("assembly", { userInstructions: text }),
    assemblyModel: (state) => assemblyModelOfState(state ?? ctx.state()),
    canGenerateBundle: () => assemblyModelOfState(ctx.state()).canGenerate,
    validateBundleRequest: () => assemblyModelOfState(ctx.state()).validationMessage,
    bundleEntryPointsEnabled: () => bundleEntryPointsEnabled(ctx.state()),
  };
}
