// One thin wrapper per command and plugin call: fixed name, fixed argument keys, no retry.
import { invoke } from "./bridge";

export function pingBackend(): Promise<string> {
  return invoke<string>("ping_backend");
}

export interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
  canCreateDirectories: boolean;
}

export interface SaveDialogOptions {
  title: string;
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}

// Resolves with the chosen path, or null when the user cancels.
export function openDialog(options: OpenDialogOptions): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options: Object.freeze({ ...options }) });
}

export function writeClipboardText(text: string): Promise<null> {
  return invoke<null>("plugin:clipboard-manager|write_text", { text });
}

export function restartApp(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}
