/*
 * Turns the rows of the command table into typed descriptions, and those into the JSON that the
 * page bindings generator reads. parse_params splits a row's parameter text into shell-filled
 * names and typed arguments. describe_command resolves the typed ones and the result form, while
 * state_declaration_mismatches compares the shell-filled ones with what the body asks for.
 * Resolving types fills the TypeCollection passed along, so the order in which registry_json calls
 * the steps matters.
 */
#include "app/bridge/command_registry.h"

#include "base/ascii_text.h"

#include <cctype>

namespace velmar::bridge {

// Shell-filled names come out first with an empty type, then the typed arguments in written order:
// "[_app, history_manager] cursor: nullable(int64)" gives {"_app", ""}, {"history_manager", ""}
// and {"cursor", "nullable(int64)"}.
std::vector<DeclaredParam> parse_params(const std::string& params) {
  std::vector<DeclaredParam> out;
  std::string rest = params;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    std::string shell = rest.substr(1, close - 1);
    size_t start = 0;
    while (start <= shell.size()) {
      auto comma = shell.find(',', start);
      const std::string name(base::ascii::trim(
          std::string_view(shell).substr(start, comma == std::string::npos ? shell.npos : comma - start)));
      // Blank names are skipped, so "[]" and a trailing comma add no parameter.
      if (!name.empty()) out.push_back({name, ""});
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    rest = rest.substr(close + 1);
  }
  // Typed arguments: "name: type" separated by top-level commas.
  int depth = 0;
  std::string current;
  auto flush = [&] {
    const std::string item(base::ascii::trim(current));
    current.clear();
    if (item.empty()) return;
    auto colon = item.find(':');
    const std::string_view view = item;
    out.push_back({std::string(base::ascii::trim(view.substr(0, colon))),
                   std::string(base::ascii::trim(view.substr(colon + 1)))});
  };
  // Depth counts open parentheses so that a comma inside a type does not end the argument: in "m:
  // map(string, int64), n: bool" the first comma is met at depth 1 and kept, the second at depth 0
  // and splits.
  for (char c : rest) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      flush();
    } else {
      current += c;
    }
  }
  // The last argument has no comma after it, so it is flushed here; with no typed arguments the
  // blank item is dropped.
  flush();
  return out;
}

std::string camel_case(const std::string& snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      // Only an underscore with text before it capitalises the next letter, so "_app" becomes
      // "app" and not "App".
      upper = !out.empty();
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

bool is_app_handle(const std::string& name) { return name == "app" || name == "_app" || name == "app_handle"; }

std::vector<std::string> state_declaration_mismatches(std::span<const CommandSpec> table) {
  auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return "[" + out + "]";
  };
  std::vector<std::string> mismatches;
  for (const auto& spec : table) {
    if (!spec.body) continue;
    std::vector<std::string> declared, typed;
    // The handle is recognised by its declared spelling, before camel_case would turn "app_handle"
    // into "appHandle".
    for (const auto& p : parse_params(spec.params))
      if (p.shell_filled() && !is_app_handle(p.name)) declared.push_back(camel_case(p.name));
    for (auto field : spec.body.needs()) typed.emplace_back(field);
    // The lists are compared as sequences, so the same managers in another order count as a
    // mismatch.
    if (declared != typed)
      mismatches.push_back(std::string(spec.name) + ": declared " + joined(declared) + ", body receives " +
                           joined(typed));
  }
  return mismatches;
}

// Argument names keep their snake_case spelling here, while Dispatcher::decode looks them up in
// camelCase.
CommandDescription describe_command(const CommandSpec& spec, TypeCollection& collection) {
  CommandDescription d;
  d.name = spec.name;
  d.doc = spec.doc ? spec.doc : "";
  d.is_async = spec.mode == RunMode::async;
  for (const auto& p : parse_params(spec.params))
    if (!p.shell_filled()) d.args.emplace_back(p.name, resolve_type(p.type, collection));

  // The result is described after the arguments, so its named types register later.
  std::string result = spec.result;
  if (result == "absent") {
    d.result.form = ResultDescription::Form::absent;
  } else {
    // Strips the outer form only: "value(list(string))" has 19 characters and its first
    // parenthesis at 5, so inner starts at 6 and takes 19 - 5 - 2 = 12 characters, "list(string)".
    auto open = result.find('(');
    auto inner = result.substr(open + 1, result.size() - open - 2);
    d.result.form = result.starts_with("value") ? ResultDescription::Form::value : ResultDescription::Form::result;
    d.result.ok = resolve_type(inner, collection);
    if (d.result.form == ResultDescription::Form::result) d.result.error = TypeDescription::of(Primitive::string);
  }
  return d;
}

