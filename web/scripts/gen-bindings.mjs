#!/usr/bin/env node
// Writes src/bindings.ts (typed command wrappers, record types, typed events) from the backend's command
// registry as JSON. The JSON comes from a file (default: bindings-registry.json) or from stdin ("-").
//
//   node scripts/gen-bindings.mjs [input|-] [--out file]      write the module
//   node scripts/gen-bindings.mjs [input|-] --check           exit 1 when the committed module differs
//
// Input format (every key required unless marked optional):
//   { "commands": [Command...], "types": [NamedType...], "events": [Event...] }
//   Command   = { "name": snake_case text, "async": bool, "doc": text (optional, lines joined by "\n"),
//                 "args": [ { "name": snake_case text, "type": Type } ... ],
//                 "result": { "kind": "value", "type": Type }
//                         | { "kind": "result", "ok": Type, "error": Type }
//                         | { "kind": "absent" } }
//   NamedType = { "name": text, "doc": text (optional), "kind": "record", "fields": [Field...] }
//             | { "name": text, "doc": text (optional), "kind": "enum", "tag": null | text,
//                 "variants": [ { "name": text, "fields": [Field...] (optional: a unit variant) } ... ] }
//             | { "name": text, "doc": text (optional), "kind": "alias", "type": Type }
//   Field     = { "name": JSON field name, "type": Type, "optional": bool (optional), "doc": text (optional) }
//   Type      = { "primitive": "bool"|"string"|"int32"|"int64"|"uint8"|"uint32"|"uint64"|"size_t"|
//                              "float32"|"float64" }
//             | { "list": Type } | { "map": [Type, Type] } | { "nullable": Type }
//             | { "tuple": [] } | { "ref": type name }
//   Event     = { "name": event name, "payload": type name }
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const NUMBERS = new Set(["int32", "int64", "uint8", "uint32", "uint64", "size_t", "float32", "float64"]);

export function camelCase(snake) {
  return snake.replace(/_+([a-zA-Z0-9])/g, (_, c) => c.toUpperCase());
}

function lowerFirst(name) {
  return name.charAt(0).toLowerCase() + name.slice(1);
}

function fail(message) {
  throw new Error(`bindings: ${message}`);
}

function tsType(type, where, known) {
  if (!type || typeof type !== "object") fail(`${where}: type must be an object`);
  if ("primitive" in type) {
    if (type.primitive === "bool") return "boolean";
    if (type.primitive === "string") return "string";
    if (NUMBERS.has(type.primitive)) return "number";
    fail(`${where}: unknown primitive ${JSON.stringify(type.primitive)}`);
  }
  if ("list" in type) return `${wrap(tsType(type.list, where, known))}[]`;
  if ("nullable" in type) return `${tsType(type.nullable, where, known)} | null`;
  if ("map" in type) {
    if (!Array.isArray(type.map) || type.map.length !== 2) fail(`${where}: map needs [key, value]`);
    return `{ [key in ${tsType(type.map[0], where, known)}]?: ${tsType(type.map[1], where, known)} }`;
  }
  if ("tuple" in type) {
    if (!Array.isArray(type.tuple) || type.tuple.length !== 0) fail(`${where}: only the empty tuple is supported`);
    return "null";
  }
  if ("ref" in type) {
    if (!known.has(type.ref)) fail(`${where}: unknown type ${JSON.stringify(type.ref)}`);
    return type.ref;
  }
  fail(`${where}: unknown type form ${JSON.stringify(type)}`);
}

function wrap(ts) {
  return ts.includes(" ") ? `(${ts})` : ts;
}

function docComment(doc, indent) {
  if (!doc) return "";
  const lines = doc.split("\n").map((l) => `${indent} *${l}`.trimEnd());
  return `${indent}/**\n${lines.join("\n")}\n${indent} */\n`;
}

function key(name) {
  return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name) ? name : JSON.stringify(name);
}

function fieldsBody(fields, where, known, indent) {
  return fields
    .map((f) => {
      const opt = f.optional ? "?" : "";
      return `${docComment(f.doc, indent)}${indent}${key(f.name)}${opt}: ${tsType(f.type, `${where}.${f.name}`, known)};`;
    })
    .join("\n");
}

function namedType(t, known) {
  const head = `${docComment(t.doc, "")}export type ${t.name} =`;
  if (t.kind === "record") {
    if (t.fields.length === 0) return `${head} Record<string, never>;`;
    return `${head} {\n${fieldsBody(t.fields, t.name, known, "  ")}\n};`;
  }
  if (t.kind === "alias") return `${head} ${tsType(t.type, t.name, known)};`;
  if (t.kind === "enum") {
    const parts = t.variants.map((v) => {
      if (!v.fields) {
        if (t.tag) return `{ ${key(t.tag)}: ${JSON.stringify(v.name)} }`;
        return JSON.stringify(v.name);
      }
      if (!t.tag) fail(`${t.name}.${v.name}: a variant with fields needs a tagged enum`);
      const inner = fieldsBody(v.fields, `${t.name}.${v.name}`, known, "    ");
      return `{\n    ${key(t.tag)}: ${JSON.stringify(v.name)};\n${inner}\n  }`;
    });
    if (parts.length === 0) return `${head} never;`;
    return `${head}\n  | ${parts.join("\n  | ")};`;
  }
  fail(`${t.name}: unknown kind ${JSON.stringify(t.kind)}`);
}

