#!/usr/bin/env node
// Screenshots of every view of both pages in every interface language, taken in Debian's Chromium against
// the mocked native side with sample data, so a person can look at all of them in one place. Writes
// <folder>/<language>/<nn>-<view>.png and <folder>/index.html, which shows them side by side.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { answers, chromiumPath, haveChromium, model, ok, openMockPage, settingsRecord, startPages, until } from "./mock-bridge.mjs";

const out = process.argv[2];
if (!out || out.startsWith("-")) {
  console.error("usage: page-screenshots <output folder>");
  process.exit(2);
}
if (!haveChromium()) {
  console.error(`page-screenshots: ${chromiumPath} not found (install Debian's chromium via scripts/bootstrap)`);
  process.exit(1);
}

const LANGUAGES = ["en", "ru"];
const now = Math.floor(Date.now() / 1000);
const bindings = {
  transcribe: { id: "transcribe", name: "Transcribe", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" },
  cancel: { id: "cancel", name: "Cancel", description: "", default_binding: "escape", current_binding: "escape" },
};
const models = [
  model("small", "Whisper Small", { size_mb: 466, supported_languages: [], supports_language_selection: true, supports_translation: true, is_recommended: true, accuracy_score: 0.8, speed_score: 0.6 }),
  model("gigaam-v3-e2e-ctc", "GigaAM v3", { size_mb: 225, supported_languages: ["ru"], accuracy_score: 0.9, speed_score: 0.9 }),
  model("turbo", "Whisper Turbo", { is_downloaded: false, size_mb: 1600, supported_languages: ["en", "ru"], accuracy_score: 0.9, speed_score: 0.4 }),
  model("tiny", "Whisper Tiny", { is_downloaded: false, size_mb: 75, supported_languages: ["en"], accuracy_score: 0.4, speed_score: 1 }),
];
const entry = (id, text, secondsAgo) => ({
  id, file_name: `${id}.wav`, timestamp: now - secondsAgo, saved: false, title: "",
  transcription_text: text, post_processed_text: null, post_process_prompt: null, post_process_requested: false,
});
const job = (id, over) => ({
  id, file_name: `${id}.wav`, file_path: `/home/user/${id}.wav`, status: "completed", progress: 100, save_to_history: false, paste_result: false,
  created_at: now - 600, duration_millis: 95_000, transcription: null, post_processed_text: null, history_entry_id: null, error: null, ...over,
});
const daily = Array.from({ length: 14 }, (_, i) => {
  const day = new Date((now - (13 - i) * 86400) * 1000).toISOString().slice(0, 10);
  return { date: day, words: [0, 120, 340, 80, 0, 510, 260, 190, 0, 430, 300, 150, 620, 240][i], dictations: 3 };
});

function table(language, over = {}) {
  return answers({
    get_app_settings: ok(settingsRecord({ app_language: language, bindings, debug_mode: true, paste_delay_ms: 60, extra_recording_buffer_ms: 0 })),
    get_available_models: ok(models),
    get_current_model: ok("small"),
    get_history_entries: ok({ entries: [entry(7, "Meeting moved to Thursday at ten.", 120), entry(6, "Remember to send the invoice to Anna.", 3600), entry(3, "Draft of the project summary for the team.", 3 * 86400)], has_more: false }),
    get_history_stats: ok({ words_today: 240, total_words: 3240, total_dictations: 42, dictation_speed_wpm: 131, daily }),
    get_file_transcription_queue: ok({
      jobs: [
        job("12", { file_name: "interview.mp3", status: "transcribing", progress: 45 }),
        job("11", { file_name: "lecture.wav", transcription: "Today we talk about the structure of the course and the exams." }),
        job("10", { file_name: "broken.ogg", status: "failed", error: "Failed to load audio file: unsupported codec" }),
      ],
      is_processing: true,
    }),
    get_cloud_status: ok({ connected: false, email: null, name: null, verificationUrl: null, userCode: null }),
    get_available_accelerators: ok({ whisper: ["auto", "cpu"], ort: ["cpu"], gpu_devices: [], ort_gpu_devices: [] }),
    is_laptop: ok(false),
    ...over,
  });
}

const click = (selector) => (page) => page.click(selector);
// The bar's icon buttons carry only translated names: help comes first, settings last.
const settingsTab = (page) => page.locator(".topbar-icon").last().click();
const helpTab = (page) => page.locator(".topbar-icon").first().click();
// Clicks once the page's entry movement has ended, so the click does not scroll a moving page.
const settledClick = async (page, selector) => {
  await page.waitForSelector(selector);
  await until(page, () => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
  await page.click(selector);
};

// Each view: how to open it, what shows it is there; the first-run pages start from their own tables.
const scenes = [
  { name: "first-run-permissions", platform: "windows", ready: "[data-testid=permission-open]",
    over: { has_any_models_available: ok(false), get_current_model: ok(""), get_windows_microphone_permission_status: ok({ supported: true, overall_access: "denied" }) } },
  { name: "first-run-model", ready: ".onboarding[data-step=model] .model-card", over: { has_any_models_available: ok(false), get_current_model: ok("") } },
  { name: "home", ready: ".recent-row" },
  { name: "home-setup-needed", ready: "[data-testid=readiness]", over: { get_current_model: ok("") } },
  { name: "home-recording", ready: "[data-testid=level-meter]", act: async (page) => {
    await page.evaluate(() => window.__emit("app-activity-changed", "recording"));
    await page.waitForSelector("[data-testid=level-meter]");
    for (let i = 0; i < 4; i++) await page.evaluate(() => window.__emit("mic-level", [0.2, 0.5, 0.4, 0.3, 0.2, 0.1, 0.1, 0, 0]));
  } },
  { name: "home-shortcut-capture", ready: ".shortcut-box[data-capturing=true]", act: click(".home-toolbar .shortcut-keycap") },
  { name: "stats", ready: ".stats-chart rect", act: click(".topbar-tab[data-tab=stats]") },
  { name: "files", ready: ".job-row", act: click(".topbar-tab[data-tab=files]") },
  { name: "file-detail", ready: "[data-view=file-detail]", act: async (page) => {
    await page.click(".topbar-tab[data-tab=files]");
    await page.click("[data-job='11'] .job-open");
  } },
  { name: "help", ready: "[data-view=help]", act: helpTab },
  { name: "settings", ready: "[data-view=settings]", act: settingsTab, size: { width: 560, height: 1800 } },
  { name: "settings-language-picker", ready: ".search-picker input", act: async (page) => {
    await settingsTab(page);
    await settledClick(page, ".busy-cover .dropdown-trigger");
  }, size: { width: 560, height: 900 } },
  { name: "settings-windows", platform: "windows", ready: "[data-binding=cancel]", act: settingsTab, size: { width: 560, height: 1800 } },
  { name: "models", ready: "[data-view=models] .model-card", act: async (page) => {
    await settingsTab(page);
    await page.click("[data-testid=open-models]");
  }, size: { width: 560, height: 1000 } },
  { name: "models-none-downloaded", ready: "[data-testid=your-models-empty]", over: { get_current_model: ok(""), get_available_models: ok(models.map((m) => ({ ...m, is_downloaded: false }))) },
    act: async (page) => {
      await settingsTab(page);
      await page.click("[data-testid=open-models]");
    } },
  { name: "models-language-filter", ready: ".search-picker input", act: async (page) => {
    await settingsTab(page);
    await page.click("[data-testid=open-models]");
    await settledClick(page, "button.language-filter");
    await page.keyboard.type("ru");
  } },
  { name: "debug", ready: "[data-view=debug]", act: async (page) => {
    await settingsTab(page);
    await page.click("[data-testid=open-debug]");
  } },
  { name: "overlay-recording", path: "/src/overlay/index.html", label: "recording_overlay", ready: ".overlay-visible",
    act: (page) => page.evaluate(() => window.__emit("show-overlay", "recording")), size: { width: 228, height: 44 } },
];

const work = mkdtempSync(join(tmpdir(), "velmar-shots-"));
const folder = resolve(out);
const taken = [];
let pages;
let failed = 0;
try {
  pages = await startPages(work);
  for (const language of LANGUAGES) {
    mkdirSync(join(folder, language), { recursive: true });
    for (const [index, scene] of scenes.entries()) {
      const file = `${String(index + 1).padStart(2, "0")}-${scene.name}.png`;
      const { page, problems } = await openMockPage(pages, scene.path ?? "/", {
        table: table(language, scene.over),
        platform: scene.platform ?? "linux",
        label: scene.label ?? "main",
        ready: scene.path ? ".overlay-pill" : scene.act ? ".topbar" : scene.ready,
        before: (p) => p.setViewportSize(scene.size ?? { width: 560, height: 640 }),
      });
      try {
        await until(page, (lang) => document.documentElement.lang === lang, language);
        if (scene.act) await scene.act(page);
        await page.waitForSelector(scene.ready, { timeout: 5000 });
        // Entry movements and the bar's animation settle before the picture.
        await until(page, () => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
        await page.screenshot({ path: join(folder, language, file) });
        taken.push([language, file]);
        const unexpected = problems.filter((p) => !p.includes("Failed to") && !p.includes("asset:"));
        if (unexpected.length) console.log(`${language}/${file}: page errors: ${unexpected.join(" | ")}`);
        console.log(`${language}/${file}`);
      } catch (e) {
        failed += 1;
        console.error(`${language}/${file}: ${e.message.split("\n")[0]}`);
      } finally {
        await page.close();
      }
    }
  }
} finally {
  await pages?.close();
  rmSync(work, { recursive: true, force: true });
}

const rows = scenes
  .map((scene, index) => {
    const file = `${String(index + 1).padStart(2, "0")}-${scene.name}.png`;
    const cells = LANGUAGES.map((l) => (taken.some(([tl, tf]) => tl === l && tf === file) ? `<td><img src="${l}/${file}" alt="${l} ${scene.name}"></td>` : "<td>missing</td>"));
    return `<tr><th>${scene.name}</th>${cells.join("")}</tr>`;
  })
  .join("\n");
writeFileSync(
  join(folder, "index.html"),
  `<!doctype html><meta charset="utf-8"><title>Velmar pages</title>
<style>body{font-family:sans-serif}td{vertical-align:top;padding:8px}img{max-width:640px;border:1px solid #ccc}th{text-align:left}</style>
<table><tr><th></th>${LANGUAGES.map((l) => `<th>${l}</th>`).join("")}</tr>
${rows}
</table>
`,
);
console.log(`${taken.length} screenshots in ${folder} (index.html shows them side by side)`);
process.exit(failed ? 1 : 0);
