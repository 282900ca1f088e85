// A small W3C WebDriver client for WebKitWebDriver: sessions, scripts, elements, keyboard actions,
// the window rectangle and screenshots. Every request is bounded in time.
import { waitFor, withTimeout } from "./util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// WebDriver's code points for the keys the journeys press.
export const Keys = Object.freeze({
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  Home: "\uE011",
  End: "\uE010",
  Enter: "\uE007",
  Escape: "\uE00C",
  Tab: "\uE004",
  Backspace: "\uE003",
  Shift: "\uE008",
  Control: "\uE009",
  Alt: "\uE00A",
  Meta: "\uE03D",
});
const MODIFIERS = new Set([Keys.Shift, Keys.Control, Keys.Alt, Keys.Meta]);

const SCREENSHOT_NUDGE = `
  const pixel = document.createElement("div");
  pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
  document.documentElement.append(pixel);
  const end = performance.now() + 3000;
  let frame = 0;
  const step = () => {
    frame += 1;
    pixel.style.background = frame % 2 ? "rgba(0,0,0,0.01)" : "rgba(0,0,0,0.02)";
    if (performance.now() < end) requestAnimationFrame(step);
    else pixel.remove();
  };
  requestAnimationFrame(step);`;

export class WebDriverError extends Error {
  constructor(what, error, message) {
    super(`${what}: ${error}: ${message}`);
    this.error = error;
  }
}

export class WebDriver {
  constructor(port, { requestTimeoutMs = 30_000 } = {}) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
    this.requestTimeoutMs = requestTimeoutMs;
  }

  async request(method, path, body, timeoutMs = this.requestTimeoutMs) {
    const response = await withTimeout(
      fetch(this.base + path, {
        method,
        headers: body ? { "content-type": "application/json" } : {},
        body: body ? JSON.stringify(body) : undefined,
      }),
      timeoutMs,
      `${method} ${path}`,
    );
    const payload = await withTimeout(response.json(), timeoutMs, `reading the answer of ${method} ${path}`);
    if (!response.ok) {
      const { error, message } = payload.value ?? {};
      throw new WebDriverError(`${method} ${path}`, error, message);
    }
    return payload.value;
  }

  async waitReady(ms = 20_000) {
    await waitFor(async () => (await this.request("GET", "/status", undefined, 2_000)).ready, "WebKitWebDriver", ms, 200);
  }

  // Starts the application through the driver; a new session is a new application process.
  async start(binary, args = []) {
    const value = await this.request(
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } } },
      60_000,
    );
    this.session = value.sessionId;
    return value;
  }

  // Ends the session, which closes the window and so the application.
  async stop() {
    if (!this.session) return;
    const session = this.session;
    this.session = null;
    await this.request("DELETE", `/session/${session}`);
  }

  sessionPath(path) {
    if (!this.session) throw new Error("no WebDriver session");
    return `/session/${this.session}${path}`;
  }

  setTimeouts(timeouts) {
    return this.request("POST", this.sessionPath("/timeouts"), timeouts);
  }

  // Scripts: the body of a function; `arguments` holds args (elements pass as element references),
  // and for executeAsync its last entry is the callback.
  execute(script, args = []) {
    return this.request("POST", this.sessionPath("/execute/sync"), { script, args });
  }
  executeAsync(script, args = [], timeoutMs) {
    return this.request("POST", this.sessionPath("/execute/async"), { script, args }, timeoutMs);
  }

  url() {
    return this.request("GET", this.sessionPath("/url"));
  }
  title() {
    return this.request("GET", this.sessionPath("/title"));
  }
  windowRect() {
    return this.request("GET", this.sessionPath("/window/rect"));
  }
  setWindowRect(rect) {
    return this.request("POST", this.sessionPath("/window/rect"), rect);
  }
  // The window's screenshot is taken at its next paint, and a window that paints the page without
  // compositing (no GPU) paints only when something changes: a pixel in a corner of the page
  // changes shade, imperceptibly, every frame for a few seconds, then goes.
  async screenshot() {
    await this.execute(SCREENSHOT_NUDGE);
    return Buffer.from(await this.request("GET", this.sessionPath("/screenshot")), "base64");
  }

  // Elements. A target is a CSS selector (the first match) or an element reference.
  async find(selector) {
    return this.request("POST", this.sessionPath("/element"), { using: "css selector", value: selector });
  }
  async findAll(selector) {
    return this.request("POST", this.sessionPath("/elements"), { using: "css selector", value: selector });
  }
  async element(target) {
    return typeof target === "string" ? this.find(target) : target;
  }
  async waitForElement(selector, ms = 20_000) {
    return waitFor(async () => (await this.findAll(selector))[0], `an element matching ${selector}`, ms);
  }
  async elementPath(target, path) {
    const element = await this.element(target);
    if (!element || !element[ELEMENT]) throw new Error(`not an element: ${JSON.stringify(target)}`);
    return this.sessionPath(`/element/${element[ELEMENT]}${path}`);
  }
  async click(target) {
    return this.request("POST", await this.elementPath(target, "/click"), {});
  }
  async type(target, text) {
    return this.request("POST", await this.elementPath(target, "/value"), { text });
  }
  async clear(target) {
    return this.request("POST", await this.elementPath(target, "/clear"), {});
  }
  async text(target) {
    return this.request("GET", await this.elementPath(target, "/text"));
  }
  async attribute(target, name) {
    return this.request("GET", await this.elementPath(target, `/attribute/${encodeURIComponent(name)}`));
  }
  async property(target, name) {
    return this.request("GET", await this.elementPath(target, `/property/${encodeURIComponent(name)}`));
  }
  async rect(target) {
    return this.request("GET", await this.elementPath(target, "/rect"));
  }
  async focus(target) {
    const element = await this.element(target);
    await this.execute("arguments[0].focus(); return document.activeElement === arguments[0];", [element]);
  }

  // Presses keys on the focused element, as a user would: each key goes down and up in turn, with
  // modifiers (Shift, Control, Alt, Meta) held down until the end of the chord. press(Keys.Shift,
  // Keys.ArrowRight) is Shift+ArrowRight; press(Keys.ArrowRight) is one press.
  async press(...keys) {
    const actions = [];
    const held = [];
    for (const key of keys) {
      if (MODIFIERS.has(key)) {
        actions.push({ type: "keyDown", value: key });
        held.push(key);
      } else {
        actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key });
      }
    }
    for (const key of held.reverse()) actions.push({ type: "keyUp", value: key });
    await this.request("POST", this.sessionPath("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions }],
    });
    await this.request("DELETE", this.sessionPath("/actions"));
  }
}
