#!/usr/bin/env node
// Page check: both pages in Debian's Chromium against the mocked native side of mock-bridge.mjs.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answers, chromiumPath, haveChromium, model, ok, openMockPage, settingsRecord, startPages, until } from "./mock-bridge.mjs";

if (!haveChromium()) {
  console.log(`page check skipped: ${chromiumPath} not found (install Debian's chromium via scripts/bootstrap)`);
  process.exit(0);
}

const failures = [];
function check(what, condition, detail = "") {
  if (condition) console.log(`ok   ${what}`);
  else {
    console.log(`FAIL ${what} ${detail}`);
    failures.push(what);
  }
}

let pages;

const openPage = (path, options) => openMockPage(pages, path, options);

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const text = (page, selector) => page.locator(selector).innerText();
const waitText = (page, selector, expected) =>
  until(page, ([s, t]) => document.querySelector(s)?.textContent?.includes(t), [selector, expected]);

// Reads again until `ok` holds for the read (or the time is up) and answers the last read: a check reads the
// page only once it has caught up with the step before. The time is generous, as in `until`.
async function eventually(read, ok, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read().catch(() => undefined);
    if (ok(value) || Date.now() > end) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
}
const same = (expected) => (value) => JSON.stringify(value) === JSON.stringify(expected);
// Waits until the page has run what an event or input queued: the renderer's scheduler posts its work as
// messages, so a few rounds of messages queued behind it cover a render and the effects it schedules. It
// takes no timers, which a check's fake clock may hold still. A check that something did not happen reads
// after this.
const pageIdle = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 4; i++) {
      await new Promise((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = r;
        channel.port2.postMessage(null);
      });
    }
  });

// Moves a check's fake clock on once the page has finished what it was doing: a poll whose last check is
// still being answered skips its tick.
async function runClock(page, ms) {
  await pageIdle(page);
  await page.clock.runFor(ms);
  await pageIdle(page);
}

async function toastTexts(page) {
  return page.$$eval(".toast", (all) => all.map((t) => ({ title: t.querySelector(".toast-title")?.textContent, description: t.querySelector(".toast-description")?.textContent ?? null })));
}

