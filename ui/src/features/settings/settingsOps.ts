// The settings dialog's operations.
import type { FlowContext } from "../../app/flowContext";

export interface SettingsOps {
  openSettings(): void;
  closeSettings(): void;
}

export function createSettingsOps(ctx: FlowContext): SettingsOps {
  return {
    openSettings: () => ctx.patch("settings", { settingsOpen: true }),
    closeSettings: () => ctx.patch("settings", { settingsOpen: false }),
  };
}
