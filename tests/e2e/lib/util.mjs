// Small bounded-time helpers shared by the end-to-end scripts and the page benchmarks.
import { rmSync } from "node:fs";
import { createServer } from "node:net";

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The webview's helper processes may still be writing caches for a moment after the application
// has gone; a leftover temporary folder is not a test failure.
export function removeQuietly(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
}

// A port that was free a moment ago; the driver is started on it at once.
export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

function describe(value) {
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

// Polls `check` until it answers something truthy (which is returned) or `ms` have passed.
// A throwing check counts as "not yet"; the last answer or error is quoted in the timeout message,
// since that is what tells a slow page from a wrong one.
export async function waitFor(check, what, ms = 20_000, interval = 150) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) break;
    await sleep(interval);
  }
  throw new Error(`timed out after ${ms} ms waiting for ${what} (last: ${describe(last)})`);
}