async function startUpRouting() {
  {
    const { page, problems, response } = await openPage("/");
    check("main page is served with the content-security policy", !!response.headers()["content-security-policy"]);
    check("a model present: the shell opens on the home tab", (await page.getAttribute(".app-root", "data-app-view")) === "home");
    // The root shows nothing until the start check answers, so it is asked at page start, not after the root's
    // first render (whose settings hook asks for the default settings).
    const order = (await page.evaluate(() => window.__calls)).map((c) => c.cmd);
    check("the start check is asked before the root first renders",
      order.indexOf("has_any_models_available") >= 0 && order.indexOf("has_any_models_available") < order.indexOf("get_default_settings"), order.slice(0, 8).join(","));
    check("the root carries the platform; its text is 15 px", (await page.getAttribute("html", "data-platform")) === "linux" &&
      (await page.$eval("html", (e) => getComputedStyle(e).fontSize)) === "15px");
    check("the page is marked light", (await page.getAttribute("html", "data-theme")) === "light");
    check("the settings' language applies", await until(page, () => document.documentElement.lang === "en" && document.querySelector(".topbar-tabs")?.textContent.includes("Home")));
    check("Linux: the home button shows the product name", (await text(page, ".topbar-home")).includes("Velmar"));
    // Hover once the bar's entry movement has ended, so the pointer stays on the button.
    await until(page, () => document.getAnimations().every((a) => a.playState !== "running"));
    await page.hover(".topbar-home");
    check("Linux: the home button's tooltip shows the shell's version", await waitText(page, ".tooltip", "v9.8.7"));
    await until(page, () => window.__calls.some((c) => c.cmd === "initialize_shortcuts"));
    check("the first start initialises input and shortcuts once", (await calls(page, "initialize_shortcuts")).length === 1 && (await calls(page, "initialize_enigo")).length === 1);
    check("the window chrome is synced as standard", (await calls(page, "sync_window_chrome_command")).every((a) => a.surface === "standard"));
    check("a model name is shown as text, never as markup",
      (await waitText(page, "[data-testid=home-model]", "<img src=x")) && (await page.evaluate(() => window.__xss)) === undefined);

    // Drag region: a press on the bar drags, a double press toggles maximisation, a tab button does not.
    const bar = await page.locator(".topbar-spacer").boundingBox();
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.dblclick(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.click(".topbar-tab[data-tab=stats]");
    await page.waitForSelector("[data-view=stats]");
    const windowCalls = (await page.evaluate(() => window.__calls)).map((c) => c.cmd).filter((c) => c.startsWith("shellkit:window."));
    check("drag region: press drags, double press maximises, a tab does not drag",
      JSON.stringify(windowCalls) === JSON.stringify(["shellkit:window.start_dragging", "shellkit:window.start_dragging", "shellkit:window.toggle_maximize"]),
      JSON.stringify(windowCalls));

    // An inline script that runs does so as it is added; a refused one is reported by an event.
    const blocked = await page.evaluate(() => new Promise((done) => {
      document.addEventListener("securitypolicyviolation", () => done(window.__inline !== 1), { once: true });
      const s = document.createElement("script");
      s.textContent = "window.__inline = 1";
      document.body.appendChild(s);
      if (window.__inline === 1) done(false);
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
    // The clock stands still until the check moves it: a loaded machine must not pass the permission step's
    // 300 ms before the check has seen it.
    const { page } = await openPage("/", { table, ready: ".onboarding", clock: true });
    const steps = [];
    // Each step's way on: the permission step passes by itself, a model card (downloaded, then made active), the ready page's button.
    const advance = [
      async () => {
        await page.waitForSelector("[data-testid=permissions-granted]");
        check("Linux: the permission step shows everything granted, asks nothing and has no button",
          (await page.$("[data-testid=permission-open]")) === null && (await calls(page, "get_windows_microphone_permission_status")).length === 0);
        await runClock(page, 300);
        await page.waitForSelector(".onboarding[data-step=model]");
      },
      async () => {
        const order = await eventually(() => page.$$eval(".model-card", (all) => all.map((c) => c.dataset.model)), same(["base", "tiny"]));
        check("first-run models: recommended first, then by size", JSON.stringify(order) === '["base","tiny"]', JSON.stringify(order));
        await page.click("[data-model=tiny]");
        await until(page, () => window.__calls.some((c) => c.cmd === "download_model"));
        check("first-run models: while one downloads the other cards are disabled", await until(page, () => document.querySelector("[data-model=base]")?.classList.contains("model-card-disabled")));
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
    // Windows with a model and the microphone refused: the window comes forward and the permission step opens;
    // the button opens the privacy page, the page then checks every second and moves on once access is allowed.
    const denied = ok({ supported: true, overall_access: "denied", device_access: "denied", app_access: "allowed", desktop_app_access: "allowed" });
    const table = answers({ get_windows_microphone_permission_status: denied, show_main_window_command: ok(), open_microphone_privacy_settings: ok() });
    const { page } = await openPage("/", { table, platform: "windows", ready: ".onboarding", clock: true });
    check("Windows, microphone denied: the permission step opens", (await page.getAttribute(".onboarding", "data-step")) === "accessibility");
    check("Windows, microphone denied: the window is brought forward", (await calls(page, "show_main_window_command")).length === 1);
    await page.click("[data-testid=permission-open]");
    await page.waitForSelector("[data-permission=microphone][data-state=waiting]");
    const checks = () => calls(page, "get_windows_microphone_permission_status").then((c) => c.length);
    const before = await checks();
    await runClock(page, 1000);
    check("Windows: the button opens the privacy page and the page checks again each second",
      (await calls(page, "open_microphone_privacy_settings")).length === 1 && (await until(page, (n) => window.__calls.filter((c) => c.cmd === "get_windows_microphone_permission_status").length === n + 1, before)) &&
      (await page.$(".onboarding[data-step=accessibility]")) !== null);
    await page.evaluate(() => { window.__answers.get_windows_microphone_permission_status = { ok: true, value: { supported: true, overall_access: "allowed" } }; });
    await runClock(page, 1000);
    await page.waitForSelector("[data-testid=permissions-granted]");
    await runClock(page, 300);
    await page.waitForSelector(".topbar");
    check("Windows: access allowed, the step completes within a second and the model step is skipped", (await page.$(".onboarding")) === null);
    check("Windows: no home button and no version in the top bar", (await page.$(".topbar-home")) === null && !(await text(page, ".topbar")).includes("9.8.7"));
    check("Windows: the root is marked and its text is 16 px", (await page.getAttribute("html", "data-platform")) === "windows" &&
      (await page.$eval("html", (e) => getComputedStyle(e).fontSize)) === "16px");
    await page.close();
  }
}

async function firstRunWithoutModel() {
  // A first run that cannot get a model: one model that is neither on disk nor downloadable, one whose
  // download fails at once (offline), then "Choose a model later".
  const fresh = [
    model("shipped", "Shipped only", { is_downloaded: false, url: null, is_recommended: true, size_mb: 151, supported_languages: [] }),
    model("multi", "Multilingual", { is_downloaded: false, size_mb: 214, supported_languages: [] }),
  ];
  const offline = "Couldn't resolve host name from https://hub.example/multi.bin";
  const transcribe = { id: "transcribe", name: "", description: "", default_binding: "", current_binding: "ctrl+space" };
  for (const pushToTalk of [true, false]) {
    const table = answers({
      has_any_models_available: ok(false),
      get_available_models: ok(fresh),
      get_current_model: ok(""),
      get_app_settings: ok(settingsRecord({ push_to_talk: pushToTalk, bindings: { transcribe } })),
      download_model: { ok: false, error: offline },
    });
    const { page, problems } = await openPage("/", { table, ready: ".onboarding" });
    await page.waitForSelector(".onboarding[data-step=model]");
    if (pushToTalk) {
      check("first run: a model that cannot be had says so on its card and takes no click",
        (await page.getAttribute("[data-model=shipped]", "data-status")) === "unavailable" &&
          (await page.getAttribute("[data-model=shipped]", "role")) === null &&
          (await text(page, "[data-model=shipped] [data-testid=model-unavailable]")).includes("not downloadable"));
      await page.click("[data-model=shipped]");
      await pageIdle(page);
      check("first run: the click on it asks for no download", (await calls(page, "download_model")).length === 0);

      await page.click("[data-model=multi]");
      await until(page, () => window.__calls.some((c) => c.cmd === "download_model"));
      await emit(page, "model-download-failed", { model_id: "multi", error: offline, offline: true });
      const line = "Multilingual could not be downloaded: the computer seems to be offline";
      const shown = await until(page, ([error, short]) =>
        [...document.querySelectorAll(".toast-title")].some((t) => t.textContent === short) &&
        document.querySelector("[data-model=multi]")?.dataset.status === "downloadable" &&
        document.querySelector("[data-model=multi] [data-testid=model-card-error] [role=alert]")?.textContent?.includes(short) &&
        document.querySelector("[data-model=multi] [data-testid=model-card-error-text]")?.textContent === error, [offline, line]);
      check("first run offline: a failing download shows its toast and the card's failure", shown);
      check("first run offline: the cards take clicks again", (await page.$(".model-card-disabled")) === null);
    }
    await page.click("[data-testid=onboarding-next]");
    await page.waitForSelector(".ready-step");
    const steps = await page.$$eval(".step-indicator .step", (all) => all.map((s) => s.classList.contains("step-done")));
    const mode = pushToTalk ? "hold" : "press again";
    check(`"choose later" (${mode}): the ready page says a model is missing, not all set`,
      (await text(page, "[data-testid=ready-model-missing]")).includes("needs a speech model") &&
        !(await text(page, ".ready-card")).includes("You're all set") && (await page.$("[data-testid=ready-close]")) === null);
    check(`"choose later" (${mode}): the model step is not ticked`, JSON.stringify(steps) === "[true,false,true]", JSON.stringify(steps));
    const guide = await text(page, ".quick-start");
    const hint = await text(page, "[data-testid=ready-hint]");
    check(`"choose later" (${mode}): the instructions follow the shortcut mode`,
      pushToTalk
        ? hint.startsWith("Hold Ctrl + Space") && guide.includes("Hold the shortcut") && guide.includes("Release it") && !guide.includes("Press again")
        : hint.startsWith("Press Ctrl + Space") && guide.includes("Press again") && !guide.includes("Hold"),
      `${hint} | ${guide}`);
    await page.click("[data-testid=onboarding-next]");
    await page.waitForSelector(".topbar");
    check(`"choose later" (${mode}): the program opens`, (await page.$(".onboarding")) === null);
    check(`first run without a model (${mode}) runs without errors`, problems.length === 0, problems.join(" | "));
    await page.close();
  }
}

async function permissionStep() {
  // A first run on Windows with a consent that does not refuse: everything granted, no button, then the model step.
  for (const status of [{ supported: true, overall_access: "unknown" }, { supported: false, overall_access: "denied" }]) {
    const table = answers({ has_any_models_available: ok(false), get_current_model: ok(""), get_windows_microphone_permission_status: ok(status) });
    const { page } = await openPage("/", { table, platform: "windows", ready: "[data-testid=permissions-granted]", clock: true });
    check(`Windows ${JSON.stringify(status)}: all granted without a button`, (await page.$("[data-testid=permission-open]")) === null);
    await runClock(page, 300);
    check(`Windows ${JSON.stringify(status)}: the step moves on`, await until(page, () => document.querySelector(".onboarding")?.dataset.step === "model"));
    await page.close();
  }

  const table = answers({
    has_any_models_available: ok(false),
    get_current_model: ok(""),
    get_windows_microphone_permission_status: ok({ supported: true, overall_access: "denied" }),
    open_microphone_privacy_settings: [{ ok: false, error: "no settings application" }, ok()],
  });
  const { page } = await openPage("/", { table, platform: "windows", ready: "[data-testid=permission-open]", clock: true });
  const checks = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === "get_windows_microphone_permission_status").length);
  const failedToasts = () => toastTexts(page).then((all) => all.filter((t) => t.title === "Failed to check permissions. Please try again.").length);
  const tick = async (ms) => {
    await runClock(page, ms);
    await pageIdle(page);
  };
  await page.click("[data-testid=permission-open]");
  check("permissions: a privacy page that cannot open says so and nothing is polled",
    await waitText(page, ".toast-title", "Failed to request permission. Please try again.") && (await page.$("[data-testid=permission-open]")) !== null &&
    (await checks()) === 1);
  await tick(2000);
  check("permissions: no check runs before the button worked", (await checks()) === 1);

  // Three failed checks stop the polling with one toast, and the button returns.
  await page.evaluate(() => { window.__answers.get_windows_microphone_permission_status = { ok: false, error: "consent store unreadable" }; });
  await page.click("[data-testid=permission-open]");
  await page.waitForSelector("[data-state=waiting]");
  await tick(1000);
  await tick(1000);
  check("permissions: two failed checks keep polling", (await checks()) === 3 && (await page.$("[data-state=waiting]")) !== null);
  await tick(1000);
  await page.waitForSelector("[data-testid=permission-open]");
  await tick(3000);
  check("permissions: the third failed check stops polling with its toast", (await checks()) === 4 && (await eventually(failedToasts, (n) => n === 1)) === 1, String(await checks()));
  // Starting again does not forget the failures: the next failed check stops it at once.
  await page.evaluate(() => document.querySelectorAll(".toast-close").forEach((b) => b.click()));
  await page.click("[data-testid=permission-open]");
  await tick(1000);
  await page.waitForSelector("[data-testid=permission-open]");
  await tick(3000);
  check("permissions: polling again stops at the next failed check", (await checks()) === 5 && (await eventually(failedToasts, (n) => n === 1)) === 1, String(await checks()));
  // A successful check clears the count: two more failures are then tolerated.
  await page.evaluate(() => { window.__answers.get_windows_microphone_permission_status = { ok: true, value: { supported: true, overall_access: "denied" } }; });
  await page.click("[data-testid=permission-open]");
  await tick(1000);
  await page.evaluate(() => { window.__answers.get_windows_microphone_permission_status = { ok: false, error: "consent store unreadable" }; });
  await tick(1000);
  await tick(1000);
  check("permissions: a successful check resets the failure count", (await checks()) === 8 && (await page.$("[data-state=waiting]")) !== null, String(await checks()));
  await page.close();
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
    // The mocked settings record toggles: the toast speaks of the recording being on, not of a held shortcut.
    ["recording-error", { error_type: "no_audio", detail: "Recording produced no audio samples" }, "Nothing Was Recorded", "The microphone delivered no speech while recording was on. Check the selected microphone and try again."],
    ["transcription-failed", { error_type: "no_model", detail: "Model is not loaded for transcription." }, "Nothing Was Pasted", "No speech model is selected. Choose one in Settings → Models and try again."],
    ["transcription-failed", { error_type: "transcription_failed", detail: "<b>bad input</b>" }, "Nothing Was Pasted", "The recording could not be transcribed: <b>bad input</b>"],
    ["model-state-changed", { event_type: "loading_failed", model_name: "Tiny", error: "file is damaged" }, "Failed to load model: Tiny", "file is damaged"],
    ["model-state-changed", { event_type: "loading_failed", model_name: "", error: "x" }, "Failed to load model: unknown model", "x"],
  ];
  for (const [event, payload, title, description] of cases) {
    await page.evaluate(() => document.querySelectorAll(".toast-close").forEach((b) => b.click()));
    await until(page, () => !document.querySelector(".toast"));
    await emit(page, event, payload);
    const shown = await eventually(() => toastTexts(page), same([{ title, description }]));
    check(`${event} ${JSON.stringify(payload)} gives its toast`, shown?.length === 1 && shown[0].title === title && shown[0].description === description, JSON.stringify(shown));
  }
  check("backend texts in toasts stay text", (await page.$$(".toast b")).length === 0);
  await emit(page, "model-state-changed", { event_type: "loading_completed", model_name: "Tiny" });
  await pageIdle(page);
  check("a model state change that is no failure gives no toast", (await page.$$(".toast")).length <= 1);
  for (let i = 0; i < 5; i++) await emit(page, "paste-error", null);
  await until(page, () => document.querySelectorAll(".toast").length >= 3);
  await pageIdle(page);
  check("at most three toasts are visible", (await page.$$(".toast")).length === 3);
  await until(page, () => document.querySelectorAll(".toast").length === 0);
  check("toasts leave after four seconds", (await page.$$(".toast")).length === 0);

  // Model download failures come from the model store, whatever view is open.
  await emit(page, "model-download-failed", { model_id: "small", error: "Checksum mismatch", offline: false });
  const shortLine = [{ title: "Small <img src=x onerror=window.__xss=1> could not be downloaded", description: null }];
  const failed = await eventually(() => toastTexts(page), same(shortLine));
  check("a failed model download names the model in one short line", JSON.stringify(failed) === JSON.stringify(shortLine), JSON.stringify(failed));
  check("the model's name in it stays text", (await page.evaluate(() => window.__xss)) === undefined);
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
    const shown = await eventually(() => toastTexts(page), (all) => all?.[0]?.description === description);
    check(`${platform}: the permission toast names the platform's settings`, shown?.[0]?.description === description, JSON.stringify(shown));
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
  await pageIdle(page);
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

// The content area scrolls for every page; each page opens at its top, whatever the last one was left at.
async function viewScrolling() {
  const { page } = await openPage("/", { before: (p) => p.setViewportSize({ width: 560, height: 640 }) });
  const content = ".shell-content";
  const scrollTop = () => page.$eval(content, (e) => e.scrollTop);
  const scrollDown = async () => {
    await page.$eval(content, (e) => { e.scrollTop = e.scrollHeight; });
    return eventually(scrollTop, (v) => v > 0);
  };
  await page.click(".topbar-icon[aria-label=Help]");
  await page.waitForSelector("[data-view=help]");
  for (const section of ["modes", "features", "quality", "faq"]) await page.click(`[data-section=${section}] .help-header`);
  await until(page, () => document.querySelectorAll(".help-open").length === 5);
  const helpDown = await scrollDown();
  const seen = [["help", helpDown]];
  const steps = [
    ["settings", () => page.click(".topbar-icon[aria-label=Settings]")],
    ["models", () => page.click("[data-testid=open-models]")],
    ["settings", () => page.click("[aria-label=Back]")],
    ["stats", () => page.click(".topbar-tab[data-tab=stats]")],
    ["help", () => page.click(".topbar-icon[aria-label=Help]")],
  ];
  for (const [view, open] of steps) {
    await open();
    await page.waitForSelector(`[data-view=${view}]`);
    seen.push([view, await scrollTop()]);
    if (view !== "stats") await scrollDown();
  }
  check("each view opens at its top after the last one was scrolled down",
    helpDown > 0 && seen.slice(1).every(([, top]) => top === 0), JSON.stringify(seen));
  await page.click(".topbar-icon[aria-label=Settings]");
  const model = await page.locator("button[aria-label=Model]").boundingBox();
  const microphone = await page.locator("button[aria-label=Microphone]").boundingBox();
  check("settings after a scrolled help page show the model and microphone rows", model.y >= 0 && microphone.y + microphone.height <= 640, JSON.stringify([model, microphone]));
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
  const volumes = await eventually(() => calls(page, "change_audio_feedback_volume_setting").then((all) => all.map((a) => a.volume)), same([0.51, 0.52, 0.53, 0.54, 0.55]));
  check("a slider moved across five values writes five times", JSON.stringify(volumes) === "[0.51,0.52,0.53,0.54,0.55]", JSON.stringify(volumes));
  const picker = page.locator("button[aria-label=Microphone]");
  check("a device picker whose list is still loading is disabled and says so",
    (await picker.isDisabled()) && (await picker.innerText()) === "Loading microphones…");
  const feedback = page.getByRole("switch", { name: "Sound feedback" });
  await feedback.click();
  check("a switch whose setting is being written is disabled with its spinner",
    (await until(page, () => !!document.querySelector(".switch-spinner"))) && (await feedback.isDisabled()) && (await feedback.getAttribute("aria-checked")) === "false");
  await page.close();
  // A loaded list: "Default" first and chosen for a stored null; choosing it again sends "default".
  const loaded = await openPage("/", { table: answers({ set_selected_microphone: ok() }) });
  await loaded.page.click(".topbar-icon[aria-label=Settings]");
  await until(loaded.page, () => !document.querySelector("button[aria-label=Microphone]").disabled);
  await loaded.page.click("button[aria-label=Microphone]");
  const options = await eventually(() => loaded.page.$$eval("[role=option]", (all) => all.map((o) => [o.textContent, o.getAttribute("aria-selected")])), (o) => o?.length === 2);
  check("the device list begins with the default entry, chosen for a stored null",
    JSON.stringify(options) === JSON.stringify([["Default", "true"], ["USB Mic", "false"]]), JSON.stringify(options));
  await loaded.page.click("[role=option] >> text=USB Mic");
  await loaded.page.click("button[aria-label=Microphone]");
  await loaded.page.click("[role=option] >> text=Default");
  const chosen = await eventually(() => calls(loaded.page, "set_selected_microphone"), same([{ deviceName: "USB Mic" }, { deviceName: "default" }]));
  check("choosing devices sends their names and \"default\"", JSON.stringify(chosen) === '[{"deviceName":"USB Mic"},{"deviceName":"default"}]', JSON.stringify(chosen));
  await loaded.page.close();
}

async function languageSwitch() {
  const { page } = await openPage("/");
  await page.click(".topbar-icon[aria-label=Settings]");
  await until(page, () => document.querySelector("[data-view=settings]") && !document.querySelector("button[aria-label=Microphone]")?.disabled &&
    document.querySelector("button[aria-label=Model]")?.textContent.includes("Small"));
  const before = await page.evaluate(() => document.body.innerText);
  await page.click("button[aria-label='Application Language']");
  await page.click("[role=option] >> text=Русский (Russian)");
  await until(page, () => document.documentElement.lang === "ru" && document.body.innerText.includes("Настройки") && !document.querySelector("[role=option]"));
  const after = await page.evaluate(() => document.body.innerText);
  check("the language switch is stored", JSON.stringify(await calls(page, "change_app_language_setting")) === '[{"language":"ru"}]');
  const englishLeft = before.split("\n").map((l) => l.trim()).filter((l) => l && /[a-z]{3}/.test(l) && after.includes(l) && !/Velmar|English|USB Mic|Русский|^Small <img/.test(l));
  check("switching to Russian changes every text at once", englishLeft.length === 0 && after.includes("Настройки") && after.includes("Главная"), JSON.stringify(englishLeft));
  check("the document language follows", (await page.getAttribute("html", "lang")) === "ru" && (await page.getAttribute("html", "dir")) === "ltr");
  await page.click("button[aria-label='Язык приложения']");
  await page.click("[role=option] >> text=English (English)");
  const back = await eventually(() => page.evaluate(() => document.body.innerText), (t) => t === before);
  check("and back to English", back === before && (await page.getAttribute("html", "lang")) === "en");
  await page.close();
}

async function reducedMotion() {
  const durations = {};
  for (const motion of ["no-preference", "reduce"]) {
    const { page } = await openPage("/", { ready: ".page-enter-home", before: (p) => p.emulateMedia({ reducedMotion: motion }) });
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
    // First bar: 0.657 * 0.7 + 0.3 = 0.76; the others fall back to 0.46 (a missing value counts as 0).
    const expected = (b) => Math.abs(b[0] - (4 + Math.pow(0.7599, 0.7) * 14)) < 0.05 && Math.abs(b[1] - (4 + Math.pow(0.4599, 0.7) * 14)) < 0.05;
    const bars = await eventually(() => page.$$eval(".overlay-bar", (all) => all.map((b) => parseFloat(b.style.height))), (b) => !!b && expected(b));
    check("level bars follow the smoothed levels", !!bars && expected(bars), JSON.stringify(bars));
    await page.click(".overlay-stop");
    await until(page, () => window.__calls.some((c) => c.cmd === "finish_recording"));
    check("the stop button calls finish_recording", JSON.stringify(await calls(page, "finish_recording")) === "[{}]");
    await emit(page, "show-overlay", "transcribing");
    await page.waitForSelector(".overlay-busy");
    check("transcribing: label only, no bars, no stop button",
      (await text(page, ".overlay-label")) === "Transcribing..." && (await page.$$(".overlay-bar")).length === 0 && (await page.$(".overlay-stop")) === null);
    await emit(page, "show-overlay", "warming-up");
    check("an unknown state shows processing with the busy look", await waitText(page, ".overlay-label", "Processing...") && (await page.$(".overlay-busy")) !== null);
    // The window stays on screen until the backend hides it: the pill keeps its last content until then
    // instead of fading to an empty frame, and is cleared once the page is hidden.
    await emit(page, "hide-overlay", null);
    await page.waitForSelector(".overlay-pill[data-visible=false]");
    const kept = () => page.$eval(pill, (e) => [getComputedStyle(e).opacity, e.getAnimations().length, e.querySelector(".overlay-label")?.textContent]);
    check("after hide-overlay the pill keeps its content while the window is still shown", JSON.stringify(await kept()) === '["1",0,"Processing..."]', JSON.stringify(await kept()));
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
      delete document.visibilityState;
    });
    check("once the window is hidden the pill is cleared for the next show", await until(page, () => getComputedStyle(document.querySelector(".overlay-pill")).opacity === "0"));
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
    get_history_entries: ok({ entries: [historyEntry(5, "<b>bold</b> words"), historyEntry(3, "older text", 3 * 86400)], has_more: false }),
    get_history_stats: ok({ words_today: 42, total_words: 0, total_dictations: 0, dictation_speed_wpm: 0, daily: [] }),
    "shellkit:clipboard.write_text": ok(),
    delete_history_entry: ok(),
    get_app_settings: ok(settingsRecord({ bindings: { transcribe: { id: "transcribe", name: "", description: "", default_binding: "", current_binding: "ctrl+space" } } })),
  });
  const { page, problems } = await openPage("/", { table });
  await page.waitForSelector(".recent-row");
  const rows = () => page.$$eval(".recent-row", (all) => all.map((r) => [r.closest("ul").dataset.group, r.querySelector(".recent-text").textContent]));
  check("home: today's and earlier entries, markup shown as text",
    JSON.stringify(await rows()) === JSON.stringify([["today", "<b>bold</b> words"], ["earlier", "older text"]]) && (await page.$$(".recent-text b")).length === 0,
    JSON.stringify(await rows()));
  check("home: words today and the hint with the shortcut", await waitText(page, "[data-testid=words-today]", "42") &&
    (await until(page, () => document.querySelector(".home-hint")?.textContent === "Ctrl + Space — start/stop")));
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
  await pageIdle(page);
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

// A recording left without text shows as failed; Retry asks for it again and the update turns it into text.
async function homeFailedRow() {
  const { page, problems } = await openPage("/", {
    table: answers({
      get_history_entries: ok({ entries: [historyEntry(6, "", 30), historyEntry(5, "words")], has_more: false }),
      retry_history_entry_transcription: { ok: false, error: "Model is not loaded" },
    }),
  });
  await page.waitForSelector("[data-entry='6'][data-failed]");
  check("home: a failed entry shows as such, with retry and delete but no copy or send",
    (await text(page, "[data-entry='6'] .recent-text")) === "Not transcribed" && !!(await page.$("[data-entry='6'] [aria-label='Delete entry']")) &&
    !(await page.$("[data-entry='6'] [role=button]")) && !(await page.$("[data-entry='6'] [aria-label='Send to Velmar']")));
  await page.click("[data-entry='6'] .recent-retry");
  check("home: Retry asks with the entry's id; a refusal shows the backend's text",
    (await until(page, () => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Could not transcribe again") && t.textContent.includes("Model is not loaded")))) &&
    JSON.stringify(await calls(page, "retry_history_entry_transcription")) === '[{"id":6}]' &&
    (await until(page, () => !document.querySelector("[data-entry='6'] .recent-retry").disabled)));
  await emit(page, "history-update-payload", { action: "updated", entry: historyEntry(6, "now transcribed", 30) });
  check("home: the updated entry becomes an ordinary row",
    await until(page, () => !document.querySelector("[data-failed]") && document.querySelector("[data-entry='6'] .recent-text")?.textContent === "now transcribed"));
  const unexpected = problems.filter((p) => !p.includes("Failed to"));
  check("home with a failed entry runs without errors", unexpected.length === 0, unexpected.join(" | "));
  await page.close();
}

// Chooses an open list's option by its text once the list shows it; the list may open below the fold of the
// scrolled view, so the option is clicked in the page rather than with the pointer.
async function pickOption(page, label) {
  const option = page.locator("[role=option]").filter({ hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) });
  await option.waitFor();
  await option.evaluate((o) => o.click());
}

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
  const { page } = await openPage("/", { table, clock: true });
  await page.click(".topbar-icon[aria-label=Settings]");

  // Model: only downloaded models are offered; a refused switch says so and keeps the current one.
  await page.click("button[aria-label=Model]");
  const models = await eventually(() => page.$$eval("[role=option]", (all) => all.map((o) => o.textContent)), (m) => m?.length === 2);
  check("settings: the model choice lists the downloaded models by name, as text",
    JSON.stringify(models) === JSON.stringify(["Small", "Tiny <i>x</i>"]) && (await page.$$("[role=option] i")).length === 0, JSON.stringify(models));
  await pickOption(page, "Tiny <i>x</i>");
  check("settings: a refused model switch shows its toast and keeps the model",
    (await waitText(page, ".toast-title", "Failed to switch model")) && JSON.stringify(await calls(page, "set_active_model")) === '[{"modelId":"tiny"}]' &&
    (await text(page, "button[aria-label=Model]")).includes("Small"));

  // Accelerators: labels with memory; a GPU choice writes the accelerator, then the device. The view makes
  // room for notifications while any is shown, so the clicks wait for the last one to leave: its leaving
  // would move the rows under the pointer.
  await until(page, () => !document.querySelector(".toast"));
  await page.click("[data-testid=advanced-toggle]");
  await page.click("button[aria-label='Whisper acceleration']");
  const whisper = await eventually(() => page.$$eval("[role=option]", (all) => all.map((o) => o.textContent)), (w) => w?.length === 3);
  check("settings: the Whisper choices name the GPU with its memory", JSON.stringify(whisper) === JSON.stringify(["Automatic", "Radeon (8.0 GB)", "CPU"]), JSON.stringify(whisper));
  await pickOption(page, "Radeon (8.0 GB)");
  await until(page, () => window.__calls.some((c) => c.cmd === "change_whisper_gpu_device"));
  const order = (await page.evaluate(() => window.__calls)).filter((c) => c.cmd.startsWith("change_whisper")).map((c) => [c.cmd, c.args]);
  check("settings: a GPU choice writes the accelerator first, then the device",
    JSON.stringify(order) === JSON.stringify([["change_whisper_accelerator_setting", { accelerator: "gpu" }], ["change_whisper_gpu_device", { device: 0 }]]), JSON.stringify(order));
  check("settings: a stored GigaAM auto with devices listed shows CPU", await waitText(page, "button[aria-label='GigaAM acceleration']", "CPU"));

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
  await runClock(page, 3000);
  await pageIdle(page);
  const firstPolls = await polls();
  await page.evaluate(() => { window.__answers.poll_cloud_login = { ok: false, error: "error sending request for url (https://cloud.invalid/api/desktop/device/poll)" }; });
  await runClock(page, 6000);
  await pageIdle(page);
  check("settings: polling every 3 s goes on through transport errors", firstPolls === 1 && (await polls()) === 3 && (await page.$(".cloud-code")) !== null, `${firstPolls} ${await polls()}`);
  await page.evaluate(() => { window.__answers.poll_cloud_login = { ok: false, error: "Код истёк. Начните вход заново." }; });
  await runClock(page, 3000);
  await until(page, () => !document.querySelector(".cloud-code"));
  const expiredToasts = (await toastTexts(page)).filter((t) => t.title === "The sign-in code is no longer valid. Connect again." && t.description === "Код истёк. Начните вход заново.");
  await runClock(page, 9000);
  await pageIdle(page);
  check("settings: an expired code stops polling with one error toast", (await polls()) === 4 && expiredToasts.length === 1 && (await page.$(".cloud-code")) === null,
    `${await polls()} ${JSON.stringify(await toastTexts(page))}`);
  // A fresh code that is approved connects and shows the account.
  await page.evaluate(() => { window.__answers.poll_cloud_login = { ok: true, value: { connected: true, email: "me@example.invalid", name: null, verificationUrl: null, userCode: null } }; });
  await page.click("[data-testid=cloud-connect]");
  await waitText(page, ".cloud-code", "ABCD-1234");
  await runClock(page, 3000);
  check("settings: an approved poll shows the account", await waitText(page, "[data-view=settings]", "me@example.invalid") && (await page.$("[data-testid=cloud-logout]")) !== null);
  await page.close();
}

const binding = (id, current) => ({ id, name: id, description: "", default_binding: current, current_binding: current });
const bindingAnswer = (success = true, error = null) => ok({ success, binding: null, error });
const capturing = (page, id) => page.getAttribute(`[data-binding=${id}].shortcut-box`, "data-capturing").then((v) => v === "true");
const changes = (page) => calls(page, "change_binding").then((all) => all.map((a) => a.binding));

async function homeReadiness() {
  // Linux, no model selected and no shortcut: both rows, no permission query, the top bar's warning dot.
  const table = answers({
    get_current_model: ok(""),
    get_history_entries: ok({ entries: [], has_more: false }),
    get_app_settings: ok(settingsRecord({ bindings: { transcribe: binding("transcribe", "") } })),
    suspend_binding: ok(),
    resume_binding: ok(),
    change_binding: bindingAnswer(),
  });
  const { page, problems } = await openPage("/", { table });
  await page.waitForSelector("[data-testid=readiness] [data-issue=no_hotkey]");
  const rows = (p = page) => p.$$eval("[data-testid=readiness] li", (all) => all.map((r) => [r.dataset.issue, r.querySelector("button").textContent]));
  check("readiness on Linux: no model and no shortcut, each with its action, and nothing asked of the microphone",
    JSON.stringify(await rows()) === '[["no_model","Open settings"],["no_hotkey","Set shortcut"]]' && (await calls(page, "get_windows_microphone_permission_status")).length === 0,
    JSON.stringify(await rows()));
  check("readiness: the top bar warns while setup is missing", (await page.$(".topbar-home .topbar-warning-dot")) !== null);

  // The settings have no row for the dictation shortcut: its action starts the home toolbar's control instead.
  await page.click("[data-issue=no_hotkey] button");
  check("readiness: the shortcut action stays home and starts the toolbar's control, focused, although the model is missing",
    (await until(page, () => document.querySelector("[data-binding=transcribe].shortcut-box")?.dataset.capturing === "true")) && (await page.$("[data-view=home]")) !== null &&
    (await page.evaluate(() => document.activeElement?.matches(".home-toolbar [data-binding=transcribe] .shortcut-keycap"))) &&
    JSON.stringify(await calls(page, "suspend_binding")) === '[{"id":"transcribe"}]');
  for (const key of ["Control", "KeyK"]) await page.keyboard.down(key);
  for (const key of ["KeyK", "Control"]) await page.keyboard.up(key);
  check("readiness: the keys pressed become the shortcut and its row leaves the card",
    (await until(page, () => !document.querySelector("[data-issue=no_hotkey]"))) && JSON.stringify(await changes(page)) === '["ctrl+k"]' &&
    JSON.stringify(await rows()) === '[["no_model","Open settings"]]', JSON.stringify(await rows()));
  await page.click("[data-issue=no_model] button");
  check("readiness: the model action opens the settings", await until(page, () => !!document.querySelector("[data-view=settings]")));
  const unexpected = problems.filter((p) => !p.includes("Failed to"));
  check("readiness page runs without errors", unexpected.length === 0, unexpected.join(" | "));
  await page.close();

  // A model but no shortcut: no card (the toolbar holds the control), the status still says setup is needed.
  const noKey = await openPage("/", { table: answers({ get_history_entries: ok({ entries: [], has_more: false }), get_app_settings: ok(settingsRecord({ bindings: { transcribe: binding("transcribe", "  ") } })) }) });
  await waitText(noKey.page, ".home-hint", "No shortcut set");
  check("readiness: a blank shortcut alone shows no card but setup needed, the warning dot and an enabled toolbar",
    (await noKey.page.$("[data-testid=readiness]")) === null && (await text(noKey.page, ".home-title")) === "Setup needed" &&
    (await noKey.page.$(".topbar-warning-dot")) !== null && (await noKey.page.getAttribute(".home-toolbar", "aria-disabled")) === "false");
  await noKey.page.close();

  // Windows: the start check reads the consent as allowed, the readiness check then finds it refused.
  const allowed = ok({ supported: true, overall_access: "allowed" });
  const denied = ok({ supported: true, overall_access: "denied" });
  const win = await openPage("/", {
    platform: "windows",
    clock: true,
    table: answers({
      get_current_model: ok(""),
      get_history_entries: ok({ entries: [], has_more: false }),
      get_app_settings: ok(settingsRecord({ bindings: { transcribe: binding("transcribe", "ctrl+space") } })),
      get_windows_microphone_permission_status: [allowed, denied],
      open_microphone_privacy_settings: ok(),
    }),
  });
  const wp = win.page;
  const checks = () => wp.evaluate(() => window.__calls.filter((c) => c.cmd === "get_windows_microphone_permission_status").length);
  await wp.waitForSelector("[data-issue=microphone]");
  check("readiness on Windows: a refused microphone joins the card after the model, with the dot on the home tab",
    JSON.stringify(await rows(wp)) === '[["no_model","Open settings"],["microphone","Microphone settings"]]' && (await wp.$(".topbar .topbar-warning-dot")) !== null,
    JSON.stringify(await rows(wp)));
  const before = await checks();
  await runClock(wp, 2000);
  check("readiness: a blocking permission is checked again every two seconds", await until(wp, (n) => window.__calls.filter((c) => c.cmd === "get_windows_microphone_permission_status").length === n + 1, before));
  await wp.evaluate(() => window.dispatchEvent(new Event("focus")));
  check("readiness: and when the window gains focus", await until(wp, (n) => window.__calls.filter((c) => c.cmd === "get_windows_microphone_permission_status").length === n + 2, before));
  await wp.click("[data-issue=microphone] button");
  check("readiness: the microphone action opens the privacy page and checks again",
    (await until(wp, (n) => window.__calls.filter((c) => c.cmd === "get_windows_microphone_permission_status").length === n + 3, before)) &&
    (await calls(wp, "open_microphone_privacy_settings")).length === 1);
  await wp.evaluate(() => { window.__answers.get_windows_microphone_permission_status = { ok: true, value: { supported: true, overall_access: "allowed" } }; });
  await runClock(wp, 2000);
  check("readiness: once access is allowed the row leaves", await until(wp, () => !document.querySelector("[data-issue=microphone]")));
  const settled = await checks();
  await runClock(wp, 10000);
  await wp.evaluate(() => window.dispatchEvent(new Event("focus")));
  await pageIdle(wp);
  check("readiness: nothing blocks, so nothing is checked again", (await checks()) === settled, `${settled} -> ${await checks()}`);
  await wp.close();
}

async function shortcutPageCapture() {
  const table = answers({
    get_app_settings: ok(settingsRecord({ bindings: { transcribe: binding("transcribe", "ctrl+space") } })),
    suspend_binding: ok(),
    resume_binding: ok(),
    change_binding: bindingAnswer(),
  });
  const { page, problems } = await openPage("/", { table });
  const keycap = ".home-toolbar [data-binding=transcribe] .shortcut-keycap";
  await waitText(page, keycap, "Ctrl + Space");
  await page.click(keycap);
  check("page capture: a click suspends the binding and asks for keys",
    (await waitText(page, keycap, "Press keys…")) && JSON.stringify(await calls(page, "suspend_binding")) === '[{"id":"transcribe"}]');
  for (const key of ["Control", "Shift", "Space"]) await page.keyboard.down(key);
  check("page capture: the keys held so far are shown", await waitText(page, keycap, "Ctrl + Shift + Space"));
  for (const key of ["Space", "Shift", "Control"]) await page.keyboard.up(key);
  check("page capture: Ctrl, Shift, Space released writes ctrl+shift+space and ends capture",
    (await until(page, () => window.__calls.some((c) => c.cmd === "change_binding"))) && JSON.stringify(await calls(page, "change_binding")) === '[{"id":"transcribe","binding":"ctrl+shift+space"}]' &&
    (await until(page, () => document.querySelector("[data-binding=transcribe].shortcut-box")?.dataset.capturing === "false")));

  // Modifiers keep their order of first press; an auto-repeat adds nothing; the page's own shortcuts stay quiet.
  await page.click(keycap);
  await waitText(page, keycap, "Press keys…");
  await page.keyboard.down("Shift");
  await page.keyboard.down("Control");
  await page.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyZ", key: "z", repeat: true })));
  await page.keyboard.down("KeyD");
  for (const key of ["KeyD", "Control", "Shift"]) await page.keyboard.up(key);
  await until(page, () => window.__calls.filter((c) => c.cmd === "change_binding").length === 2);
  check("page capture: Shift, Ctrl, D writes shift+ctrl+d; a repeat adds nothing; the debug toggle does not fire",
    JSON.stringify(await changes(page)) === '["ctrl+shift+space","shift+ctrl+d"]' && (await calls(page, "change_debug_mode_setting")).length === 0, JSON.stringify(await changes(page)));

  // Refused: the toast names the reason and the previous binding is written back; a refused write-back says so too.
  await page.evaluate(() => { window.__answers.change_binding = [{ ok: true, value: { success: false, binding: null, error: "ctrl alone is not a shortcut" } }, { ok: true, value: { success: true, binding: null, error: null } }]; });
  await page.click(keycap);
  await page.keyboard.press("Control");
  check("page capture: Ctrl alone refused shows the reason and writes the previous binding back",
    (await waitText(page, ".toast-title", "Failed to set shortcut: ctrl alone is not a shortcut")) &&
    (await until(page, () => window.__calls.filter((c) => c.cmd === "change_binding").length === 4)) && JSON.stringify((await changes(page)).slice(2)) === '["ctrl","shift+ctrl+d"]' &&
    (await waitText(page, keycap, "Shift + Ctrl + D")));
  await page.evaluate(() => { window.__answers.change_binding = { ok: false, error: "shortcut store is read-only" }; });
  await page.click(keycap);
  await page.keyboard.press("KeyK");
  check("page capture: a refused write-back shows its own toast",
    (await waitText(page, "body", "Failed to reset the shortcut")) && (await waitText(page, keycap, "Shift + Ctrl + D")));
  await page.evaluate(() => { window.__answers.change_binding = { ok: true, value: { success: true, binding: null, error: null } }; });

  // A click outside before any key restores the previous binding.
  await page.click(keycap);
  await page.click(".home-title");
  check("page capture: a click outside restores the previous binding",
    (await until(page, () => window.__calls.filter((c) => c.cmd === "change_binding").length === 7)) && (await changes(page))[6] === "shift+ctrl+d" && !(await capturing(page, "transcribe")));

  // The page losing the keyboard ends capture the same way: window blur, the shell's blur, the document hidden.
  const ends = [
    ["the window loses focus", () => page.evaluate(() => window.dispatchEvent(new Event("blur")))],
    ["the shell reports the window blurred", () => emit(page, "shellkit://blur", null)],
    ["the page is hidden", () => page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
      delete document.visibilityState;
    })],
  ];
  for (const [what, end] of ends) {
    const before = (await changes(page)).length;
    await page.click(keycap);
    await page.keyboard.down("Alt");
    await end();
    await until(page, () => document.querySelector("[data-binding=transcribe].shortcut-box")?.dataset.capturing === "false");
    await page.keyboard.up("Alt");
    await page.keyboard.press("KeyQ");
    await pageIdle(page);
    const after = await eventually(() => changes(page), (a) => a?.length === before + 1);
    check(`page capture: when ${what} capture ends, the previous binding is restored and later keys are not recorded`,
      after.length === before + 1 && after[before] === "shift+ctrl+d" && (await text(page, keycap)) === "Shift + Ctrl + D", JSON.stringify(after.slice(before)));
  }

  // Escape, the natural way out, is recorded like any key; the backend refuses it (the cancel binding holds it)
  // and the previous binding goes back, so Escape never becomes the dictation shortcut.
  const beforeEscape = (await changes(page)).length;
  await page.evaluate(() => { window.__answers.change_binding = [{ ok: true, value: { success: false, binding: null, error: "The shortcut 'esc' is already used by 'Cancel'" } }, { ok: true, value: { success: true, binding: null, error: null } }]; });
  await page.click(keycap);
  await page.keyboard.press("Escape");
  check("page capture: Escape held by another binding is refused with the reason and the previous binding written back",
    (await waitText(page, ".toast-title", "Failed to set shortcut: The shortcut 'esc' is already used by 'Cancel'")) &&
    (await until(page, (n) => window.__calls.filter((c) => c.cmd === "change_binding").length === n + 2, beforeEscape)) &&
    JSON.stringify((await changes(page)).slice(beforeEscape)) === '["esc","shift+ctrl+d"]' && (await waitText(page, keycap, "Shift + Ctrl + D")),
    JSON.stringify((await changes(page)).slice(beforeEscape)));
  await page.evaluate(() => { window.__answers.change_binding = { ok: true, value: { success: true, binding: null, error: null } }; });

  // A binding that had none: a click outside resumes it instead.
  await page.evaluate((settings) => { window.__answers.get_app_settings = { ok: true, value: settings }; }, settingsRecord({ bindings: { transcribe: binding("transcribe", "") } }));
  await emit(page, "model-state-changed", { event_type: "loading_completed" });
  await waitText(page, keycap, "Not set");
  const written = (await changes(page)).length;
  await page.click(keycap);
  await page.click(".home-title");
  check("page capture: a click outside resumes a binding that had none",
    (await until(page, () => window.__calls.some((c) => c.cmd === "resume_binding"))) && JSON.stringify(await calls(page, "resume_binding")) === '[{"id":"transcribe"}]' && (await changes(page)).length === written);

  // The control going away while it records gives the binding back.
  await page.click(keycap);
  await page.waitForSelector(".shortcut-box[data-capturing=true]");
  await page.evaluate((settings) => { window.__answers.get_app_settings = { ok: true, value: settings }; },
    settingsRecord({ keyboard_implementation: "native_keys", bindings: { transcribe: binding("transcribe", "") } }));
  await emit(page, "model-state-changed", { event_type: "loading_completed" });
  check("page capture: a control that goes away while recording resumes the binding",
    await until(page, () => window.__calls.filter((c) => c.cmd === "resume_binding").length === 2));

  await page.click(".topbar-icon[aria-label=Settings]");
  await page.waitForSelector("[data-view=settings]");
  check("Linux: the settings offer no cancel shortcut", (await page.$("[data-binding=cancel]")) === null);
  const unexpected = problems.filter((p) => !p.includes("Failed to"));
  check("page capture runs without errors", unexpected.length === 0, unexpected.join(" | "));
  await page.close();
}

