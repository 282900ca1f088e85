// Start-up answers that reopen a saved repository, so a page test begins on the workbench with its
// tree scanned. Other repositories can be opened later through `answersFor(...)`'s dialog answer.
import { screen } from "@testing-library/react";

import type { FakeAnswers } from "./fakeBackend";
import type { FilePreview, ScanResult } from "../backend/types";
import { CLEAN_GIT, DEFAULT_SETTINGS, scanOf } from "./fixtures";

// Answers for a page whose saved repository is `root`; `scans` gives each root's scan (the dialog and
// set_selected_repository answer `dialogRoot`, for a test that switches repositories).
export function savedRepositoryAnswers(
  root: string,
  scans: Record<string, ScanResult>,
  overrides: FakeAnswers = {},
  dialogRoot = root,
): FakeAnswers {
  return {
    load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: root }, repositoryError: null },
    "plugin:dialog|open": dialogRoot,
    set_selected_repository: { ...DEFAULT_SETTINGS, selectedRepositoryPath: dialogRoot },
    refresh_repository: (args) => ({
      path: args.path,
      name: args.path.slice(args.path.lastIndexOf("/") + 1),
      refreshedAt: "1700000000",
    }),
    get_git_metadata: CLEAN_GIT,
    get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
    scan_repository: (args) => scans[args.path] ?? scanOf(args.path, []),
    ...overrides,
  };
}

export async function waitForScan(files: number) {
  await screen.findByText(`Scanned ${files} files.`);
}

// A preview answer for a file of `root`, as the backend gives it.
export function previewOf(root: string, relativePath: string, content: string, extra: Partial<FilePreview> = {}): FilePreview {
  const name = relativePath.slice(relativePath.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return {
    path: `${root}/${relativePath}`,
    relativePath,
    name,
    extension: dot > 0 ? name.slice(dot + 1) : null,
    sizeBytes: content.length,
    modifiedTime: 1_700_000_000,
    content,
    truncated: false,
    previewLimitBytes: 262_144,
    language: "plaintext",
    ...extra,
  };
}

// Gives some files of a scan their own token counts (sizes follow at four bytes a token).
export function withTokens(scan: ScanResult, tokens: Record<string, number>): ScanResult {
  const visit = (node: ScanResult["root"]): number => {
    if (!node.isDirectory) {
      if (Object.hasOwn(tokens, node.relativePath)) {
        node.approxTokens = tokens[node.relativePath];
        node.sizeBytes = tokens[node.relativePath] * 4;
      }
      return node.approxTokens;
    }
    node.approxTokens = node.children.reduce((sum, child) => sum + visit(child), 0);
    return node.approxTokens;
  };
  visit(scan.root);
  return scan;
}
