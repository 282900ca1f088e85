// Bundle profiles kept in local storage, and the pure parts of the workspace card.
import type { ContextBundleDiffIncludeMode } from "../backend/types";
import { BUDGET_PRESETS, type BudgetPresetId } from "./budget";
import { compareText } from "./collation";
import { formatNumber } from "./format";
import {
  normalizeComparisonMode,
  normalizeIncludeMode,
  normalizeScopePath,
  type ComparisonMode,
} from "./gitDiff";

export const BUNDLE_PROFILES_STORAGE_KEY = "lanternfold.ui.bundleProfiles.v1";
export const MAX_BUNDLE_PROFILES = 40;
export const MAX_PROFILE_PATHS = 5000;
export const MAX_PROFILE_NAME_LENGTH = 80;
export const MIN_PROFILE_BUDGET = 1000;
export const MAX_PROFILE_BUDGET = 5_000_000;
const DEFAULT_PROFILE_BUDGET = 128_000;
const MISSING_PATH_DETAIL_LIMIT = 10;

export interface BundleProfile {
  id: string;
  name: string;
  repoRoot: string | null;
  selectedRelativePaths: string[];
  outputFormat: "xml" | "markdown";
  selectedTemplateId: string;
  userInstructions: string;
  budgetPreset: BudgetPresetId;
  customBudget: number;
  appMode: "normal" | "gitDiff";
  gitDiffComparisonMode: ComparisonMode;
  gitDiffScopePath: string;
  gitDiffIncludeMode: ContextBundleDiffIncludeMode;
  createdAt: string;
  updatedAt: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// Cuts to a number of UTF-16 code units without leaving half of a surrogate pair at the end.
function cutText(value: string, length: number): string {
  if (value.length <= length) return value;
  const lastKept = value.charCodeAt(length - 1);
  return value.slice(0, lastKept >= 0xd800 && lastKept <= 0xdbff ? length - 1 : length);
}

function normalizeProfilePaths(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const paths: string[] = [];
  for (const item of value) {
    const path = text(item).trim();
    if (path === "" || path.startsWith("/") || path.includes("\0")) continue;
    paths.push(path);
    if (paths.length === MAX_PROFILE_PATHS) break;
  }
  return paths;
}

function normalizeProfileBudget(value: unknown): number {
  const budget = typeof value === "number" && Number.isFinite(value) ? Math.round(value) : DEFAULT_PROFILE_BUDGET;
  return Math.min(MAX_PROFILE_BUDGET, Math.max(MIN_PROFILE_BUDGET, budget));
}

function normalizeBudgetPreset(value: unknown): BudgetPresetId {
  const preset = BUDGET_PRESETS.find((candidate) => candidate.id === value);
  return preset ? preset.id : "128k";
}

// The stored form of one profile, or null for an element that cannot be one (not a plain object,
// or no id or name).
export function normalizeBundleProfile(value: unknown, now: Date = new Date()): BundleProfile | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const id = text(record.id);
  const name = cutText(text(record.name).trim(), MAX_PROFILE_NAME_LENGTH);
  if (id === "" || name === "") return null;
  const nowText = now.toISOString();
  return {
    id,
    name,
    repoRoot: typeof record.repoRoot === "string" ? record.repoRoot : null,
    selectedRelativePaths: normalizeProfilePaths(record.selectedRelativePaths),
    outputFormat: record.outputFormat === "markdown" ? "markdown" : "xml",
    selectedTemplateId: text(record.selectedTemplateId),
    userInstructions: text(record.userInstructions),
    budgetPreset: normalizeBudgetPreset(record.budgetPreset),
    customBudget: normalizeProfileBudget(record.customBudget),
    appMode: record.appMode === "gitDiff" ? "gitDiff" : "normal",
    gitDiffComparisonMode: normalizeComparisonMode(record.gitDiffComparisonMode),
    gitDiffScopePath:
      typeof record.gitDiffScopePath === "string" ? (normalizeScopePath(record.gitDiffScopePath) ?? "") : "",
    gitDiffIncludeMode: normalizeIncludeMode(record.gitDiffIncludeMode),
    createdAt: typeof record.createdAt === "string" ? record.createdAt : nowText,
    updatedAt: typeof record.updatedAt === "string" ? record.updatedAt : nowText,
  };
}

