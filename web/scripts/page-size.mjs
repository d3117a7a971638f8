#!/usr/bin/env node
// Size figure of the built pages: the scripts each page loads (its entry and every chunk it imports),
// raw and compressed as the program embeds them (brotli) and as gzip, against the main page's goal.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const GOAL_KB = 400;
const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { build } = await import("vite");

const work = mkdtempSync(join(tmpdir(), "velmar-size-"));
try {
  const dist = join(work, "dist");
  await build({ root: webDir, logLevel: "warn", build: { outDir: dist, emptyOutDir: true, manifest: true } });
  const manifest = JSON.parse(readFileSync(join(dist, ".vite/manifest.json"), "utf8"));

  // An entry's scripts: its own file and, transitively, every chunk it imports statically.
  const scriptsOf = (key, seen = new Set()) => {
    if (seen.has(key)) return seen;
    seen.add(key);
    for (const child of manifest[key].imports ?? []) scriptsOf(child, seen);
    return seen;
  };
  const kb = (n) => (n / 1024).toFixed(1).padStart(7);
  let mainBrotli = 0;
  for (const [page, entry] of [["main page", "index.html"], ["overlay page", "src/overlay/index.html"]]) {
    let raw = 0, gz = 0, br = 0;
    for (const key of scriptsOf(entry)) {
      const bytes = readFileSync(join(dist, manifest[key].file));
      raw += bytes.length;
      gz += gzipSync(bytes, { level: 9 }).length;
      br += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    }
    if (page === "main page") mainBrotli = br;
    console.log(`${page.padEnd(13)} scripts: ${kb(raw)} KB raw, ${kb(gz)} KB gzip, ${kb(br)} KB brotli`);
  }
  const met = mainBrotli / 1024 < GOAL_KB;
  console.log(`main page scripts compressed: ${(mainBrotli / 1024).toFixed(1)} KB   goal < ${GOAL_KB} KB   ${met ? "met" : "NOT MET"}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
