// The page's layers, read from the imports of every source file under ui/src. Bottom up: the wire
// layer (backend/) imports nothing of the page; lib/ imports only lib/ and the wire layer; shared
// components/ import neither the root (app/) nor an area; an area of features/ never imports another
// area's files; app/ composes everything. Test helpers (test/) may be imported by test files only.
import { describe, expect, it } from "vitest";

interface FsModule {
  readdirSync(path: string, options: { withFileTypes: true }): { name: string; isDirectory(): boolean }[];
  readFileSync(path: string, encoding: "utf8"): string;
}

// The page's own type settings know no Node modules; the test reaches them by a runtime import.
const nodeModule = (name: string): Promise<unknown> => import(/* @vite-ignore */ name);

interface NodeProcess {
  cwd(): string;
}

// Vitest runs from ui/ (the config's folder); the source root is its src/.
const SOURCE_ROOT = `${(globalThis as unknown as { process: NodeProcess }).process.cwd()}/src`;

interface SourceFile {
  /** Path below ui/src with "/" separators, e.g. "features/history/HistoryTab.tsx". */
  path: string;
  text: string;
}

// `from "…"` (static imports and re-exports), `import "…"` (side effects) and `import("…")`.
const IMPORT_PATTERN = /\bfrom\s*["']([^"']+)["']|\bimport\s*["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;

function importSpecifiers(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(IMPORT_PATTERN)) found.push(match[1] ?? match[2] ?? match[3]);
  return found;
}

/** The path below ui/src a relative specifier names (without resolving the extension); null for packages. */
function resolveRelative(fromPath: string, specifier: string): string | null {
  if (!specifier.startsWith("./") && !specifier.startsWith("../")) return null;
  const parts = fromPath.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === ".." && parts.length > 0 && parts[parts.length - 1] !== "..") parts.pop();
    else parts.push(part);
  }
  return parts.join("/");
}

const isTestFile = (path: string) => /\.test\.tsx?$/.test(path);

/** Why `fromPath` may not import `target` (both below ui/src), or null when the import keeps the layers. */
function layerViolation(fromPath: string, target: string): string | null {
  const [fromTop, fromArea] = fromPath.split("/");
  const [toTop, toArea] = target.split("/");
  if (toTop === "test" && fromTop !== "test" && !isTestFile(fromPath)) return "test helpers are for test files only";
  if (fromTop === "backend") {
    if (toTop === "backend" || (toTop === "test" && isTestFile(fromPath))) return null;
    return "the wire layer imports nothing outside backend/";
  }
  if (fromTop === "lib") {
    if (toTop === "app" || toTop === "features" || toTop === "components") return `lib/ imports no ${toTop}/ files`;
    return null;
  }
  if (fromTop === "components") {
    if (toTop === "app" || toTop === "features") return `components/ import no ${toTop}/ files`;
    return null;
  }
  if (fromTop === "features" && toTop === "features" && toArea !== fromArea) {
    return `the area ${fromArea} imports another area's files (${toArea})`;
  }
  return null;
}

function layerViolations(files: SourceFile[]): string[] {
  const violations: string[] = [];
  for (const file of files) {
    for (const specifier of importSpecifiers(file.text)) {
      const target = resolveRelative(file.path, specifier);
      if (target === null) continue;
      const why = target === ".." || target.startsWith("../") ? "imports from outside ui/src" : layerViolation(file.path, target);
      if (why !== null) violations.push(`${file.path}: "${specifier}": ${why}`);
    }
  }
  return violations;
}

async function readSources(): Promise<SourceFile[]> {
  const fs = (await nodeModule("node:fs")) as FsModule;
  const files: SourceFile[] = [];
  const walk = (relative: string) => {
    const dir = relative === "" ? SOURCE_ROOT : `${SOURCE_ROOT}/${relative}`;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const path = relative === "" ? entry.name : `${relative}/${entry.name}`;
      if (entry.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(entry.name)) files.push({ path, text: fs.readFileSync(`${SOURCE_ROOT}/${path}`, "utf8") });
    }
  };
  walk("");
  return files;
}

// The cases' lines are built here, so that this file's own text holds no import of them.
function importLine(form: string, specifier: string): string {
  const quoted = JSON.stringify(specifier);
  if (form === "import()") return `const loaded = import(${quoted});\n`;
  if (form === "import") return `import ${quoted};\n`;
  return `import { x } from ${quoted};\n`;
}

describe("the page's layers", () => {
  it("every source file's imports keep the layers", async () => {
    const files = await readSources();
    // The walk found the page (a wrong root would find nothing and pass).
    expect(files.map((file) => file.path)).toEqual(expect.arrayContaining(["main.tsx", "app/App.tsx", "backend/client.ts"]));
    expect(layerViolations(files)).toEqual([]);
  });

  it.each([
    ["features/repository/RepositorySidebar.tsx", "from", "../workspaces/WorkspaceCard", "another area's files"],
    ["features/history/HistoryTab.tsx", "from", "../../features/search/useFileSearch", "another area's files"],
    ["lib/errorText.ts", "from", "../app/state", "lib/ imports no app/"],
    ["lib/format.ts", "import()", "../features/bundle/BundleTab", "lib/ imports no features/"],
    ["lib/format.ts", "from", "../components/Modal", "lib/ imports no components/"],
    ["backend/client.ts", "from", "../lib/format", "the wire layer"],
    ["backend/types.ts", "from", "../app/state", "the wire layer"],
    ["backend/client.ts", "from", "../test/fakeBackend", "test helpers"],
    ["components/Modal.tsx", "from", "../app/AppContext", "components/ import no app/"],
    ["components/Modal.tsx", "import", "../features/palette/palette", "components/ import no features/"],
    ["app/state.ts", "from", "../../outside", "outside ui/src"],
  ])("%s with %s %s fails", (path, form, specifier, why) => {
    const violations = layerViolations([{ path, text: importLine(form, specifier) }]);
    expect(violations).toHaveLength(1);
    expect(violations[0]).toContain(path);
    expect(violations[0]).toContain(why);
  });

  it.each([
    ["features/repository/RepositorySidebar.tsx", "from", "../../app/AppContext"],
    ["features/repository/RepositorySidebar.tsx", "from", "./FileTree"],
    ["features/history/HistoryTab.tsx", "from", "../../lib/historySearch"],
    ["lib/errorText.ts", "from", "../backend/types"],
    ["backend/bridge.ts", "from", "./client"],
    ["backend/client.test.ts", "from", "../test/wrapperCases"],
    ["components/Modal.tsx", "from", "react"],
    ["app/Workbench.tsx", "from", "../features/workspaces/WorkspaceCard"],
  ])("%s with %s %s passes", (path, form, specifier) => {
    expect(layerViolations([{ path, text: importLine(form, specifier) }])).toEqual([]);
  });
});
