#!/usr/bin/env node
// Page check: builds both pages, serves them on 127.0.0.1 with the shell's content-security policy and
// drives Debian's Chromium (never a downloaded browser) against a mocked message handler.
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

// The mocked native side: answers the few commands the pages call and records every call.
function mockTransport() {
  let nextEventId = 1;
  window.__calls = [];
  window.webkit = {
    messageHandlers: {
      shellkit: {
        postMessage(text) {
          const call = JSON.parse(text);
          window.__calls.push(call);
          const answers = {
            is_portable: { ok: true, value: false },
            // Not the package's own version, so the page is seen to show the shell's answer.
            "shellkit:app.version": { ok: true, value: "9.8.7" },
            "shellkit:event.unlisten": { ok: true, value: null },
          };
          if (call.cmd === "shellkit:event.listen") return Promise.resolve(JSON.stringify({ ok: true, value: nextEventId++ }));
          const answer = answers[call.cmd] ?? { ok: false, error: `Command ${call.cmd} not found` };
          return Promise.resolve(JSON.stringify(answer));
        },
      },
    },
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

async function openPage(context, origin, path, label) {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.addInitScript(mockTransport);
  await page.addInitScript(`${injected}(${JSON.stringify({ label, platform: "linux", osType: "linux" })});`);
  const response = await page.goto(`${origin}${path}`);
  await page.waitForSelector("#bridge-answer:not(:text('…'))");
  return { page, problems, response };
}

// The mock numbers listeners 1, 2, ... in call order; the live one is the last made for the event
// (React's strict mode subscribes, ends and subscribes again).
function listenerId(calls, event) {
  const listens = calls.filter((c) => c.cmd === "shellkit:event.listen");
  for (let i = listens.length - 1; i >= 0; i--) if (listens[i].args.event === event) return i + 1;
  return 0;
}

async function textAfterChange(page, selector, before) {
  await page.waitForFunction(([sel, old]) => document.querySelector(sel)?.textContent !== old, [selector, before], { timeout: 5000 }).catch(() => undefined);
  return page.textContent(selector);
}

const work = mkdtempSync(join(tmpdir(), "velmar-pages-"));
let server;
let context;
try {
  const dist = join(work, "dist");
  await build({ root: webDir, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  const policy = contentSecurityPolicy(dist, readFileSync(join(webDir, "csp.txt"), "utf8"));
  server = await startStaticServer(dist, policy);
  const origin = `http://127.0.0.1:${server.address().port}`;
  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });

  // Main page.
  {
    const { page, problems, response } = await openPage(context, origin, "/", "main");
    check("main page is served with the content-security policy", response.headers()["content-security-policy"] === policy);
    check("main page shows the product name", (await page.textContent("#product-name")) === "Velmar");
    check("main page shows the version from the shell", (await page.textContent("#version")) === "9.8.7");
    check("main page shows the command's answer", (await page.textContent("#bridge-answer")) === "false");
    const calls = await page.evaluate(() => window.__calls);
    check("main page's command call carries an empty argument object",
      calls.some((c) => c.cmd === "is_portable" && JSON.stringify(c.args) === "{}"));
    const id = listenerId(calls, "history-update-payload");
    check("main page listens to history-update-payload", id > 0);
    await page.evaluate((eventId) => {
      window.__SHELLKIT_INTERNALS__.deliverEvent({ event: "history-update-payload", payload: { action: "deleted", id: 7 } }, [eventId]);
    }, id);
    const shown = await textAfterChange(page, "#bridge-event", "—");
    check("an event reaches the main page's listener", shown.includes('"action":"deleted"') && shown.includes(`"id":${id}`), shown);

    const header = await page.locator("header").boundingBox();
    await page.mouse.click(header.x + header.width - 5, header.y + header.height / 2);
    await page.mouse.dblclick(header.x + header.width - 5, header.y + header.height / 2);
    const title = await page.locator("#product-name").boundingBox();
    await page.mouse.click(title.x + title.width / 2, title.y + title.height / 2); // the title: no drag
    const windowCalls = (await page.evaluate(() => window.__calls)).map((c) => c.cmd).filter((c) => c.startsWith("shellkit:window."));
    check("drag region: press drags, double press toggles maximisation, the title does not drag",
      JSON.stringify(windowCalls) === JSON.stringify([
        "shellkit:window.start_dragging", "shellkit:window.start_dragging", "shellkit:window.toggle_maximize",
      ]), JSON.stringify(windowCalls));

    const blocked = await page.evaluate(() => new Promise((ok) => {
      document.addEventListener("securitypolicyviolation", () => ok(true), { once: true });
      const s = document.createElement("script");
      s.textContent = "window.__inline = 1";
      document.body.appendChild(s);
      setTimeout(() => ok(window.__inline !== 1), 500);
    }));
    check("an inline script is refused by the policy", blocked === true);
    const unexpected = problems.filter((p) => !p.includes("Content Security Policy"));
    check("main page runs without errors", unexpected.length === 0, unexpected.join(" | "));
    await page.screenshot({ path: join(work, "main.png") });
    await page.close();
  }

  // Overlay page, also through the "/index.html" fallback of its folder.
  for (const path of ["/src/overlay/index.html", "/src/overlay"]) {
    const { page, problems } = await openPage(context, origin, path, "recording_overlay");
    check(`overlay page ${path} shows the product name`, (await page.textContent("#product-name")) === "Velmar");
    check(`overlay page ${path} shows the command's answer`, (await page.textContent("#bridge-answer")) === "false");
    const calls = await page.evaluate(() => window.__calls);
    const shellCalls = [...new Set(calls.map((c) => c.cmd).filter((c) => c.startsWith("shellkit:")))];
    check("overlay page uses no shell command but the event listener",
      JSON.stringify(shellCalls) === JSON.stringify(["shellkit:event.listen"]), JSON.stringify(shellCalls));
    const id = listenerId(calls, "show-overlay");
    await page.evaluate((eventId) => {
      window.__SHELLKIT_INTERNALS__.deliverEvent({ event: "show-overlay", payload: "recording" }, [eventId]);
    }, id);
    const shown = await textAfterChange(page, "#bridge-event", "—");
    check("an event reaches the overlay page's listener", shown.includes('"payload":"recording"'), shown);
    check("overlay page runs without errors", problems.length === 0, problems.join(" | "));
    await page.close();
  }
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