function normalizeAll(values: readonly unknown[], now: Date): BundleProfile[] {
  return values.map((value) => normalizeBundleProfile(value, now)).filter((profile) => profile !== null);
}

// The stored value as text (or already parsed); anything unreadable gives no profiles.
export function loadBundleProfiles(stored: unknown, now: Date = new Date()): BundleProfile[] {
  let value = stored;
  if (typeof stored === "string") {
    try {
      value = JSON.parse(stored) as unknown;
    } catch {
      return [];
    }
  }
  if (!Array.isArray(value)) return [];
  return normalizeAll(value, now).slice(0, MAX_BUNDLE_PROFILES);
}

// The text to store: every profile in its stored form, the ones that cannot be stored left out.
export function storeBundleProfiles(profiles: readonly unknown[], now: Date = new Date()): string {
  return JSON.stringify(normalizeAll(profiles, now));
}

// A UUID where the page may make one (crypto.randomUUID needs a secure context), else a time and
// random base-36 text.
export function newBundleProfileId(
  source: { randomUUID?: () => string } | null | undefined = globalThis.crypto,
  now: number = Date.now(),
): string {
  if (typeof source?.randomUUID === "function") return `profile-${source.randomUUID()}`;
  return `profile-${now}-${Math.random().toString(36).slice(2, 10)}`;
}

export function sortProfilesByUpdatedAt<T extends { updatedAt: string }>(profiles: readonly T[]): T[] {
  return [...profiles].sort((left, right) => compareText(right.updatedAt, left.updatedAt));
}

// A saved profile replaces its earlier record in place, or goes to the front; the list keeps 40.
export function upsertBundleProfile<T extends { id: string }>(profiles: readonly T[], saved: T): T[] {
  const index = profiles.findIndex((profile) => profile.id === saved.id);
  const next = index === -1 ? [saved, ...profiles] : profiles.map((profile, i) => (i === index ? saved : profile));
  return next.slice(0, MAX_BUNDLE_PROFILES);
}

export function bundleProfileSaveName(
  nameField: string,
  selectedProfile: { name: string } | undefined | null,
  repositoryName: string,
): string {
  return nameField.trim() || selectedProfile?.name || `${repositoryName} profile`;
}

export function profileSavedMessage(name: string, pathCount: number): string {
  return `${name} stores ${formatNumber(pathCount)} selected paths locally.`;
}

export function profileDeletedMessage(name: string): string {
  return `${name} was removed locally.`;
}

export function profileAppliedToast(
  name: string,
  missingPaths: readonly string[],
): { type: "success" | "warning"; title: string; message: string; details?: string } {
  const title = "Loaded bundle profile";
  if (missingPaths.length === 0) return { type: "success", title, message: `${name} loaded.` };
  return {
    type: "warning",
    title,
    message: `${name} loaded with ${formatNumber(missingPaths.length)} missing paths.`,
    details: missingPaths.slice(0, MISSING_PATH_DETAIL_LIMIT).join("\n"),
  };
}

// ---- Workspaces ----

export function parseExcludePatterns(patternsText: string): string[] {
  const patterns: string[] = [];
  for (const line of patternsText.split(/\r?\n/)) {
    const pattern = line.trim();
    if (pattern === "" || pattern.startsWith("#") || patterns.includes(pattern)) continue;
    patterns.push(pattern);
  }
  return patterns;
}

// The last component of a repository path ("/work/app/" gives "app").
export function repositoryNameFromPath(rootPath: string): string {
  const segments = rootPath.split(/[\\/]/).filter((segment) => segment !== "");
  return segments.length > 0 ? segments[segments.length - 1] : rootPath;
}

export function workspaceSaveName(nameField: string, rootPath: string): string {
  return nameField.trim() || `${repositoryNameFromPath(rootPath)} Audit`;
}

// After a create, the workspace that was not in the list before; else the first; else none.
export function createdWorkspaceId(
  previous: readonly { id: string }[],
  next: readonly { id: string }[],
): string {
  const before = new Set(previous.map((workspace) => workspace.id));
  return (next.find((workspace) => !before.has(workspace.id)) ?? next[0])?.id ?? "";
}

export function workspaceLoadedStatus(
  name: string,
  missingCount: number,
): { status: "ready" | "error"; message: string } {
  return missingCount > 0
    ? { status: "error", message: `Loaded with ${formatNumber(missingCount)} missing saved files.` }
    : { status: "ready", message: `Loaded workspace ${name}.` };
}
