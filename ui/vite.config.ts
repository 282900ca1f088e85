/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The page is served from memory by the window shell under a strict content-security policy:
// exactly one page, one stylesheet and one script, nothing inline, nothing fetched later.
export default defineConfig({
  plugins: [react()],
  publicDir: false,
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    // Small images and fonts would become extra files; keep them inside the stylesheet or script.
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  server: {
    port: 1420,
    strictPort: true,
    host: "127.0.0.1",
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
    // The suite runs beside the backend's tests in CTest; whole-page tests render the workbench,
    // which takes far longer on a busy machine than the five-second default allows.
    testTimeout: 120_000,
    maxWorkers: 4,
  },
});
