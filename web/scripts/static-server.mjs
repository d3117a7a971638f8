// A static server on 127.0.0.1 for the page checks: serves a built output folder the way the shell's
// page scheme does (same fallbacks, same content-security policy from csp.txt).
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, resolve } from "node:path";

const TYPES = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".mjs": "text/javascript", ".png": "image/png" };

export function contentSecurityPolicy(distDir, policyTemplate) {
  const scripts = readdirSync(join(distDir, "assets"))
    .filter((f) => f.endsWith(".js"))
    .sort()
    .map((f) => `'sha256-${createHash("sha256").update(readFileSync(join(distDir, "assets", f))).digest("base64")}'`);
  return policyTemplate.trim().replace("{script-hashes}", scripts.join(" "));
}

function findFile(distDir, rawPath) {
  let path = decodeURIComponent(rawPath.split("?")[0]).replace(/\/$/, "").replace(/^\//, "") || "index.html";
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, "index.html"]) {
    const full = resolve(distDir, candidate);
    if (!full.startsWith(resolve(distDir))) continue;
    try {
      if (statSync(full).isFile()) return full;
    } catch {
      // next candidate
    }
  }
  return null;
}

export function startStaticServer(distDir, policy) {
  const server = createServer((req, res) => {
    const file = findFile(distDir, req.url ?? "/");
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}
