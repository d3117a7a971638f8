#!/usr/bin/env node
// Page check: builds both pages, serves them on 127.0.0.1 with the shell's content-security policy and
// drives Debian's Chromium (never a downloaded browser) against a mocked message handler that answers
// from a per-page table (commands missing from it answer as commands without a body in this build).
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { contentSecurityPolicy, startStaticServer } from "./static-server.mjs";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const chromiumPath = process.env.VELMAR_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log(`page check skipped: ${chromiumPath} not found (install Debian's chromium via scripts/bootstrap)`);
  process.exit(0);
}
process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = "1";
const { chromium } = await import("playwright-core");
const { build } = await import("vite");

const injected = readFileSync(join(webDir, "src/bridge/injected.js"), "utf8");

// The mocked native side. `answers` maps a command to {ok, value} / {ok: false, error} / "hang"; every
// call is recorded in window.__calls and window.__emit(event, payload) plays the backend's emission.
function mockTransport(answers) {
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
          const answer = window.__answers[call.cmd] ?? {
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

const ok = (value = null) => ({ ok: true, value });
const settingsRecord = (over = {}) => ({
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
const model = (id, name, over = {}) => ({ id, name, description: "", is_downloaded: true, is_downloading: false, ...over });

function answers(over = {}) {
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
    initialize_input_synthesizer: ok(),
    initialize_shortcuts: ok(),
    get_available_microphones: ok([{ index: "1", name: "USB Mic", is_default: false }]),
    get_available_output_devices: ok([]),
    change_app_language_setting: ok(),
    change_debug_mode_setting: ok(),
    finish_recording: ok(),
    ...over,
  };
}

const failures = [];
function check(what, condition, detail = "") {
  if (condition) console.log(`ok   ${what}`);
  else {
    console.log(`FAIL ${what} ${detail}`);
    failures.push(what);
  }
}

let origin;
let context;

async function openPage(path, { table = answers(), platform = "linux", label = "main", ready = ".topbar" } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to")) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.addInitScript(mockTransport, table);
  await page.addInitScript(`${injected}(${JSON.stringify({ label, platform, osType: platform })});`);
  const response = await page.goto(`${origin}${path}`);
  if (ready) await page.waitForSelector(ready, { timeout: 10000 });
  return { page, problems, response };
}

// Polls a page function from here: the page's policy refuses the string evaluation that Playwright's own
// waitForFunction polling uses. Resolves true when it held within the time, else false.
async function until(page, fn, arg, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(fn, arg).catch(() => false)) return true;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const text = (page, selector) => page.locator(selector).innerText();
const waitText = (page, selector, expected) =>
  until(page, ([s, t]) => document.querySelector(s)?.textContent?.includes(t), [selector, expected]);

async function toastTexts(page) {
  return page.$$eval(".toast", (all) => all.map((t) => ({ title: t.querySelector(".toast-title")?.textContent, description: t.querySelector(".toast-description")?.textContent ?? null })));
}

async function startUpRouting() {
  {
    const { page, problems, response } = await openPage("/");
    check("main page is served with the content-security policy", !!response.headers()["content-security-policy"]);
    check("a model present: the shell opens on the home tab", (await page.getAttribute(".app-root", "data-app-view")) === "home");
    check("the root carries the platform; its text is 15 px", (await page.getAttribute("html", "data-platform")) === "linux" &&
      (await page.$eval("html", (e) => getComputedStyle(e).fontSize)) === "15px");
    check("the page is marked light", (await page.getAttribute("html", "data-theme")) === "light");
    check("the settings' language applies", (await page.getAttribute("html", "lang")) === "en" && (await text(page, ".topbar-tabs")).includes("Home"));
    check("Linux: the home button shows the product name", (await text(page, ".topbar-home")).includes("Velmar"));
    // Hover once the bar's entry movement has ended, so the pointer stays on the button.
    await until(page, () => document.getAnimations().every((a) => a.playState !== "running"));
    await page.hover(".topbar-home");
    check("Linux: the home button's tooltip shows the shell's version", await waitText(page, ".tooltip", "v9.8.7"));
    await until(page, () => window.__calls.some((c) => c.cmd === "initialize_shortcuts"));
    check("the first start initialises input and shortcuts once", (await calls(page, "initialize_shortcuts")).length === 1 && (await calls(page, "initialize_input_synthesizer")).length === 1);
    check("the window chrome is synced as standard", (await calls(page, "sync_window_chrome_command")).every((a) => a.surface === "standard"));
    check("a model name is shown as text, never as markup",
      (await page.evaluate(() => window.__xss)) === undefined && (await text(page, "[data-testid=home-model]")).includes("<img src=x"));

    // Drag region: a press on the bar drags, a double press toggles maximisation, a tab button does not.
    const bar = await page.locator(".topbar-spacer").boundingBox();
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.dblclick(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.click(".topbar-tab[data-tab=stats]");
    const windowCalls = (await page.evaluate(() => window.__calls)).map((c) => c.cmd).filter((c) => c.startsWith("shellkit:window."));
    check("drag region: press drags, double press maximises, a tab does not drag",
      JSON.stringify(windowCalls) === JSON.stringify(["shellkit:window.start_dragging", "shellkit:window.start_dragging", "shellkit:window.toggle_maximize"]),
      JSON.stringify(windowCalls));

    const blocked = await page.evaluate(() => new Promise((done) => {
      document.addEventListener("securitypolicyviolation", () => done(true), { once: true });
      const s = document.createElement("script");
      s.textContent = "window.__inline = 1";
      document.body.appendChild(s);
      setTimeout(() => done(window.__inline !== 1), 500);
    }));
    check("an inline script is refused by the policy", blocked === true);
    // The refused inline script above is the one policy report; styles pass the policy too.
    const unexpected = problems.filter((p) => !p.startsWith("Executing inline script"));
    check("main page runs without errors", unexpected.length === 0, unexpected.join(" | "));
    await page.close();
  }
  {
    // No model (the command is not in this build): permissions, then model, then ready, then the shell.
    const fresh = [model("tiny", "Tiny", { is_downloaded: false, size_mb: 75, supported_languages: [] }), model("base", "Base", { is_downloaded: false, size_mb: 140, is_recommended: true, supported_languages: [] })];
    const table = answers({ has_any_models_available: undefined, get_available_models: ok(fresh), get_current_model: ok(""), download_model: ok(), set_active_model: ok() });
    const { page } = await openPage("/", { table, ready: ".onboarding" });
    const steps = [];
    // Each step's way on: the permission step's button, a model card (downloaded, then made active), the ready page's button.
    const advance = [
      () => page.click("[data-testid=onboarding-next]"),
      async () => {
        const order = await page.$$eval(".model-card", (all) => all.map((c) => c.dataset.model));
        check("first-run models: recommended first, then by size", JSON.stringify(order) === '["base","tiny"]', JSON.stringify(order));
        await page.click("[data-model=tiny]");
        await until(page, () => window.__calls.some((c) => c.cmd === "download_model"));
        check("first-run models: while one downloads the other cards are disabled", (await page.getAttribute("[data-model=base]", "class")).includes("model-card-disabled"));
        await emit(page, "model-download-failed", { model_id: "tiny", error: "Checksum mismatch" });
        check("first-run models: a failed download frees the cards", await until(page, () => !document.querySelector(".model-card-disabled")));
        await page.click("[data-model=tiny]");
        await until(page, () => window.__calls.filter((c) => c.cmd === "download_model").length === 2);
        await page.evaluate((models) => { window.__answers.get_available_models = { ok: true, value: models }; }, fresh.map((m) => ({ ...m, is_downloaded: m.id === "tiny" })));
        await emit(page, "model-download-complete", "tiny");
        await until(page, () => window.__calls.some((c) => c.cmd === "set_active_model"));
        check("first-run models: the downloaded model is made active", JSON.stringify(await calls(page, "set_active_model")) === '[{"modelId":"tiny"}]');
        await page.waitForSelector(".ready-step");
      },
      () => page.click("[data-testid=onboarding-next]"),
    ];
    for (let i = 0; i < 3; i++) {
      steps.push(await page.getAttribute(".onboarding", "data-step"));
      if (i < 2) check(`no shortcuts are initialised on step ${steps[i]}`, (await calls(page, "initialize_shortcuts")).length === 0);
      await advance[i]();
    }
    await page.waitForSelector(".topbar");
    check("no model: permissions, model and ready steps, then the shell", JSON.stringify(steps) === '["accessibility","model","ready"]', JSON.stringify(steps));
    check("the first-run steps have no top bar but the shell does", (await page.$(".topbar")) !== null);
    check("input and shortcuts are initialised once over the whole first run", (await calls(page, "initialize_shortcuts")).length === 1);
    await page.close();
  }
  {
    // Windows with a model and the microphone refused: the window comes forward, the permission step
    // opens and then the shell follows at once; the bar carries no version.
    const table = answers({
      get_windows_microphone_permission_status: ok({ supported: true, overall_access: "denied", device_access: "denied", app_access: "allowed", desktop_app_access: "allowed" }),
      show_main_window_command: ok(),
    });
    const { page } = await openPage("/", { table, platform: "windows", ready: ".onboarding" });
    check("Windows, microphone denied: the permission step opens", (await page.getAttribute(".onboarding", "data-step")) === "accessibility");
    check("Windows, microphone denied: the window is brought forward", (await calls(page, "show_main_window_command")).length === 1);
    await page.click("[data-testid=onboarding-next]");
    await page.waitForSelector(".topbar");
    check("Windows: after the permission step the model step is skipped", (await page.$(".onboarding")) === null);
    check("Windows: no home button and no version in the top bar", (await page.$(".topbar-home")) === null && !(await text(page, ".topbar")).includes("9.8.7"));
    check("Windows: the root is marked and its text is 16 px", (await page.getAttribute("html", "data-platform")) === "windows" &&
      (await page.$eval("html", (e) => getComputedStyle(e).fontSize)) === "16px");
    await page.close();
  }
}

async function errorToasts() {
  const { page } = await openPage("/");
  await until(page, () => window.__listeners.some((l) => l.event === "paste-error"));
  const cases = [
    ["recording-error", { error_type: "microphone_permission_denied" }, "Microphone Access Denied", "Grant microphone access in your system's sound or privacy settings."],
    ["recording-error", { error_type: "no_input_device" }, "No Microphone Found", "No audio input device was detected. Please connect a microphone or headset and try again."],
    ["recording-error", { error_type: "stream_failed" }, "Failed to start recording: Unknown error", null],
    ["recording-error", { error_type: "stream_failed", detail: "<b>device busy</b>" }, "Failed to start recording: <b>device busy</b>", null],
    ["paste-error", null, "Failed to Paste Text", "Text could not be pasted into the active application."],
    ["model-state-changed", { event_type: "loading_failed", model_name: "Tiny", error: "file is damaged" }, "Failed to load model: Tiny", "file is damaged"],
    ["model-state-changed", { event_type: "loading_failed", model_name: "", error: "x" }, "Failed to load model: unknown model", "x"],
  ];
  for (const [event, payload, title, description] of cases) {
    await page.evaluate(() => window.__SHELLKIT_INTERNALS__ && document.querySelectorAll(".toast-close").forEach((b) => b.click()));
    await emit(page, event, payload);
    await page.waitForSelector(".toast", { timeout: 3000 }).catch(() => undefined);
    const shown = await toastTexts(page);
    check(`${event} ${JSON.stringify(payload)} gives its toast`, shown.length === 1 && shown[0].title === title && shown[0].description === description, JSON.stringify(shown));
  }
  check("backend texts in toasts stay text", (await page.$$(".toast b")).length === 0);
  await emit(page, "model-state-changed", { event_type: "loading_completed", model_name: "Tiny" });
  await page.waitForTimeout(100);
  check("a model state change that is no failure gives no toast", (await page.$$(".toast")).length <= 1);
  for (let i = 0; i < 5; i++) await emit(page, "paste-error", null);
  await until(page, () => document.querySelectorAll(".toast").length >= 3);
  await page.waitForTimeout(100);
  check("at most three toasts are visible", (await page.$$(".toast")).length === 3);
  await until(page, () => document.querySelectorAll(".toast").length === 0, null, 8000);
  check("toasts leave after four seconds", (await page.$$(".toast")).length === 0);

  // Model download failures come from the model store, whatever view is open.
  await emit(page, "model-download-failed", { model_id: "small", error: "Checksum mismatch" });
  await page.waitForSelector(".toast");
  check("a failed model download shows the backend's text", JSON.stringify(await toastTexts(page)) === JSON.stringify([{ title: "Checksum mismatch", description: null }]));
  await page.close();
}

async function otherPlatforms() {
  // The permission toast names each platform's own settings; a platform without its text gets the generic one.
  const cases = [
    ["windows", "Enable microphone access in Settings → Privacy & security → Microphone (including desktop app access).", false],
    ["macos", "Grant microphone access in System Settings → Privacy & Security → Microphone.", true],
    ["freebsd", "Microphone access was denied by the operating system. Please grant microphone permission in your system settings.", true],
  ];
  for (const [platform, description, homeButton] of cases) {
    const { page } = await openPage("/", { platform });
    await until(page, () => window.__listeners.some((l) => l.event === "recording-error"));
    await emit(page, "recording-error", { error_type: "microphone_permission_denied" });
    await page.waitForSelector(".toast");
    const shown = await toastTexts(page);
    check(`${platform}: the permission toast names the platform's settings`, shown[0]?.description === description, JSON.stringify(shown));
    check(`${platform}: the top bar ${homeButton ? "has" : "has no"} home button`, ((await page.$(".topbar-home")) !== null) === homeButton);
    await page.close();
  }
}

async function navigationAndKeys() {
  const table = answers({
    get_file_transcription_queue: ok({ jobs: [{ id: "4", file_name: "talk.wav", file_path: "/tmp/talk.wav", status: "completed", progress: 100, transcription: "hello there", post_processed_text: null, error: null }], is_processing: false }),
  });
  const { page } = await openPage("/", { table });
  const view = () => page.$eval("[data-view]", (e) => e.getAttribute("data-view"));
  // Whether the page shows the view `name` (the page gets a moment to render after an input).
  const viewIs = (name) => until(page, (n) => document.querySelector("[data-view]")?.getAttribute("data-view") === n, name);
  const header = async () => ((await page.$(".page-header")) ? text(page, ".page-title") : null);
  const seen = [];
  for (const tab of ["stats", "files", "home"]) {
    await page.click(`.topbar-tab[data-tab=${tab}]`);
    await viewIs(tab);
    seen.push([await view(), await page.getAttribute(`.topbar-tab[data-tab=${tab}]`, "aria-current"), await header()]);
  }
  check("the tab strip switches views without a page header", JSON.stringify(seen) === JSON.stringify([["stats", "page", null], ["files", "page", null], ["home", "page", null]]), JSON.stringify(seen));
  check("home marks the root as home", (await page.getAttribute(".app-root", "data-app-view")) === "home");
  await page.click(".topbar-icon[aria-label=Help]");
  check("the help button opens help with its large header", (await viewIs("help")) && (await header()) === "Help");
  await page.click(".topbar-icon[aria-label=Settings]");
  check("the settings button opens settings with its header", (await viewIs("settings")) && (await header()) === "Settings");
  check("other views mark the root as settings", (await page.getAttribute(".app-root", "data-app-view")) === "settings");

  await page.click("[data-testid=open-models]");
  check("a sub-view opens over the tab with a back button", (await viewIs("models")) && (await header()) === "Models" && (await page.$(".page-header-compact [aria-label=Back]")) !== null);
  await page.evaluate(() => {
    const input = document.createElement("input");
    input.id = "probe";
    document.body.appendChild(input);
  });
  await page.focus("#probe");
  await page.keyboard.press("Escape");
  await page.waitForTimeout(150); // a wrong close would have rendered by now
  check("Escape while typing changes nothing", (await viewIs("models")));
  await page.evaluate(() => document.getElementById("probe").remove());
  await page.keyboard.press("Escape");
  check("Escape closes the sub-view", (await viewIs("settings")));
  await page.click("[data-testid=open-models]");
  await page.click(".page-header-compact [aria-label=Back]");
  check("the back button closes the sub-view", (await viewIs("settings")));
  await page.click("[data-testid=open-models]");
  await page.click(".topbar-tab[data-tab=stats]");
  check("choosing a tab closes the sub-view", (await viewIs("stats")));

  // File detail page: opens from the list, Escape closes it, and it gives way when its job leaves.
  await page.click(".topbar-tab[data-tab=files]");
  await page.click("[data-job='4'] button");
  check("a finished job opens its detail page", (await viewIs("file-detail")) && (await text(page, ".file-result")) === "hello there");
  await page.keyboard.press("Escape");
  check("Escape closes the file detail page", (await viewIs("files")));
  await page.click("[data-job='4'] button");
  await emit(page, "file-transcription-queue-snapshot", { jobs: [], is_processing: false });
  await page.waitForSelector("[data-view=files]");
  check("a detail page whose job left the queue gives way to the list", (await viewIs("files")));

  // Ctrl+Shift+D and Meta+Shift+D flip the debug setting; the debug page closes when it goes off.
  await page.click(".topbar-icon[aria-label=Settings]");
  await page.keyboard.press("Control+Shift+D");
  await page.waitForSelector("[data-testid=open-debug]");
  check("Ctrl+Shift+D turns the debug setting on", JSON.stringify(await calls(page, "change_debug_mode_setting")) === '[{"enabled":true}]');
  await page.click("[data-testid=open-debug]");
  check("the debug page opens while the setting is on", (await viewIs("debug")));
  await page.keyboard.press("Meta+Shift+KeyD");
  await page.waitForSelector("[data-view=settings]");
  check("Meta+Shift+D turns it off and the debug page closes", (await viewIs("settings")) && JSON.stringify(await calls(page, "change_debug_mode_setting")) === '[{"enabled":true},{"enabled":false}]');
  await page.close();
}

async function debugKeyBeforeSettings() {
  const { page } = await openPage("/", { table: answers({ get_app_settings: "hang" }) });
  await page.keyboard.press("Control+Shift+d");
  await until(page, () => window.__calls.some((c) => c.cmd === "change_debug_mode_setting"));
  check("Ctrl+Shift+D before the settings load turns debug on", JSON.stringify(await calls(page, "change_debug_mode_setting")) === '[{"enabled":true}]');
  await page.close();
}

async function storeErrors() {
  // Commands without a body in this build: the views show the backend's text and keep working.
  const { page } = await openPage("/", { table: answers({ get_file_transcription_queue: undefined, change_ptt_setting: undefined }) });
  await page.click(".topbar-tab[data-tab=files]");
  check("the files view shows why the queue could not be read",
    await waitText(page, "[data-view=files] [role=alert]", "Command get_file_transcription_queue is not available in this build"));
  await page.click(".topbar-icon[aria-label=Settings]");
  const ptt = page.getByRole("switch", { name: "Push to talk" });
  await ptt.click();
  await page.waitForSelector(".setting-row-error");
  check("a refused setting write shows its error and the old value",
    (await text(page, ".setting-row-error")) === "Command change_ptt_setting is not available in this build" && (await ptt.getAttribute("aria-checked")) === "false");
  await page.close();
}

async function settingRows() {
  const table = answers({ change_audio_feedback_setting: "hang", get_available_microphones: "hang", change_audio_feedback_volume_setting: ok() });
  const { page } = await openPage("/", { table });
  await page.click(".topbar-icon[aria-label=Settings]");
  const slider = page.getByRole("slider", { name: "Volume" });
  await slider.focus();
  for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowRight");
  const volumes = (await calls(page, "change_audio_feedback_volume_setting")).map((a) => a.volume);
  check("a slider moved across five values writes five times", JSON.stringify(volumes) === "[0.51,0.52,0.53,0.54,0.55]", JSON.stringify(volumes));
  const picker = page.locator("button[aria-label=Microphone]");
  check("a device picker whose list is still loading is disabled and says so",
    (await picker.isDisabled()) && (await picker.innerText()) === "Loading microphones…");
  const feedback = page.getByRole("switch", { name: "Sound feedback" });
  await feedback.click();
  check("a switch whose setting is being written is disabled with its spinner",
    (await feedback.isDisabled()) && (await page.$(".switch-spinner")) !== null && (await feedback.getAttribute("aria-checked")) === "false");
  await page.close();
  // A loaded list: "Default" first and chosen for a stored null; choosing it again sends "default".
  const loaded = await openPage("/", { table: answers({ set_selected_microphone: ok() }) });
  await loaded.page.click(".topbar-icon[aria-label=Settings]");
  await until(loaded.page, () => !document.querySelector("button[aria-label=Microphone]").disabled);
  await loaded.page.click("button[aria-label=Microphone]");
  const options = await loaded.page.$$eval("[role=option]", (all) => all.map((o) => [o.textContent, o.getAttribute("aria-selected")]));
  check("the device list begins with the default entry, chosen for a stored null",
    JSON.stringify(options) === JSON.stringify([["Default", "true"], ["USB Mic", "false"]]), JSON.stringify(options));
  await loaded.page.click("[role=option] >> text=USB Mic");
  await loaded.page.click("button[aria-label=Microphone]");
  await loaded.page.click("[role=option] >> text=Default");
  check("choosing devices sends their names and \"default\"",
    JSON.stringify(await calls(loaded.page, "set_selected_microphone")) === '[{"deviceName":"USB Mic"},{"deviceName":"default"}]');
  await loaded.page.close();
}

async function languageSwitch() {
  const { page } = await openPage("/");
  await page.click(".topbar-icon[aria-label=Settings]");
  const before = await page.evaluate(() => document.body.innerText);
  await page.click("button[aria-label='Application Language']");
  await page.click("[role=option] >> text=Русский (Russian)");
  await until(page, () => document.documentElement.lang === "ru");
  const after = await page.evaluate(() => document.body.innerText);
  check("the language switch is stored", JSON.stringify(await calls(page, "change_app_language_setting")) === '[{"language":"ru"}]');
  const englishLeft = before.split("\n").map((l) => l.trim()).filter((l) => l && /[a-z]{3}/.test(l) && after.includes(l) && !/Velmar|English|USB Mic|Русский|^Small <img/.test(l));
  check("switching to Russian changes every text at once", englishLeft.length === 0 && after.includes("Настройки") && after.includes("Главная"), JSON.stringify(englishLeft));
  check("the document language follows", (await page.getAttribute("html", "lang")) === "ru" && (await page.getAttribute("html", "dir")) === "ltr");
  await page.click("button[aria-label='Язык приложения']");
  await page.click("[role=option] >> text=English (English)");
  await until(page, () => document.documentElement.lang === "en");
  check("and back to English", (await page.evaluate(() => document.body.innerText)) === before);
  await page.close();
}

async function reducedMotion() {
  const durations = {};
  for (const motion of ["no-preference", "reduce"]) {
    const page = await context.newPage();
    await page.emulateMedia({ reducedMotion: motion });
    await page.addInitScript(mockTransport, answers());
    await page.addInitScript(`${injected}(${JSON.stringify({ label: "main", platform: "linux", osType: "linux" })});`);
    await page.goto(`${origin}/`);
    await page.waitForSelector(".page-enter-home");
    durations[motion] = await page.$eval(".page-enter-home", (e) => [getComputedStyle(e).animationName, getComputedStyle(e).animationDuration]);
    await page.close();
  }
  check("pages enter with their animation", JSON.stringify(durations["no-preference"]) === '["page-enter-home","0.28s"]', JSON.stringify(durations));
  check("with reduced motion pages appear without movement", durations.reduce[0] === "none" || parseFloat(durations.reduce[1]) < 0.001, JSON.stringify(durations));
}

async function overlayPage() {
  for (const path of ["/src/overlay/index.html", "/src/overlay"]) {
    const { page, problems } = await openPage(path, { label: "recording_overlay", ready: ".overlay-pill" });
    await until(page, () => window.__listeners.some((l) => l.event === "hide-overlay") && document.documentElement.lang === "en");
    const pill = ".overlay-pill";
    check(`overlay ${path}: hidden at first`, (await page.getAttribute(pill, "data-visible")) === "false");
    check(`overlay ${path}: the document is marked for the page`, (await page.title()) === "Recording Overlay");
    await emit(page, "show-overlay", "recording");
    await page.waitForSelector(".overlay-visible");
    check("show-overlay recording shows the label, nine bars and the stop button",
      (await text(page, ".overlay-label")) === "Recording…" && (await page.$$(".overlay-bar")).length === 9 && (await page.$(".overlay-stop")) !== null);
    check("the overlay is a live status region named by its label", (await page.getAttribute(pill, "aria-label")) === "Recording…");
    for (let i = 0; i < 3; i++) await emit(page, "mic-level", [1, 1, 1, 1, 1, 1, 1, 1, 1]);
    await emit(page, "mic-level", [1]);
    await page.waitForTimeout(150);
    const bars = await page.$$eval(".overlay-bar", (all) => all.map((b) => parseFloat(b.style.height)));
    // First bar: 0.657 * 0.7 + 0.3 = 0.76; the others fall back to 0.46 (a missing value counts as 0).
    check("level bars follow the smoothed levels", Math.abs(bars[0] - (4 + Math.pow(0.7599, 0.7) * 14)) < 0.05 && Math.abs(bars[1] - (4 + Math.pow(0.4599, 0.7) * 14)) < 0.05, JSON.stringify(bars));
    await page.click(".overlay-stop");
    await until(page, () => window.__calls.some((c) => c.cmd === "finish_recording"));
    check("the stop button calls finish_recording", JSON.stringify(await calls(page, "finish_recording")) === "[{}]");
    await emit(page, "show-overlay", "transcribing");
    await page.waitForSelector(".overlay-busy");
    check("transcribing: label only, no bars, no stop button",
      (await text(page, ".overlay-label")) === "Transcribing..." && (await page.$$(".overlay-bar")).length === 0 && (await page.$(".overlay-stop")) === null);
    await emit(page, "show-overlay", "warming-up");
    check("an unknown state shows processing with the busy look", await waitText(page, ".overlay-label", "Processing...") && (await page.$(".overlay-busy")) !== null);
    await emit(page, "hide-overlay", null);
    await page.waitForSelector(".overlay-pill:not(.overlay-visible)");
    await page.waitForTimeout(300);
    check("hide-overlay fades the pill out", (await page.$eval(pill, (e) => getComputedStyle(e).opacity)) === "0");
    await emit(page, "show-overlay", "recording");
    await page.waitForSelector(".overlay-bar");
    const fresh = await page.$$eval(".overlay-bar", (all) => all.map((b) => parseFloat(b.style.height)));
    check("a recording after transcribing starts with the bars at zero", fresh.every((h) => h === 4), JSON.stringify(fresh));
    const shellCalls = [...new Set((await page.evaluate(() => window.__calls)).map((c) => c.cmd).filter((c) => c.startsWith("shellkit:")))];
    check("overlay page uses no shell command but event subscriptions",
      shellCalls.every((c) => c === "shellkit:event.listen" || c === "shellkit:event.unlisten"), JSON.stringify(shellCalls));
    check("overlay re-colours the main window's frame", JSON.stringify(await calls(page, "sync_window_chrome_command")) === '[{"surface":"standard"}]');
    check("overlay page runs without errors", problems.length === 0, problems.join(" | "));
    await page.close();
  }
  // A failed settings read leaves the overlay in Russian.
  const { page } = await openPage("/src/overlay/index.html", { table: answers({ get_app_settings: undefined }), label: "recording_overlay", ready: ".overlay-pill" });
  await emit(page, "show-overlay", "recording");
  check("overlay without settings speaks Russian", await waitText(page, ".overlay-label", "Запись…"));
  await page.close();
}

const historyEntry = (id, text, secondsAgo = 60) => ({
  id, file_name: `${id}.wav`, timestamp: Math.floor(Date.now() / 1000) - secondsAgo, saved: false, title: "",
  transcription_text: text, post_processed_text: null, post_process_prompt: null, post_process_requested: false,
});

async function homeView() {
  const table = answers({
    get_history_entries: ok({ entries: [historyEntry(5, "<b>bold</b> words"), historyEntry(4, "   "), historyEntry(3, "older text", 3 * 86400)], has_more: false }),
    get_history_stats: ok({ words_today: 42, total_words: 0, total_dictations: 0, dictation_speed_wpm: 0, daily: [] }),
    "shellkit:clipboard.write_text": ok(),
    delete_history_entry: ok(),
    get_app_settings: ok(settingsRecord({ bindings: { transcribe: { id: "transcribe", name: "", description: "", default_binding: "", current_binding: "ctrl+space" } } })),
  });
  const { page, problems } = await openPage("/", { table });
  await page.waitForSelector(".recent-row");
  const rows = () => page.$$eval(".recent-row", (all) => all.map((r) => [r.closest("ul").dataset.group, r.querySelector(".recent-text").textContent]));
  check("home: today's and earlier entries, a blank entry left out, markup shown as text",
    JSON.stringify(await rows()) === JSON.stringify([["today", "<b>bold</b> words"], ["earlier", "older text"]]) && (await page.$$(".recent-text b")).length === 0,
    JSON.stringify(await rows()));
  check("home: words today and the hint with the shortcut", await waitText(page, "[data-testid=words-today]", "42") && (await text(page, ".home-hint")) === "Ctrl + Space — start/stop");
  check("home: the list and the counter were asked with their limits",
    JSON.stringify(await calls(page, "get_history_entries")) === '[{"cursor":null,"limit":25}]' && JSON.stringify(await calls(page, "get_history_stats")) === '[{"days":1}]');

  await page.click("[data-entry='3'] .recent-copy");
  await waitText(page, "[data-entry='3'] .recent-meta", "Copied");
  check("home: a click copies the row's text and marks it copied",
    JSON.stringify(await calls(page, "shellkit:clipboard.write_text")) === '[{"text":"older text"}]' && (await text(page, "[data-entry='3'] .recent-meta")) === "Copied");

  await page.click("[data-entry='5'] [aria-label='Send to Velmar']");
  await page.waitForSelector(".toast");
  check("home: a send the backend refuses shows its text", (await toastTexts(page))[0]?.title === "Command send_history_to_cloud is not available in this build");

  // Events merge without a reload; a deleted id never comes back, even from a later load.
  await emit(page, "history-update-payload", { action: "added", entry: historyEntry(9, "fresh dictation", 1) });
  await emit(page, "history-update-payload", { action: "deleted", id: 3 });
  await until(page, () => document.querySelector(".recent-row-newest")?.textContent.includes("fresh dictation"));
  check("home: an added entry leads the list, a deleted one leaves it",
    JSON.stringify((await rows()).map((r) => r[1])) === JSON.stringify(["fresh dictation", "<b>bold</b> words"]), JSON.stringify(await rows()));
  check("home: the counter is asked again on a history change", await until(page, () => window.__calls.filter((c) => c.cmd === "get_history_stats").length >= 2));

  await page.click("[data-entry='5'] [aria-label='Delete entry']");
  check("home: a delete removes the row at once", await until(page, () => !document.querySelector("[data-entry='5']")) &&
    JSON.stringify(await calls(page, "delete_history_entry")) === '[{"id":5}]');
  await page.evaluate((entries) => {
    window.__answers.delete_history_entry = { ok: false, error: "database is locked" };
    window.__answers.get_history_entries = { ok: true, value: { entries, has_more: false } };
  }, [historyEntry(9, "fresh dictation", 1), historyEntry(5, "<b>bold</b> words")]);
  await page.click("[data-entry='9'] [aria-label='Delete entry']");
  check("home: a refused delete brings the row back through a reload and says so",
    await until(page, () => !!document.querySelector("[data-entry='9']") && [...document.querySelectorAll(".toast-title")].some((t) => t.textContent === "Failed to delete entry. Please try again.")) &&
    (await calls(page, "get_history_entries")).length === 2 && !(await page.$("[data-entry='5']")));

  // Recording: the stop button replaces the counter and the quick settings are disabled.
  await emit(page, "app-activity-changed", "recording");
  await page.waitForSelector("[data-testid=stop-recording]");
  check("home: while recording the status says so and the toolbar is disabled",
    (await text(page, ".home-title")) === "Recording" && (await page.getAttribute(".home-toolbar", "aria-disabled")) === "true" &&
    (await page.getByRole("switch", { name: "Mode" }).isDisabled()) && (await page.locator(".home-toolbar button[aria-label=Microphone]").isDisabled()));
  await page.click("[data-testid=stop-recording]");
  check("home: the stop button finishes the recording", await until(page, () => window.__calls.some((c) => c.cmd === "finish_recording")));
  await emit(page, "app-activity-changed", "warming-up");
  await page.waitForTimeout(100);
  check("home: an unknown activity is ignored", (await text(page, ".home-title")) === "Recording");
  const unexpected = problems.filter((p) => !p.includes("Failed to"));
  check("home runs without errors", unexpected.length === 0, unexpected.join(" | "));
  await page.close();

  // No model: setup needed, amber dot, disabled toolbar.
  const bare = await openPage("/", { table: answers({ get_current_model: ok(""), get_history_entries: ok({ entries: [], has_more: false }) }) });
  await waitText(bare.page, ".home-title", "Setup needed");
  check("home without a model: setup needed with the busy dot and a disabled toolbar",
    (await bare.page.getAttribute(".home-status .status-dot", "data-state")) === "busy" && (await bare.page.getAttribute(".home-toolbar", "aria-disabled")) === "true" &&
    (await waitText(bare.page, ".recent-empty", "Your dictations will appear here")) && (await text(bare.page, "[data-testid=readiness]")).includes("Download and select a speech model"));
  await bare.page.close();
}

// Chooses an open list's option by its text; the list may open below the fold of the scrolled view.
const pickOption = (page, label) =>
  page.evaluate((l) => [...document.querySelectorAll("[role=option]")].find((o) => o.textContent === l).click(), label);

async function settingsView() {
  const cloud = (over = {}) => ({ connected: false, email: null, name: null, verificationUrl: null, userCode: null, ...over });
  const table = answers({
    get_available_models: ok([model("small", "Small"), model("tiny", "Tiny <i>x</i>"), model("big", "Big", { is_downloaded: false })]),
    set_active_model: { ok: false, error: "model file missing" },
    get_cloud_status: ok(cloud()),
    start_cloud_login: ok(cloud({ userCode: "ABCD-1234", verificationUrl: "https://example.invalid/device" })),
    poll_cloud_login: ok(cloud({ userCode: "ABCD-1234" })),
    "shellkit:opener.open_url": ok(),
    get_available_accelerators: ok({ whisper: ["auto", "cpu", "gpu"], ort: ["cpu"], gpu_devices: [{ id: 0, name: "Radeon", total_vram_mb: 8192 }], ort_gpu_devices: [{ id: 0, name: "Radeon", total_vram_mb: 512 }] }),
    change_whisper_accelerator_setting: ok(),
    change_whisper_gpu_device: ok(),
    change_audio_feedback_setting: ok(),
    get_app_settings: ok(settingsRecord({ ort_accelerator: "auto", ort_gpu_device: -1 })),
  });
  const page = await context.newPage();
  await page.clock.install();
  await page.addInitScript(mockTransport, table);
  await page.addInitScript(`${injected}(${JSON.stringify({ label: "main", platform: "linux", osType: "linux" })});`);
  await page.goto(`${origin}/`);
  await page.waitForSelector(".topbar");
  await page.click(".topbar-icon[aria-label=Settings]");

  // Model: only downloaded models are offered; a refused switch says so and keeps the current one.
  await page.click("button[aria-label=Model]");
  const models = await page.$$eval("[role=option]", (all) => all.map((o) => o.textContent));
  check("settings: the model choice lists the downloaded models by name, as text",
    JSON.stringify(models) === JSON.stringify(["Small", "Tiny <i>x</i>"]) && (await page.$$("[role=option] i")).length === 0, JSON.stringify(models));
  await pickOption(page, "Tiny <i>x</i>");
  check("settings: a refused model switch shows its toast and keeps the model",
    (await waitText(page, ".toast-title", "Failed to switch model")) && JSON.stringify(await calls(page, "set_active_model")) === '[{"modelId":"tiny"}]' &&
    (await text(page, "button[aria-label=Model]")).includes("Small"));

  // Accelerators: labels with memory; a GPU choice writes the accelerator, then the device.
  await page.click("[data-testid=advanced-toggle]");
  await page.click("button[aria-label='Whisper acceleration']");
  const whisper = await page.$$eval("[role=option]", (all) => all.map((o) => o.textContent));
  check("settings: the Whisper choices name the GPU with its memory", JSON.stringify(whisper) === JSON.stringify(["Automatic", "Radeon (8.0 GB)", "CPU"]), JSON.stringify(whisper));
  await pickOption(page, "Radeon (8.0 GB)");
  await until(page, () => window.__calls.some((c) => c.cmd === "change_whisper_gpu_device"));
  const order = (await page.evaluate(() => window.__calls)).filter((c) => c.cmd.startsWith("change_whisper")).map((c) => [c.cmd, c.args]);
  check("settings: a GPU choice writes the accelerator first, then the device",
    JSON.stringify(order) === JSON.stringify([["change_whisper_accelerator_setting", { accelerator: "gpu" }], ["change_whisper_gpu_device", { device: 0 }]]), JSON.stringify(order));
  check("settings: a stored GigaAM auto with devices listed shows CPU", (await text(page, "button[aria-label='GigaAM acceleration']")).includes("CPU"));

  // Sound feedback off hides the output device and volume rows.
  await page.getByRole("switch", { name: "Sound feedback" }).click();
  check("settings: with feedback off neither output device nor volume is shown",
    await until(page, () => !document.querySelector("[role=slider]") && !document.querySelector("button[aria-label='Output device']")));

  // Cloud: the code shows, the browser opens, polling goes on through transport errors and stops on expiry.
  await page.click("[data-testid=cloud-connect]");
  await waitText(page, ".cloud-code", "ABCD-1234");
  check("settings: connecting shows the code and opens the confirmation page",
    JSON.stringify(await calls(page, "shellkit:opener.open_url")) === '[{"url":"https://example.invalid/device"}]');
  const polls = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === "poll_cloud_login").length);
  await page.clock.runFor(3000);
  await until(page, async () => true);
  const firstPolls = await polls();
  await page.evaluate(() => { window.__answers.poll_cloud_login = { ok: false, error: "error sending request for url (https://cloud.invalid/api/desktop/device/poll)" }; });
  await page.clock.runFor(6000);
  await page.waitForTimeout(50);
  check("settings: polling every 3 s goes on through transport errors", firstPolls === 1 && (await polls()) === 3 && (await page.$(".cloud-code")) !== null, `${firstPolls} ${await polls()}`);
  await page.evaluate(() => { window.__answers.poll_cloud_login = { ok: false, error: "Код истёк. Начните вход заново." }; });
  await page.clock.runFor(3000);
  await until(page, () => !document.querySelector(".cloud-code"));
  const expiredToasts = (await toastTexts(page)).filter((t) => t.title === "Код истёк. Начните вход заново.");
  await page.clock.runFor(9000);
  await page.waitForTimeout(50);
  check("settings: an expired code stops polling with one error toast", (await polls()) === 4 && expiredToasts.length === 1 && (await page.$(".cloud-code")) === null,
    `${await polls()} ${JSON.stringify(await toastTexts(page))}`);
  // A fresh code that is approved connects and shows the account.
  await page.evaluate(() => { window.__answers.poll_cloud_login = { ok: true, value: { connected: true, email: "me@example.invalid", name: null, verificationUrl: null, userCode: null } }; });
  await page.click("[data-testid=cloud-connect]");
  await waitText(page, ".cloud-code", "ABCD-1234");
  await page.clock.runFor(3000);
  check("settings: an approved poll shows the account", await waitText(page, "[data-view=settings]", "me@example.invalid") && (await page.$("[data-testid=cloud-logout]")) !== null);
  await page.close();
}

async function modelsView() {
  const table = answers({
    get_available_models: ok([
      model("small", "Small", { supported_languages: ["en", "de"], size_mb: 150 }),
      model("mine", "Mine", { is_custom: true, supported_languages: ["en"] }),
      model("big", "Big <u>x</u>", { is_downloaded: false, supported_languages: ["ru"], size_mb: 1536 }),
      model("ru-only", "Russian", { is_downloaded: true, supported_languages: ["ru"] }),
    ]),
    "shellkit:dialog.message": ok("No"),
    download_model: "hang",
    delete_model: ok(),
    set_active_model: ok(),
  });
  const { page, problems } = await openPage("/", { table });
  await page.click(".topbar-icon[aria-label=Settings]");
  await page.click("[data-testid=open-models]");
  await page.waitForSelector(".model-card");
  const groups = () => page.$$eval(".model-cards", (all) => all.map((g) => [g.dataset.group, [...g.querySelectorAll(".model-card")].map((c) => c.dataset.model)]));
  check("models: the current model first, custom ones last, the rest available",
    JSON.stringify(await groups()) === JSON.stringify([["yours", ["small", "ru-only", "mine"]], ["available", ["big"]]]), JSON.stringify(await groups()));
  check("models: names show as text with size and state", (await text(page, "[data-model=big] .model-name")) === "Big <u>x</u>" &&
    (await text(page, "[data-model=big] .model-size")).includes("1.5 GB") && (await page.getAttribute("[data-model=small]", "data-status")) === "active");

  // Filter: German leaves the one model that speaks it; a language nobody speaks leaves the note only.
  await page.click("button[aria-label='All languages']");
  await pickOption(page, "German");
  await until(page, () => document.querySelectorAll(".model-card").length === 1);
  check("models: the language filter keeps the models that speak it", JSON.stringify(await groups()) === JSON.stringify([["yours", ["small"]]]));
  await page.click("button[aria-label='All languages']");
  await pickOption(page, "Welsh");
  check("models: a language no model speaks leaves only the note", await waitText(page, "[data-testid=no-models-match]", "No models match") && (await page.$$(".model-card")).length === 0);

  // Delete asks first; the active model gets its own question; No changes nothing, Yes deletes.
  await page.click("[aria-label=Back]");
  await page.click("[data-testid=open-models]");
  await page.waitForSelector("[data-model=small] .model-delete");
  check("models: reopening resets the filter", (await page.$$(".model-card")).length === 4);
  await page.click("[data-model=small] .model-delete");
  await until(page, () => window.__calls.some((c) => c.cmd === "shellkit:dialog.message"));
  const asked = (await calls(page, "shellkit:dialog.message"))[0];
  check("models: deleting the active model asks with its own question, as a Yes/No warning",
    asked.title === "Delete model" && asked.message.startsWith("Small is your active model") && asked.kind === "warning" && asked.buttons === "YesNo", JSON.stringify(asked));
  await page.waitForTimeout(100);
  check("models: answering No deletes nothing", (await calls(page, "delete_model")).length === 0);
  await page.evaluate(() => { window.__answers["shellkit:dialog.message"] = { ok: true, value: "Yes" }; });
  await page.click("[data-model=mine] .model-delete");
  check("models: answering Yes deletes", await until(page, () => window.__calls.some((c) => c.cmd === "delete_model")) &&
    JSON.stringify(await calls(page, "delete_model")) === '[{"modelId":"mine"}]');

  // Download and select from the cards.
  await page.click("[data-model=big]");
  check("models: a click on a downloadable card starts its download", await until(page, () => document.querySelector("[data-model=big]")?.dataset.status === "downloading") &&
    JSON.stringify(await calls(page, "download_model")) === '[{"modelId":"big"}]');
  await page.click("[data-model=ru-only]");
  check("models: a click on an installed card makes it active", await until(page, () => window.__calls.some((c) => c.cmd === "set_active_model")) &&
    JSON.stringify(await calls(page, "set_active_model")) === '[{"modelId":"ru-only"}]');
  const unexpected = problems.filter((p) => !p.includes("Failed to"));
  check("models view runs without errors", unexpected.length === 0, unexpected.join(" | "));
  await page.close();
}

async function filesView() {
  const job = (id, over = {}) => ({ id, file_name: `${id}.wav`, file_path: `/tmp/${id}.wav`, status: "completed", progress: 100, save_to_history: false, paste_result: false,
    created_at: 1_700_000_000, duration_millis: 3_725_000, transcription: null, post_processed_text: null, history_entry_id: null, error: null, ...over });
  const jobs = [
    job("9", { transcription: "nine words here", post_processed_text: "  " }),
    job("10", { file_name: "<b>ten</b>.mp3", status: "transcribing", progress: 40 }),
    job("3", { created_at: 1_600_000_000, status: "failed", error: "decoder gave up" }),
  ];
  const table = answers({
    get_file_transcription_queue: ok({ jobs, is_processing: true }),
    enqueue_file_transcriptions: ok(["11"]),
    "shellkit:dialog.open": ok(["/music/a.MP3", "/music/notes.txt", "/music/b.flac", "/music/talk"]),
    delete_file_transcription_job: ok(),
  });
  const { page, problems } = await openPage("/", { table });
  await page.click(".topbar-tab[data-tab=files]");
  await page.waitForSelector(".job-row");
  const order = await page.$$eval(".job-row", (all) => all.map((r) => r.dataset.job));
  check("files: newest first, equal times by the larger id", JSON.stringify(order) === '["10","9","3"]', JSON.stringify(order));
  check("files: a job seen failed is announced with its error and file name",
    await until(page, () => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("decoder gave up") && t.textContent.includes("3.wav"))));
  check("files: file names are text; the running job shows progress, status and processing line",
    (await text(page, "[data-job='10'] .job-name")) === "<b>ten</b>.mp3" && (await page.$("[data-job='10'] .job-progress-fill[style*='40%']")) !== null &&
    (await text(page, "[data-view=files]")).includes("Processing…"));
  check("files: meta line with duration, date and words", /^1:02:05 · .+ · 3 words$/.test(await text(page, "[data-job='9'] .job-meta")), await text(page, "[data-job='9'] .job-meta"));

  // Picking: unsupported files are skipped with a warning, the rest queued with the page's options.
  await page.evaluate(() => document.querySelectorAll(".toast-close").forEach((b) => b.click()));
  await page.click("[data-testid=drop-zone]");
  await until(page, () => window.__calls.some((c) => c.cmd === "enqueue_file_transcriptions"));
  const request = (await calls(page, "enqueue_file_transcriptions"))[0]?.request;
  check("files: picked files go to the queue, unsupported ones skipped",
    JSON.stringify(request?.items.map((i) => [i.file_path, i.save_to_history, i.paste_result])) === JSON.stringify([["/music/a.MP3", false, false], ["/music/b.flac", false, false]]), JSON.stringify(request));
  check("files: the picker asks for the audio formats", JSON.stringify((await calls(page, "shellkit:dialog.open"))[0]?.filters) === JSON.stringify([{ name: "Audio", extensions: ["wav", "mp3", "m4a", "mp4", "flac", "ogg", "aac"] }]));
  check("files: two files skipped and two added say so", await waitText(page, "[data-testid=last-added]", "2 files added") &&
    (await toastTexts(page)).some((t) => t.title === "2 unsupported files skipped"));

  // Drops count only over the zone.
  const zone = await page.locator("[data-testid=drop-zone]").boundingBox();
  await emit(page, "shellkit://drag-drop", { paths: ["/music/outside.wav"], position: { x: zone.x + zone.width / 2, y: zone.y + zone.height + 300 } });
  await page.waitForTimeout(100);
  check("files: a drop outside the zone is ignored", (await calls(page, "enqueue_file_transcriptions")).length === 1);
  await emit(page, "shellkit://drag-drop", { paths: ["/music/one.ogg"], position: { x: zone.x + zone.width / 2, y: zone.y + zone.height / 2 } });
  check("files: a drop on the zone queues the file and names it", await waitText(page, "[data-testid=last-added]", "one.ogg") &&
    (await calls(page, "enqueue_file_transcriptions"))[1]?.request.items[0].file_path === "/music/one.ogg");
  await page.evaluate(() => { window.__answers.enqueue_file_transcriptions = { ok: false, error: "queue is full" }; });
  await emit(page, "shellkit://drag-drop", { paths: ["/music/two.wav"], position: { x: zone.x + 5, y: zone.y + 5 } });
  check("files: a refused addition shows the backend's text", await until(page, () => [...document.querySelectorAll(".toast-title")].some((t) => t.textContent === "queue is full")));

  // Detail: the transcription when the polished text is blank, the player through the asset address, delete returns to the list.
  await page.click("[data-job='9'] .job-open");
  await page.waitForSelector("[data-view=file-detail]");
  check("files: the detail shows the transcription when the polished text is blank", (await text(page, ".file-result")) === "nine words here");
  // The player fetches the file through the asset address and plays it from memory; here the fetch is answered in the page.
  await page.evaluate(() => {
    const real = window.fetch;
    window.__fetched = [];
    window.fetch = (url, init) => {
      if (!String(url).startsWith("asset:")) return real(url, init);
      window.__fetched.push(String(url));
      return Promise.resolve(new Response(new Blob(["RIFF"], { type: "audio/wav" })));
    };
  });
  check("files: nothing is read before play", (await page.evaluate(() => window.__fetched.length)) === 0);
  await page.click("[data-testid=audio-player] [aria-label=Play]");
  check("files: the player fetches the source through the asset address on play and plays it from memory",
    await until(page, () => document.querySelector("[data-testid=audio-player] audio")?.getAttribute("src")?.startsWith("blob:")) &&
      JSON.stringify(await page.evaluate(() => window.__fetched)) === JSON.stringify(["asset://localhost/" + encodeURIComponent("/tmp/9.wav")]),
    JSON.stringify(await page.evaluate(() => window.__fetched)));
  await page.click("[data-view=file-detail] [aria-label=Delete]");
  await page.evaluate((rest) => window.__emit("file-transcription-queue-snapshot", { jobs: rest, is_processing: false }), jobs.filter((j) => j.id !== "9"));
  check("files: deleting from the detail returns to the list", (await until(page, () => !!document.querySelector("[data-view=files]"))) &&
    JSON.stringify(await calls(page, "delete_file_transcription_job")) === '[{"jobId":"9"}]');
  const unexpected = problems.filter((p) => !p.includes("Failed to") && !p.includes("asset:"));
  check("files view runs without errors", unexpected.length === 0, unexpected.join(" | "));
  await page.close();
}

async function statsView() {
  const daily = Array.from({ length: 14 }, (_, i) => ({ date: `2026-06-${String(i + 1).padStart(2, "0")}`, words: i === 3 ? 1 : i === 13 ? 10_000 : 0, dictations: 1 }));
  const table = answers({ get_history_stats: ok({ words_today: 10_000, total_words: 10_001, total_dictations: 2, dictation_speed_wpm: 0, daily }) });
  const { page } = await openPage("/", { table });
  await page.click(".topbar-tab[data-tab=stats]");
  await page.waitForSelector(".stats-chart rect");
  const rects = await page.$$eval(".stats-chart rect", (all) => all.map((r) => [r.getAttribute("x"), r.getAttribute("y"), r.getAttribute("height"), r.getAttribute("opacity")]));
  check("stats: fourteen bars, a one-word day still 8 high, today full and strongest",
    rects.length === 14 && JSON.stringify(rects[3]) === '["75","112","8","0.55"]' && JSON.stringify(rects[13]) === '["315","0","120","0.95"]', JSON.stringify(rects));
  check("stats: date labels under the first, middle and last bars", (await page.$$(".stats-chart text")).length === 3);
  check("stats: speed 0 shows a dash and the chart asks for two weeks",
    (await text(page, "[data-testid=stats-speed]")) === "—" && (await calls(page, "get_history_stats")).some((a) => a.days === 14));
  const before = (await calls(page, "get_history_stats")).filter((a) => a.days === 14).length;
  await emit(page, "history-update-payload", { action: "deleted", id: 1 });
  check("stats: a history change reloads the figures", await until(page, (n) => window.__calls.filter((c) => c.cmd === "get_history_stats" && c.args.days === 14).length > n, before));
  await page.close();
}

async function helpView() {
  for (const [platform, faq] of [["linux", ["noTextInserted", "poorQuality", "hotkeyConflict", "backgroundRunning"]], ["macos", ["noTextInserted", "permissions", "poorQuality", "hotkeyConflict", "backgroundRunning"]]]) {
    const { page } = await openPage("/", { platform, table: answers({ "shellkit:opener.open_url": ok() }) });
    await page.click(".topbar-icon[aria-label=Help]");
    await page.waitForSelector("[data-section=quickStart] .help-content");
    check(`help (${platform}): only the quick start is open at first`, (await page.$$(".help-content")).length === 1);
    await page.click("[data-section=faq] .help-header");
    await page.click("[data-section=modes] .help-header");
    const open = await page.$$eval(".help-open", (all) => all.map((s) => s.dataset.section));
    check(`help (${platform}): sections open independently`, JSON.stringify(open) === '["quickStart","modes","faq"]', JSON.stringify(open));
    const shown = await page.$$eval("[data-faq]", (all) => all.map((q) => q.dataset.faq));
    check(`help (${platform}): the questions for the platform`, JSON.stringify(shown) === JSON.stringify(faq), JSON.stringify(shown));
    if (platform === "linux") {
      await page.click("[data-testid=help-website]");
      check("help: the web site opens in the browser", await until(page, () => window.__calls.some((c) => c.cmd === "shellkit:opener.open_url")) &&
        JSON.stringify(await calls(page, "shellkit:opener.open_url")) === '[{"url":"https://velmar.app/"}]');
    }
    await page.close();
  }
}

async function debugView() {
  const table = answers({ get_app_settings: ok(settingsRecord({ debug_mode: true, paste_delay_ms: 60, extra_recording_buffer_ms: 0 })), change_paste_delay_ms_setting: ok(), change_extra_recording_buffer_setting: ok(), is_laptop: ok(false) });
  const { page } = await openPage("/", { table });
  await page.click(".topbar-icon[aria-label=Settings]");
  await page.click("[data-testid=open-debug]");
  await page.waitForSelector("[data-view=debug]");
  const paste = page.getByRole("slider", { name: "Paste delay" });
  await paste.focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("End");
  const buffer = page.getByRole("slider", { name: "Extra recording time" });
  await buffer.focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("End");
  const delays = (await calls(page, "change_paste_delay_ms_setting")).map((a) => a.delayMs ?? Object.values(a)[0]);
  const buffers = (await calls(page, "change_extra_recording_buffer_setting")).map((a) => Object.values(a)[0]);
  check("debug: the paste delay moves by 10 between 10 and 200", JSON.stringify(delays) === "[50,40,30,200]", JSON.stringify(delays));
  check("debug: the recording buffer moves by 50 up to 1500", JSON.stringify(buffers) === "[50,1500]", JSON.stringify(buffers));
  check("debug: the log level shows Debug when none is stored and the lid row is hidden off laptops",
    (await text(page, "button[aria-label='Log level']")).includes("Debug") && (await page.$("button[aria-label='Microphone with the lid closed']")) === null);
  await page.close();
}

const work = mkdtempSync(join(tmpdir(), "velmar-pages-"));
let server;
try {
  const dist = join(work, "dist");
  await build({ root: webDir, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  const policy = contentSecurityPolicy(dist, readFileSync(join(webDir, "csp.txt"), "utf8"));
  server = await startStaticServer(dist, policy);
  origin = `http://127.0.0.1:${server.address().port}`;
  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  // PAGE_CHECK_ONLY=name[,name] runs a few groups while working on them.
  const only = process.env.PAGE_CHECK_ONLY?.split(",");
  const groups = { startUpRouting, errorToasts, otherPlatforms, navigationAndKeys, debugKeyBeforeSettings, storeErrors, settingRows, languageSwitch, reducedMotion, overlayPage, homeView, settingsView, modelsView, filesView, statsView, helpView, debugView };
  for (const [name, run] of Object.entries(groups)) if (!only || only.includes(name)) await run();
} finally {
  await context?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
}

if (failures.length) {
  console.error(`page check: ${failures.length} failed`);
  process.exit(1);
}
console.log("page check: all passed");