async function shortcutNativeCapture() {
  const table = answers({
    get_app_settings: ok(settingsRecord({ keyboard_implementation: "native_keys", bindings: { transcribe: binding("transcribe", "ctrl+space"), cancel: binding("cancel", "escape") } })),
    start_native_keys_recording: ok(),
    stop_native_keys_recording: ok(),
    change_binding: bindingAnswer(),
    change_ptt_setting: ok(),
  });
  const { page, problems } = await openPage("/", { table, platform: "windows" });
  await page.click(".topbar-icon[aria-label=Settings]");
  const keycap = "[data-binding=cancel] .shortcut-keycap";
  await waitText(page, "[data-view=settings]", "Cancel the current recording");
  check("settings: the cancel shortcut row shows its binding", await waitText(page, keycap, "Escape"));
  const ptt = page.getByRole("switch", { name: "Push to talk" });
  await ptt.click();
  const hidden = await until(page, () => !document.querySelector("[data-binding=cancel]"));
  await ptt.click();
  check("settings: push to talk on hides the cancel row, off brings it back", hidden && (await until(page, () => !!document.querySelector("[data-binding=cancel]"))));

  const nativeListeners = () => page.evaluate(() => window.__listeners.filter((l) => l.event === "native-keys-event").length);
  await page.click(keycap);
  await waitText(page, keycap, "Press keys…");
  check("native capture: a click starts the backend's recording for the binding; the box is no button while it records",
    JSON.stringify(await calls(page, "start_native_keys_recording")) === '[{"bindingId":"cancel"}]' && (await nativeListeners()) === 1 &&
    (await page.$("[data-binding=cancel] button.shortcut-keycap")) === null);
  await emit(page, "native-keys-event", { hotkey_string: "", is_key_down: true });
  await emit(page, "native-keys-event", { hotkey_string: "", is_key_down: false });
  await pageIdle(page);
  check("native capture: an empty press changes nothing and a release before any press commits nothing",
    (await text(page, keycap)) === "Press keys…" && (await capturing(page, "cancel")) && (await changes(page)).length === 0);
  await emit(page, "native-keys-event", { hotkey_string: "ctrl+q", is_key_down: true });
  check("native capture: a press shows its combination", await waitText(page, keycap, "Ctrl + Q"));
  await emit(page, "native-keys-event", { hotkey_string: "ctrl+q", is_key_down: false });
  check("native capture: the release writes it and stops the backend's recording",
    (await until(page, () => window.__calls.some((c) => c.cmd === "stop_native_keys_recording"))) && JSON.stringify(await calls(page, "change_binding")) === '[{"id":"cancel","binding":"ctrl+q"}]' &&
    !(await capturing(page, "cancel")) && (await nativeListeners()) === 0);
  await emit(page, "native-keys-event", { hotkey_string: "alt+w", is_key_down: true });
  await emit(page, "native-keys-event", { hotkey_string: "alt+w", is_key_down: false });
  await pageIdle(page);
  check("native capture: events after the end change nothing", (await changes(page)).length === 1 && (await text(page, keycap)) === "Ctrl + Q");

  // The backend cannot record: the reason is shown and nothing listens.
  await page.evaluate(() => { window.__answers.start_native_keys_recording = { ok: false, error: "Failed to create keyboard listener: no display" }; });
  await page.click(keycap);
  check("native capture: a recording that cannot start says why and stays idle",
    (await waitText(page, ".toast-title", "Failed to set shortcut: Failed to create keyboard listener: no display")) && !(await capturing(page, "cancel")) && (await nativeListeners()) === 0);
  await page.evaluate(() => { window.__answers.start_native_keys_recording = { ok: true, value: null }; });

  // The page losing the keyboard, or being left, ends the backend's recording.
  const stops = () => calls(page, "stop_native_keys_recording").then((c) => c.length);
  await page.click(keycap);
  await waitText(page, keycap, "Press keys…");
  let stopped = await stops();
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  check("native capture: when the window loses focus the recording stops and the previous binding is written back",
    (await until(page, (n) => window.__calls.filter((c) => c.cmd === "stop_native_keys_recording").length === n + 1, stopped)) &&
    JSON.stringify(await changes(page)) === '["ctrl+q","ctrl+q"]' && (await nativeListeners()) === 0);
  await page.click(keycap);
  await waitText(page, keycap, "Press keys…");
  stopped = await stops();
  await page.click(".topbar-tab[data-tab=home]");
  await page.waitForSelector("[data-view=home]");
  check("native capture: leaving the settings ends the recording", (await until(page, (n) => window.__calls.filter((c) => c.cmd === "stop_native_keys_recording").length === n + 1, stopped)) && (await nativeListeners()) === 0);

  // The home toolbar records the dictation shortcut the same way.
  await page.click(".home-toolbar [data-binding=transcribe] .shortcut-keycap");
  await waitText(page, ".home-toolbar [data-binding=transcribe]", "Press keys…");
  await emit(page, "native-keys-event", { hotkey_string: "super+h", is_key_down: true });
  await emit(page, "native-keys-event", { hotkey_string: "super+h", is_key_down: false });
  check("native capture: the home toolbar writes the dictation shortcut",
    (await until(page, () => window.__calls.filter((c) => c.cmd === "change_binding" && c.args.id === "transcribe").length === 1)) &&
    JSON.stringify((await calls(page, "change_binding")).at(-1)) === '{"id":"transcribe","binding":"super+h"}' && (await waitText(page, ".home-toolbar [data-binding=transcribe]", "Super + H")));
  const unexpected = problems.filter((p) => !p.includes("Failed to"));
  check("native capture runs without errors", unexpected.length === 0, unexpected.join(" | "));
  await page.close();
}