std::vector<CommandDescription> command_metadata(TypeCollection& collection) {
  const auto& table = command_table();
  std::vector<CommandDescription> list;
  list.reserve(table.size());
  for (const auto& spec : table) list.push_back(describe_command(spec, collection));
  return list;
}

std::vector<EventDescription> typed_events(TypeCollection& collection) {
  std::vector<EventDescription> events;
  events.push_back({"history-update-payload", resolve_type("HistoryUpdatePayload", collection)});
  events.push_back({"file-transcription-queue-snapshot", resolve_type("FileTranscriptionQueueSnapshot", collection)});
  return events;
}

namespace {

// The page bindings generator's type form.
nlohmann::ordered_json binding_type(const TypeDescription& t) {
  using K = TypeDescription::Kind;
  // Named types are written as a reference by name and not expanded, which keeps a type that
  // mentions itself finite. "nullable(list(ShortcutBinding))" becomes {"nullable": {"list":
  // {"ref": "ShortcutBinding"}}}.
  switch (t.kind) {
    case K::primitive:
      return {{"primitive", to_json(t)["name"]}};
    case K::list:
      return {{"list", binding_type(t.children[0])}};
    case K::map:
      return {{"map", {binding_type(t.children[0]), binding_type(t.children[1])}}};
    case K::nullable:
      return {{"nullable", binding_type(t.children[0])}};
    case K::tuple:
      return {{"tuple", nlohmann::ordered_json::array()}};
    default:
      return {{"ref", t.name}};
  }
}

// "optional" and "doc" are written only when they apply, so a reader must take a missing key as
// not optional or without text.
nlohmann::ordered_json binding_fields(const std::vector<FieldDescription>& fields) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& f : fields) {
    nlohmann::ordered_json field = {{"name", f.name}, {"type", binding_type(f.description())}};
    if (f.optional) field["optional"] = true;
    if (!f.doc.empty()) field["doc"] = f.doc;
    out.push_back(std::move(field));
  }
  return out;
}

nlohmann::ordered_json binding_named_type(const NamedType& type) {
  using K = TypeDescription::Kind;
  nlohmann::ordered_json out = {{"name", type.name}, {"doc", type.doc}};
  const auto& d = type.definition;
  if (d.kind == K::record) {
    out["kind"] = "record";
    out["fields"] = binding_fields(d.fields);
  } else if (d.kind == K::enumeration) {
    out["kind"] = "enum";
    out["tag"] = d.tag ? nlohmann::ordered_json(*d.tag) : nlohmann::ordered_json(nullptr);
    auto variants = nlohmann::ordered_json::array();
    for (const auto& v : d.variants) {
      nlohmann::ordered_json variant = {{"name", v.name}};
      if (!v.fields.empty()) variant["fields"] = binding_fields(v.fields);
      variants.push_back(std::move(variant));
    }
    out["variants"] = variants;
  } else {
    // Reached for SecretMap, whose definition is a plain map; the name then stands for that map
    // type.
    out["kind"] = "alias";
    out["type"] = binding_type(d);
  }
  return out;
}

}  // namespace

nlohmann::ordered_json registry_json() {
  TypeCollection collection;
  auto commands = command_metadata(collection);
  auto events = typed_events(collection);
  nlohmann::ordered_json out;
  out["commands"] = nlohmann::ordered_json::array();
  for (const auto& c : commands) {
    auto args = nlohmann::ordered_json::array();
    for (const auto& [name, type] : c.args) args.push_back({{"name", name}, {"type", binding_type(type)}});
    nlohmann::ordered_json result;
    switch (c.result.form) {
      case ResultDescription::Form::absent:
        result = {{"kind", "absent"}};
        break;
      case ResultDescription::Form::value:
        result = {{"kind", "value"}, {"type", binding_type(c.result.ok)}};
        break;
      case ResultDescription::Form::result:
        result = {{"kind", "result"}, {"ok", binding_type(c.result.ok)}, {"error", binding_type(c.result.error)}};
        break;
    }
    out["commands"].push_back(
        {{"name", c.name}, {"async", c.is_async}, {"doc", c.doc}, {"args", args}, {"result", result}});
  }
  out["types"] = nlohmann::ordered_json::array();
  // Read only after commands and events have been resolved, or types used by events alone would be
  // missing. Entries still without a definition are skipped.
  for (const auto& [key, type] : collection.entries())
    if (type) out["types"].push_back(binding_named_type(*type));
  out["events"] = nlohmann::ordered_json::array();
  // The name alone is enough, because both payloads are named types whose definitions are listed
  // under "types".
  for (const auto& e : events) out["events"].push_back({{"name", e.name}, {"payload", e.payload.name}});
  return out;
}

}  // namespace velmar::bridge
