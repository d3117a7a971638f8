// The pages against a mocked native side, shared by the page check and the screenshot tool: builds both
// pages, serves them on 127.0.0.1 with the shell's content-security policy and drives Debian's Chromium
// (never a downloaded browser). The mocked message handler answers from a per-page table; commands missing
// from it answer as commands without a body in this build.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { contentSecurityPolicy, startStaticServer } from "./static-server.mjs";

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const chromiumPath = process.env.VELMAR_CHROMIUM ?? "/usr/bin/chromium";
export const haveChromium = () => existsSync(chromiumPath);

const injected = readFileSync(join(webDir, "src/bridge/injected.js"), "utf8");

// The mocked native side. `answers` maps a command to {ok, value} / {ok: false, error} / "hang" (or a list
// of those); every call is recorded in window.__calls and window.__emit(event, payload) plays the backend's
// emission.
export function mockTransport(answers) {
  let nextEventId = 1;
  window.__calls = [];
  window.__listeners = [];
  window.__answers = answers;
  window.__emit = (event, payload) => {
    const ids = window.__listeners.filter((l) => l.event === event).map((l) => l.id);
    window.__SHELLKIT_INTERNALS__.deliverEvent({ event, payload }, ids);
    return ids.length;
  };
  window.webkit = {
    messageHandlers: {
      shellkit: {
        postMessage(text) {
          const call = JSON.parse(text);
          window.__calls.push(call);
          if (call.cmd === "shellkit:event.listen") {
            const id = nextEventId++;
            window.__listeners.push({ event: call.args.event, id });
            return Promise.resolve(JSON.stringify({ ok: true, value: id }));
          }
          if (call.cmd === "shellkit:event.unlisten") {
            window.__listeners = window.__listeners.filter((l) => l.id !== call.args.eventId);
          }
          // A list answers its entries in turn and then keeps answering its last one.
          const entry = window.__answers[call.cmd];
          const answer = (Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry) ?? {
            ok: false,
            error: `Command ${call.cmd} is not available in this build`,
          };
          if (answer === "hang") return new Promise(() => undefined);
          return Promise.resolve(JSON.stringify(answer));
        },
      },
    },
  };
}

export const ok = (value = null) => ({ ok: true, value });
export const settingsRecord = (over = {}) => ({
  bindings: {},
  push_to_talk: false,
  audio_feedback: true,
  audio_feedback_volume: 0.5,
  external_script_path: null,
  app_language: "en",
  debug_mode: false,
  selected_microphone: null,
  ...over,
});
export const model = (id, name, over = {}) => ({ id, name, description: "", url: `https://hub.example/${id}.bin`, is_downloaded: true, is_downloading: false, ...over });

export function answers(over = {}) {
  return {
    "shellkit:app.version": ok("9.8.7"),
    "shellkit:event.unlisten": ok(),
    get_app_settings: ok(settingsRecord()),
    get_default_settings: ok(settingsRecord()),
    check_custom_sounds: ok({ start: false, stop: false }),
    has_any_models_available: ok(true),
    get_available_models: ok([model("small", "Small <img src=x onerror=window.__xss=1>")]),
    get_current_model: ok("small"),
    get_file_transcription_queue: ok({ jobs: [], is_processing: false }),
    sync_window_chrome_command: ok(),
    initialize_enigo: ok(),
    initialize_shortcuts: ok(),
    get_available_microphones: ok([{ index: "1", name: "USB Mic", is_default: false }]),
    get_available_output_devices: ok([]),
    change_app_language_setting: ok(),
    change_debug_mode_setting: ok(),
    finish_recording: ok(),
    ...over,
  };
}

// Builds the pages into `work`, serves them and starts the browser. Pages share one browser context; a page
// with a fake clock gets a context of its own, since a context's clock reaches every page opened in it later.
export async function startPages(work) {
  process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = "1";
  const { chromium } = await import("playwright-core");
  const { build } = await import("vite");
  const dist = join(work, "dist");
  await build({ root: webDir, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  const policy = contentSecurityPolicy(dist, readFileSync(join(webDir, "csp.txt"), "utf8"));
  const server = await startStaticServer(dist, policy);
  const origin = `http://127.0.0.1:${server.address().port}`;
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
  } catch (e) {
    server.close();
    throw e;
  }
  const context = await browser.newContext();
  return {
    origin,
    context,
    browser,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// Opens `path` with the mocked shell; `clock` installs a fake clock that stands still until the caller moves
// it (page.clock.runFor), so no timer of the page runs before the caller has read the state it ends;
// `before(page)` prepares the page before it loads.
// Resolves once `ready` is on the page; `problems` gathers page errors and console errors that are not the
// pages' own "Failed to ..." logs.
export async function openMockPage(pages, path, { table = answers(), platform = "linux", label = "main", ready = ".topbar", clock = false, before } = {}) {
  const context = clock ? await pages.browser.newContext() : pages.context;
  const page = await context.newPage();
  if (clock) {
    page.once("close", () => void context.close().catch(() => undefined));
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  if (before) await before(page);
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to")) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.addInitScript(mockTransport, table);
  await page.addInitScript(`${injected}(${JSON.stringify({ label, platform, osType: platform })});`);
  const response = await page.goto(`${pages.origin}${path}`);
  // A loaded machine may take a while to build the first render; this waits for it, it does not time it.
  if (ready) await page.waitForSelector(ready, { timeout: 30000 });
  return { page, problems, response };
}

// Polls a page function from here: the page's policy refuses the string evaluation that Playwright's own
// waitForFunction polling uses. Resolves true when it held within the time, else false. The time is generous:
// a wait for what does come must not run out on a loaded machine.
export async function until(page, fn, arg, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(fn, arg).catch(() => false)) return true;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}