// A failed download in the Russian models view at the window's own size: a short Russian toast that covers
// no card (the page ends above it, however far it is scrolled), and the card's line with the backend's whole
// text behind its details, whose opening starts no download.
async function modelsViewDownloadFailure() {
  const many = ["a", "b", "c", "d", "e"].map((id) => model(id, `Model ${id}`, { is_downloaded: false, size_mb: 100, supported_languages: ["ru"] }));
  const table = answers({
    get_app_settings: ok(settingsRecord({ app_language: "ru" })),
    get_available_models: ok([model("small", "Small", { supported_languages: ["ru"] }), ...many]),
  });
  const { page, problems } = await openPage("/", { table, before: (p) => p.setViewportSize({ width: 560, height: 640 }) });
  await until(page, () => document.documentElement.lang === "ru");
  await page.click(".topbar-icon:last-child");
  await page.click("[data-testid=open-models]");
  await page.waitForSelector("[data-model=e]");
  const error = "Couldn't resolve host name: Could not resolve host: hub.example from https://hub.example/c.bin; " +
    "Couldn't resolve host name: Could not resolve host: mirror.example from https://mirror.example/c.bin";
  await emit(page, "model-download-failed", { model_id: "c", error, offline: true });
  const line = "Не удалось скачать Model c: похоже, компьютер не подключён к интернету";
  const toasts = await eventually(() => toastTexts(page), same([{ title: line, description: null }]));
  check("models (ru, 560 px): a failed download's toast is one short Russian line", JSON.stringify(toasts) === JSON.stringify([{ title: line, description: null }]),
    JSON.stringify(toasts));
  // The visible part of every card, against the toast's box.
  const covered = () => page.evaluate(() => {
    const toast = document.querySelector(".toast").getBoundingClientRect();
    const view = document.querySelector(".shell-content").getBoundingClientRect();
    return [...document.querySelectorAll(".model-card")].filter((card) => {
      const r = card.getBoundingClientRect();
      const top = Math.max(r.top, view.top), bottom = Math.min(r.bottom, view.bottom);
      return bottom > top && r.left < toast.right && r.right > toast.left && top < toast.bottom && bottom > toast.top;
    }).map((card) => card.dataset.model);
  });
  const coveredAt = [];
  // The page makes room for the notifications once it has measured them: each read scrolls again, so a room
  // that arrives late is still seen, and a toast that keeps covering a card fails at the deadline.
  for (const to of ["top", "bottom"]) {
    const cards = await eventually(async () => {
      await page.$eval(".shell-content", (e, where) => { e.scrollTop = where === "top" ? 0 : e.scrollHeight; }, to);
      await until(page, () => document.getAnimations().every((a) => a.playState !== "running"));
      return covered();
    }, (c) => Array.isArray(c) && c.length === 0);
    coveredAt.push(...(cards ?? ["(unread)"]));
  }
  check("models (ru, 560 px): the toast covers no card, scrolled to the top or the bottom", coveredAt.length === 0, JSON.stringify(coveredAt));
  check("models (ru): the card says the short line, with the whole text closed behind its details",
    (await text(page, "[data-model=c] [data-testid=model-card-error] [role=alert]")) === line &&
      (await page.$eval("[data-model=c] details", (d) => d.open)) === false && (await text(page, "[data-model=c] summary")) === "Подробности");
  await page.click("[data-model=c] summary");
  check("models (ru): the details open on the backend's text and start no download",
    (await text(page, "[data-model=c] [data-testid=model-card-error-text]")) === error && (await calls(page, "download_model")).length === 0);
  await page.evaluate(() => document.querySelectorAll(".toast-close").forEach((b) => b.click()));
  await until(page, () => getComputedStyle(document.querySelector(".shell-content")).marginBottom === "0px");
  check("models: with the toast gone the page reaches the window's bottom again",
    (await page.$eval(".shell-content", (e) => getComputedStyle(e).marginBottom)) === "0px");
  check("models (ru): no page errors", problems.length === 0, problems.join("; "));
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
  const headings = await page.$$eval("h1, h2", (all) => all.map((h) => h.textContent));
  check("models: one heading names the page", JSON.stringify(headings) === '["Models"]', JSON.stringify(headings));
  check("models: the current model first, custom ones last, the rest available",
    JSON.stringify(await groups()) === JSON.stringify([["yours", ["small", "ru-only", "mine"]], ["available", ["big"]]]), JSON.stringify(await groups()));
  check("models: names show as text with size and state", (await text(page, "[data-model=big] .model-name")) === "Big <u>x</u>" &&
    (await text(page, "[data-model=big] .model-size")).includes("1.5 GB") && (await page.getAttribute("[data-model=small]", "data-status")) === "active");

  // Filter: German leaves the one model that speaks it; a language nobody speaks leaves the note only.
  await page.click("button[aria-label='Filter by language']");
  await pickOption(page, "German");
  await until(page, () => document.querySelectorAll(".model-card").length === 1);
  check("models: the language filter keeps the models that speak it", JSON.stringify(await groups()) === JSON.stringify([["yours", ["small"]]]));
  await page.click("button[aria-label='Filter by language']");
  await pickOption(page, "Welsh");
  check("models: a language no model speaks leaves only the note", await waitText(page, "[data-testid=no-models-match]", "No models match") && (await page.$$(".model-card")).length === 0);

  // Delete asks first; the active model gets its own question; No changes nothing, Yes deletes.
  await page.click("[aria-label=Back]");
  await page.click("[data-testid=open-models]");
  await page.waitForSelector("[data-model=small] .model-delete");
  check("models: reopening resets the filter", await until(page, () => document.querySelectorAll(".model-card").length === 4));
  await page.click("[data-model=small] .model-delete");
  await until(page, () => window.__calls.some((c) => c.cmd === "shellkit:dialog.message"));
  const asked = (await calls(page, "shellkit:dialog.message"))[0];
  check("models: deleting the active model asks with its own question, as a Yes/No warning",
    asked.title === "Delete model" && asked.message.startsWith("Small is your active model") && asked.kind === "warning" && asked.buttons === "YesNo", JSON.stringify(asked));
  await pageIdle(page);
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

// The user's group when it holds nothing: none downloaded, or none that speaks the chosen language.
async function modelsEmptyGroup() {
  const texts = {
    en: ["You have no models yet. Download one from the list below.", "None of your models supports this language.", "Russian"],
    ru: ["У вас пока нет моделей. Скачайте одну из списка ниже.", "Ни одна из ваших моделей не поддерживает этот язык.", "Russian"],
  };
  for (const [language, [none, noneMatch, russian]] of Object.entries(texts)) {
    const table = answers({
      get_app_settings: ok(settingsRecord({ app_language: language })),
      get_current_model: ok(""),
      get_available_models: ok([model("big", "Big", { is_downloaded: false, supported_languages: ["ru"] }), model("tiny", "Tiny", { is_downloaded: false, supported_languages: ["en"] })]),
    });
    const { page } = await openPage("/", { table, before: (p) => p.setViewportSize({ width: 560, height: 640 }) });
    await until(page, (l) => document.documentElement.lang === l, language);
    await page.locator(".topbar-icon").last().click();
    await page.click("[data-testid=open-models]");
    check(`models (${language}): with no model downloaded the user's group says so`,
      (await waitText(page, "[data-testid=your-models-empty]", none)) && (await page.$("[data-group=yours]")) === null &&
        JSON.stringify(await page.$$eval("[data-group=available] .model-card", (all) => all.map((c) => c.dataset.model))) === '["big","tiny"]');
    // One downloaded model that the filter hides.
    await page.evaluate(() => {
      window.__answers.get_available_models = { ok: true, value: [{ ...window.__answers.get_available_models.value[0] }, { ...window.__answers.get_available_models.value[1], is_downloaded: true }] };
    });
    await emit(page, "model-state-changed", { event_type: "loading_completed" });
    await page.waitForSelector("[data-group=yours] [data-model=tiny]");
    await page.click("button.language-filter");
    await pickOption(page, russian);
    check(`models (${language}): a filter that hides every model of the user's says so`,
      (await waitText(page, "[data-testid=your-models-empty]", noneMatch)) && (await page.$("[data-group=yours]")) === null && (await page.$("[data-group=available] [data-model=big]")) !== null);
    await page.close();
  }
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
    cancel_file_transcription_job: ok(),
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
  await page.click("[data-job='10'] .icon-btn");
  check("files: a running job can be cancelled from its row",
    await until(page, () => window.__calls.some((c) => c.cmd === "cancel_file_transcription_job" && c.args.jobId === "10")));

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
  await pageIdle(page);
  check("files: a drop outside the zone is ignored", (await calls(page, "enqueue_file_transcriptions")).length === 1);
  await emit(page, "shellkit://drag-drop", { paths: ["/music/one.ogg"], position: { x: zone.x + zone.width / 2, y: zone.y + zone.height / 2 } });
  check("files: a drop on the zone queues the file and names it", await waitText(page, "[data-testid=last-added]", "one.ogg") &&
    (await calls(page, "enqueue_file_transcriptions"))[1]?.request.items[0].file_path === "/music/one.ogg");
  await page.evaluate(() => { window.__answers.enqueue_file_transcriptions = { ok: false, error: "queue is full" }; });
  await emit(page, "shellkit://drag-drop", { paths: ["/music/two.wav"], position: { x: zone.x + 5, y: zone.y + 5 } });
  check("files: a refused addition shows the backend's text", await until(page, () => [...document.querySelectorAll(".toast-title")].some((t) => t.textContent === "queue is full")));

  // Detail: the transcription when the polished text is blank, the player through the asset address, delete returns to the list.
  await page.evaluate(() => document.querySelectorAll(".toast-close").forEach((b) => b.click()));
  await page.click("[data-job='9'] .job-open");
  await page.waitForSelector("[data-view=file-detail]");
  check("files: the detail shows the transcription when the polished text is blank", (await text(page, ".file-result")) === "nine words here");
  await pageIdle(page);
  check("files: a failure already announced is not announced again when a detail opens", !(await text(page, "body")).includes("decoder gave up"));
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
    const open = await eventually(() => page.$$eval(".help-open", (all) => all.map((s) => s.dataset.section)), (o) => o?.length === 3);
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
  const delays = await eventually(() => calls(page, "change_paste_delay_ms_setting").then((all) => all.map((a) => a.delayMs ?? Object.values(a)[0])), (d) => d?.length === 4);
  const buffers = await eventually(() => calls(page, "change_extra_recording_buffer_setting").then((all) => all.map((a) => Object.values(a)[0])), (b) => b?.length === 2);
  check("debug: the paste delay moves by 10 between 10 and 200", JSON.stringify(delays) === "[50,40,30,200]", JSON.stringify(delays));
  check("debug: the recording buffer moves by 50 up to 1500", JSON.stringify(buffers) === "[50,1500]", JSON.stringify(buffers));
  await page.click("button[aria-label='Log level']");
  await page.locator("[role=option]").first().focus();
  await page.keyboard.press("Escape");
  check("debug: Escape in an open list closes the list and leaves the debug page open",
    (await until(page, () => !document.querySelector("[role=option]"))) && (await pageIdle(page), (await page.$("[data-view=debug]")) !== null));
  check("debug: the log level shows Debug when none is stored and the lid row is hidden off laptops",
    (await text(page, "button[aria-label='Log level']")).includes("Debug") && (await page.$("button[aria-label='Microphone with the lid closed']")) === null);
  await page.close();
}


// The searchable language pickers of the settings page and of the model manager.
async function languagePickers() {
  const table = answers({
    get_available_models: ok([
      model("small", "Small", { supported_languages: ["en", "de", "ru", "cy"], supports_language_selection: true }),
      model("big", "Big", { is_downloaded: false, supported_languages: ["ru"] }),
    ]),
    get_app_settings: ok(settingsRecord({ selected_language: "ru" })),
    change_selected_language_setting: "hang",
  });
  const { page, problems } = await openPage("/", { table });
  await page.click(".topbar-icon[aria-label=Settings]");
  const trigger = "button.dropdown-trigger[aria-label='Recognition language']";
  await waitText(page, trigger, "Russian");
  await page.click(trigger);
  await page.waitForSelector(".search-picker input");
  const shown = () => page.$$eval(".search-picker [role=option]", (all) => all.map((o) => [o.textContent, o.getAttribute("aria-selected")]));
  check("language picker: opens with its search field focused, offering auto and the model's languages, the stored one marked",
    (await page.evaluate(() => document.activeElement?.matches(".search-picker input"))) &&
    JSON.stringify(await shown()) === JSON.stringify([["Auto Detect", "false"], ["English", "false"], ["German", "false"], ["Russian", "true"], ["Welsh", "false"]]) &&
    (await page.getAttribute(".search-picker input", "placeholder")) === "Search languages…", JSON.stringify(await shown()));
  await page.keyboard.type("xyz");
  check("language picker: a search without matches says so", await waitText(page, ".search-picker", "No languages found") && (await eventually(shown, (o) => o?.length === 0)).length === 0);
  await page.keyboard.press("Escape");
  await until(page, () => !document.querySelector(".search-picker"));
  await page.click(trigger);
  await page.waitForSelector(".search-picker input");
  check("language picker: Escape closes it and clears the search", (await page.inputValue(".search-picker input")) === "" && (await eventually(shown, (o) => o?.length === 5)).length === 5);
  await page.keyboard.type("GER");
  const german = await eventually(shown, (o) => o?.length === 1);
  check("language picker: the search ignores letter case", JSON.stringify(german.map((o) => o[0])) === '["German"]', JSON.stringify(german));
  await page.keyboard.press("Enter");
  await until(page, () => window.__calls.some((c) => c.cmd === "change_selected_language_setting"));
  check("language picker: ger and Enter picks German and closes the panel",
    JSON.stringify(await calls(page, "change_selected_language_setting")) === '[{"language":"de"}]' && (await until(page, () => !document.querySelector(".search-picker"))));
  check("language picker: while the choice is written the trigger is disabled under a spinner",
    (await until(page, (t) => document.querySelector(t)?.disabled && !!document.querySelector("[data-testid=language-saving]") && document.querySelector(t).textContent.includes("German"), trigger)));
  await page.close();

  // The model manager's filter: globe, accent tint once a language is chosen, the same search.
  const models = await openPage("/", { table: answers({ get_available_models: table.get_available_models }) });
  const mp = models.page;
  await mp.click(".topbar-icon[aria-label=Settings]");
  await mp.click("[data-testid=open-models]");
  const filter = "button.language-filter";
  await mp.waitForSelector(filter);
  check("filter: a globe, all languages and no tint at first",
    (await mp.$(`${filter} svg.lucide-globe`)) !== null && (await text(mp, filter)) === "All languages" && !(await mp.getAttribute(filter, "class")).includes("language-filter-active"));
  await mp.click(filter);
  await mp.waitForSelector(".search-picker input");
  const panel = await mp.locator(".search-picker").boundingBox();
  const button = await mp.locator(filter).boundingBox();
  check("filter: the menu opens right-aligned under the button, 14rem wide, with the search field focused",
    Math.abs(panel.x + panel.width - (button.x + button.width)) < 1 && Math.abs(panel.width - 14 * 15) < 1 && panel.y > button.y &&
    (await mp.evaluate(() => document.activeElement?.matches(".search-picker input"))), JSON.stringify([panel, button]));
  const names = await mp.$$eval(".search-picker [role=option]", (all) => all.map((o) => o.textContent));
  check("filter: all languages, then every language but auto", names[0] === "All languages" && names[1] === "English" && names.length === 103 && !names.includes("Auto Detect"));
  await mp.focus(".search-picker [role=option]:nth-child(3)");
  await mp.keyboard.press("Escape");
  check("filter: Escape on a list entry closes the menu and leaves the model manager open",
    (await until(mp, () => !document.querySelector(".search-picker"))) && (await pageIdle(mp), (await mp.$("[data-view=models]")) !== null));
  await mp.click(filter);
  await mp.waitForSelector(".search-picker input");
  await mp.keyboard.type("qq");
  check("filter: no match says so and keeps the all-languages entry",
    (await waitText(mp, ".search-picker", "No languages found")) && JSON.stringify(await mp.$$eval(".search-picker [role=option]", (all) => all.map((o) => o.textContent))) === '["All languages"]');
  await mp.fill(".search-picker input", "rus");
  await mp.keyboard.press("Enter");
  await until(mp, () => !document.querySelector(".search-picker"));
  check("filter: Enter takes the first match; the button names it in the accent tint",
    (await until(mp, (f) => document.querySelector(f)?.textContent === "Russian", filter)) && (await mp.getAttribute(filter, "class")).includes("language-filter-active") &&
    JSON.stringify(await mp.$$eval(".model-card", (all) => all.map((c) => c.dataset.model))) === '["small","big"]');
  await mp.click(filter);
  await mp.fill(".search-picker input", "Haitian");
  await mp.keyboard.press("Enter");
  await until(mp, (f) => document.querySelector(f)?.textContent === "Haitian Creole", filter);
  const label = await mp.locator(`${filter} .language-filter-label`).boundingBox();
  check("filter: a long language name is cut at 120 px", (await text(mp, filter)) === "Haitian Creole" && label.width <= 120.5, JSON.stringify(label));
  const unexpected = [...problems, ...models.problems].filter((p) => !p.includes("Failed to"));
  check("language pickers run without errors", unexpected.length === 0, unexpected.join(" | "));
  await mp.close();
}

// The home view's level meter: shown while recording or with the microphone kept open, fed by "mic-level".
async function homeLevelMeter() {
  const { page } = await openPage("/", { table: answers({ get_history_entries: ok({ entries: [], has_more: false }) }) });
  await page.waitForSelector(".home-toolbar");
  await until(page, () => window.__listeners.some((l) => l.event === "app-activity-changed"));
  check("level meter: none while idle with the microphone opened on demand", (await page.$("[role=meter]")) === null);
  await emit(page, "app-activity-changed", "recording");
  const meter = page.getByRole("meter", { name: "Microphone level" });
  await meter.waitFor();
  check("level meter: while recording it follows the microphone picker",
    await page.evaluate(() => document.querySelector(".home-toolbar .dropdown-trigger")?.nextElementSibling?.getAttribute("role") === "meter"));
  await until(page, () => window.__listeners.some((l) => l.event === "mic-level"));
  // The loudest band counts: 0.3 after one event of 1 gives 0.3^0.7 = 43 %.
  await emit(page, "mic-level", [0, 1, 0.2]);
  check("level meter: the loudest smoothed band fills it", await until(page, () => document.querySelector("[role=meter]")?.getAttribute("aria-valuenow") === "43"),
    await page.getAttribute("[role=meter]", "aria-valuenow"));
  check("level meter: the fill's width and opacity follow", JSON.stringify(await page.$eval(".level-meter-fill", (e) => [parseFloat(e.style.width).toFixed(1), e.style.opacity])) === '["43.1","0.42"]',
    JSON.stringify(await page.$eval(".level-meter-fill", (e) => [e.style.width, e.style.opacity])));
  await emit(page, "app-activity-changed", "transcribing");
  check("level meter: gone once the recording ends, and no longer listening",
    (await until(page, () => !document.querySelector("[role=meter]"))) && (await until(page, () => !window.__listeners.some((l) => l.event === "mic-level"))));
  await page.close();

  const open = await openPage("/", { table: answers({ get_history_entries: ok({ entries: [], has_more: false }), get_app_settings: ok(settingsRecord({ always_on_microphone: true })) }) });
  check("level meter: with the microphone always on it shows while idle", await until(open.page, () => !!document.querySelector(".home-toolbar [role=meter]")));
  await open.page.close();
}

// Cloud failures: the page's own words in the interface language, the backend's text as the detail, and
// the card showing the backend's state after a refused disconnect.
async function cloudFailures() {
  const connected = { connected: true, email: "me@example.invalid", name: null, verificationUrl: null, userCode: null };
  const table = answers({
    get_cloud_status: [ok(connected), ok({ ...connected, connected: false, email: null })],
    logout_cloud: { ok: false, error: "Cloud manager not initialized" },
    start_cloud_login: { ok: false, error: "error sending request for url (https://cloud.invalid/api/desktop/device/start)" },
  });
  const { page } = await openPage("/", { table });
  await page.click(".topbar-icon[aria-label=Settings]");
  await page.waitForSelector("[data-testid=cloud-logout]");
  await page.click("[data-testid=cloud-logout]");
  await page.waitForSelector(".toast");
  check("cloud: a refused disconnect says so with the backend's text",
    JSON.stringify(await toastTexts(page)) === JSON.stringify([{ title: "Could not disconnect the account", description: "Cloud manager not initialized" }]), JSON.stringify(await toastTexts(page)));
  check("cloud: and the card shows the state the backend reports", await until(page, () => !!document.querySelector("[data-testid=cloud-connect]")) &&
    (await calls(page, "get_cloud_status")).length === 2);
  await page.evaluate(() => document.querySelectorAll(".toast-close").forEach((b) => b.click()));
  await page.click("[data-testid=cloud-connect]");
  await page.waitForSelector(".toast");
  check("cloud: a sign-in that cannot start is told in English with the backend's detail",
    JSON.stringify(await toastTexts(page)) === JSON.stringify([{ title: "Could not start connecting the account", description: "error sending request for url (https://cloud.invalid/api/desktop/device/start)" }]),
    JSON.stringify(await toastTexts(page)));
  await page.close();
}

// Hovers `selector` once nothing moves and answers its tooltip's box, the control's box and the window's size
// once the tooltip has finished entering, or null when none shows.
async function tooltipOf(page, selector) {
  await page.mouse.move(1, 639);
  await until(page, () => !document.querySelector(".tooltip"));
  await until(page, () => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
  await page.hover(selector);
  return eventually(() => page.evaluate((s) => {
    // The tooltip's owner: the control itself, or the element wrapped around it for its tooltip.
    const control = document.querySelector(s)?.closest("[aria-describedby]");
    const id = control?.getAttribute("aria-describedby");
    const tip = id ? document.getElementById(id)?.closest(".tooltip") : null;
    if (!tip || tip.getAnimations().some((a) => a.playState === "running")) return null;
    const box = (r) => [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v * 10) / 10);
    return { tip: box(tip.getBoundingClientRect()), control: box(control.getBoundingClientRect()), cut: tip.scrollWidth > tip.clientWidth, window: [innerWidth, innerHeight] };
  }, selector), (b) => !!b);
}
const tooltipPlaced = ({ tip: [l, t, r, b], control: [cl, ct, cr, cb], cut, window: [w, h] }) =>
  l >= 0 && t >= 0 && r <= w && b <= h && !cut && (r <= cl || l >= cr || b <= ct || t >= cb);

// Names and looks: the Russian interface names its controls in Russian, disabled switches look disabled,
// card headers keep their padding, the overlay label fits its window and tooltips stay inside 560 px.
async function namesAndLooks() {
  const job = { id: "4", file_name: "talk.wav", file_path: "/tmp/talk.wav", status: "completed", progress: 100, transcription: "hello", post_processed_text: null, error: null };
  const table = answers({
    get_app_settings: ok(settingsRecord({ app_language: "ru", debug_mode: true, paste_delay_ms: 60 })),
    get_file_transcription_queue: ok({ jobs: [job], is_processing: false }),
    get_history_entries: ok({ entries: [historyEntry(3, "text at the edge")], has_more: false }),
    get_available_models: ok([model("small", "Small", { supported_languages: ["en", "ru"], size_mb: 100 })]),
    get_history_stats: ok({ words_today: 17, total_words: 40, total_dictations: 9, dictation_speed_wpm: 0,
      daily: Array.from({ length: 14 }, (_, i) => ({ date: `2026-06-${String(i + 1).padStart(2, "0")}`, words: i === 13 ? 17 : 3, dictations: i === 13 ? 5 : 1 })) }),
  });
  const { page } = await openPage("/", { table, before: (p) => p.setViewportSize({ width: 560, height: 640 }) });
  await until(page, () => document.documentElement.lang === "ru");
  const english = ["Notifications", "Close", "Reset", "Play", "Pause", "Seek", "More information", "Preview sound theme (plays start then stop)"];
  const names = () => page.$$eval("[aria-label]", (all) => all.map((e) => e.getAttribute("aria-label")));
  const seen = new Set();
  const look = async () => (await names()).forEach((n) => seen.add(n));

  // Tooltips at the window's width: each one whole inside the window and beside its control, never on it.
  const inside = async (selector) => {
    const box = await tooltipOf(page, selector);
    if (!box) return `${selector}: no tooltip`;
    return tooltipPlaced(box) ? null : `${selector}: ${JSON.stringify(box)}`;
  };
  const clipped = [];
  for (const selector of [".home-mode [role=switch]", ".topbar-home", "[data-entry='3'] .recent-meta", ".topbar-icon[aria-label='Настройки']", ".topbar-icon[aria-label='Справка']"]) clipped.push(await inside(selector));
  // The row's time has its own tooltip inside the row's: leaving it leaves neither open.
  await tooltipOf(page, "[data-entry='3'] .recent-meta");
  await page.mouse.move(1, 639);
  await pageIdle(page);
  check("leaving the time of the newest row closes its tooltip and opens none", await until(page, () => !document.querySelector(".tooltip")));

  await emit(page, "paste-error", null);
  await page.waitForSelector(".toast");
  await look();
  await emit(page, "app-activity-changed", "recording");
  await page.waitForSelector("[data-testid=stop-recording]");
  check("a disabled switch is drawn faded", (await page.$eval(".home-mode [role=switch]", (e) => getComputedStyle(e).opacity)) === "0.5");
  await emit(page, "app-activity-changed", "idle");

  await page.click(".topbar-icon:last-child");
  await page.waitForSelector("[data-testid=advanced-toggle]");
  await look();
  const indent = (inner, outer) => page.$eval(inner, (e, o) => e.getBoundingClientRect().left - e.closest(o).getBoundingClientRect().left, outer);
  check("the Advanced header and the debug link are inset like the other cards",
    (await indent("[data-testid=advanced-toggle] .settings-group-title", ".settings-group")) >= 12 && (await indent("[data-testid=open-debug] span", ".settings-group")) >= 12);
  await page.click("[data-testid=open-debug]");
  await page.waitForSelector("[data-view=debug]");
  await look();
  check("debug page in Russian: log level, sound theme and delays in Russian",
    (await text(page, "[data-view=debug]")).includes("Отладка") && (await text(page, "[data-view=debug]")).includes("60 мс") && (await text(page, "[data-view=debug]")).includes("Маримба"));
  clipped.push(await inside("[data-view=debug] .setting-row-info"));
  await page.click(".topbar-tab[data-tab=files]");
  await page.click("[data-job='4'] .job-open");
  await page.waitForSelector("[data-testid=audio-player]");
  await look();
  const left = english.filter((n) => seen.has(n));
  check("the Russian interface names its controls in Russian", left.length === 0 && seen.has("Уведомления") && seen.has("Сбросить") && seen.has("Воспроизвести"), JSON.stringify(left));
  await page.click(".topbar-tab[data-tab=stats]");
  await page.waitForSelector(".stats-chart rect");
  clipped.push(await inside(".stats-chart g:last-of-type rect"));
  check("the statistics bar's tooltip is whole", await waitText(page, ".tooltip", "17 слов, 5 диктовок"));
  await page.click(".topbar-icon:last-child");
  const appLanguage = "button[aria-label='Язык приложения']";
  await page.waitForSelector(appLanguage);
  clipped.push(await inside(appLanguage));
  await page.click("[data-testid=open-models]");
  await page.waitForSelector(".model-delete");
  clipped.push(await inside(".model-delete"));
  clipped.push(await inside("button.language-filter"));
  check("at 560 px every tooltip is inside the window and off its control", clipped.every((c) => c === null), JSON.stringify(clipped.filter(Boolean)));

  // A list opened from a control with a tooltip: the tooltip goes and covers neither the list nor its search field.
  await page.click("button.language-filter");
  const field = await page.locator(".search-picker input").boundingBox();
  check("the language filter's tooltip leaves with its menu open and the search field takes the pointer",
    (await until(page, () => !document.querySelector(".tooltip"))) &&
      (await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.matches(".search-picker input"), [field.x + field.width / 2, field.y + field.height / 2])));
  await page.keyboard.press("Escape");
  await page.click("[aria-label='Назад']");
  await tooltipOf(page, appLanguage);
  await page.click(appLanguage);
  const englishOption = page.locator("[role=option]").filter({ hasText: "English (English)" });
  await englishOption.waitFor();
  check("the interface language's tooltip leaves while its list is open", await until(page, () => !document.querySelector(".tooltip")));
  // A pointer click, which lands on whatever is drawn at that point.
  await englishOption.click();
  check("the first click on English (English) switches the interface", await until(page, () => document.documentElement.lang === "en"));
  await page.close();

  // The overlay window is 228 x 44: the label is shown whole in both languages.
  for (const language of ["en", "ru"]) {
    const overlay = await openPage("/src/overlay/index.html", { label: "recording_overlay", ready: ".overlay-pill", table: answers({ get_app_settings: ok(settingsRecord({ app_language: language })) }),
      before: (p) => p.setViewportSize({ width: 228, height: 44 }) });
    await until(overlay.page, (l) => document.documentElement.lang === l && window.__listeners.some((x) => x.event === "show-overlay"), language);
    await emit(overlay.page, "show-overlay", "recording");
    await overlay.page.waitForSelector(".overlay-bar");
    const fit = await overlay.page.$eval(".overlay-label", (e) => [e.textContent, e.scrollWidth, e.clientWidth]);
    check(`overlay (${language}): the recording label fits beside the bars`, fit[1] <= fit[2], JSON.stringify(fit));
    await overlay.page.close();
  }
}

const work = mkdtempSync(join(tmpdir(), "velmar-pages-"));
try {
  pages = await startPages(work);

  // PAGE_CHECK_ONLY=name[,name] runs a few groups while working on them.
  const only = process.env.PAGE_CHECK_ONLY?.split(",");
  const groups = { startUpRouting, firstRunWithoutModel, permissionStep, errorToasts, otherPlatforms, navigationAndKeys, viewScrolling, debugKeyBeforeSettings, storeErrors, settingRows, languageSwitch, reducedMotion, overlayPage, homeView, homeFailedRow, homeReadiness, settingsView, languagePickers, homeLevelMeter, cloudFailures, namesAndLooks, shortcutPageCapture, shortcutNativeCapture, modelsView, modelsViewDownloadFailure, modelsEmptyGroup, filesView, statsView, helpView, debugView };
  for (const [name, run] of Object.entries(groups)) if (!only || only.includes(name)) await run();
} finally {
  await pages?.close();
  rmSync(work, { recursive: true, force: true });
}

if (failures.length) {
  console.error(`page check: ${failures.length} failed`);
  process.exit(1);
}
console.log("page check: all passed");
