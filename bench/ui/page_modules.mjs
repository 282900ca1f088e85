// Loads the page's TypeScript modules in Node through Vite's module runner (from the page's own
// packages), for the benchmarks that time the page's functions without a window.
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../ui");
const require = createRequire(resolve(uiDir, "package.json"));
const vitePackage = resolve(dirname(require.resolve("vite/package.json")), "dist/node/index.js");
const { runnerImport } = await import(pathToFileURL(vitePackage).href);

/** The module at `file`, a path below ui/ such as "src/lib/fileIndex.ts". */
export async function loadPageModule(file) {
  return (await runnerImport(resolve(uiDir, file), { root: uiDir, configFile: false, logLevel: "silent" })).module;
}