function command(c, known) {
  const where = c.name;
  const params = c.args.map((a) => `${camelCase(a.name)}: ${tsType(a.type, `${where}(${a.name})`, known)}`);
  const argObject = c.args.length === 0 ? "" : `, { ${c.args.map((a) => camelCase(a.name)).join(", ")} }`;
  const call = `invoke(${JSON.stringify(c.name)}${argObject})`;
  const doc = docComment(c.doc, "  ");
  const sig = `  async ${camelCase(c.name)}(${params.join(", ")})`;
  const r = c.result;
  if (!r || typeof r !== "object") fail(`${where}: result must be an object`);
  if (r.kind === "absent") return `${doc}${sig}: Promise<void> {\n    await ${call};\n  },`;
  if (r.kind === "value") {
    const t = tsType(r.type, `${where} result`, known);
    return `${doc}${sig}: Promise<${t}> {\n    return await ${call.replace("invoke(", `invoke<${t}>(`)};\n  },`;
  }
  if (r.kind === "result") {
    const ok = tsType(r.ok, `${where} result`, known);
    const err = tsType(r.error, `${where} error`, known);
    return `${doc}${sig}: Promise<Result<${ok}, ${err}>> {\n    return await enveloped<${ok}, ${err}>(${call});\n  },`;
  }
  fail(`${where}: unknown result kind ${JSON.stringify(r.kind)}`);
}

export function generate(registry) {
  for (const k of ["commands", "types", "events"]) {
    if (!Array.isArray(registry[k])) fail(`"${k}" must be an array`);
  }
  const known = new Set();
  for (const t of registry.types) {
    if (typeof t.name !== "string" || !/^[A-Za-z_][A-Za-z0-9_]*$/.test(t.name)) fail(`bad type name ${JSON.stringify(t.name)}`);
    if (known.has(t.name)) fail(`type ${t.name} listed twice`);
    known.add(t.name);
  }
  const names = new Set();
  for (const c of registry.commands) {
    if (typeof c.name !== "string" || !/^[a-z][a-z0-9_]*$/.test(c.name)) fail(`bad command name ${JSON.stringify(c.name)}`);
    if (names.has(c.name)) fail(`command ${c.name} listed twice`);
    names.add(c.name);
    if (!Array.isArray(c.args)) fail(`${c.name}: "args" must be an array`);
  }
  // Byte order of names, so the output does not depend on registration order.
  const types = [...registry.types].sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)));
  const out = [];
  out.push("// Generated by scripts/gen-bindings.mjs from the backend's command registry: do not edit.");
  out.push("// Regenerate with `npm run bindings`; `npm run check-bindings` fails when this file is stale.");
  out.push("/* eslint-disable */");
  out.push('import { invoke } from "./bridge/core";');
  out.push('import { enveloped, typedEvent, type Result } from "./bridge/typed";');
  out.push("");
  out.push("export type { Result };");
  out.push("");
  out.push("export const commands = {");
  out.push(registry.commands.map((c) => command(c, known)).join("\n"));
  out.push("};");
  out.push("");
  out.push("export const events = {");
  for (const e of registry.events) {
    if (!known.has(e.payload)) fail(`event ${e.name}: unknown payload type ${JSON.stringify(e.payload)}`);
    out.push(`  ${lowerFirst(e.payload)}: typedEvent<${e.payload}>(${JSON.stringify(e.name)}),`);
  }
  out.push("};");
  out.push("");
  for (const t of types) {
    out.push(namedType(t, known));
    out.push("");
  }
  return out.join("\n");
}

function main(argv) {
  let input = resolve(webDir, "bindings-registry.json");
  let out = resolve(webDir, "src/bindings.ts");
  let check = false;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--check") check = true;
    else if (argv[i] === "--out") out = resolve(argv[++i]);
    else input = argv[i] === "-" ? "-" : resolve(argv[i]);
  }
  const text = readFileSync(input === "-" ? 0 : input, "utf8");
  const generated = generate(JSON.parse(text));
  if (check) {
    let current = "";
    try {
      current = readFileSync(out, "utf8");
    } catch {
      current = "";
    }
    if (current !== generated) {
      console.error(`${out} is stale: run \`npm run bindings\` in web/ and commit the result`);
      return 1;
    }
    console.log(`${out} is up to date`);
    return 0;
  }
  writeFileSync(`${out}.tmp`, generated);
  renameSync(`${out}.tmp`, out);
  console.log(`wrote ${out}`);
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    console.error(e instanceof Error ? e.message : e);
    process.exitCode = 2;
  }
}
