/*
 * Turns page messages into commands, native results into JSON text, and events into scripts, and
 * keeps the table of event listeners. A message passes through parse_bridge_call, which yields a
 * command name with an argument object, or an error; outcomes are wrapped by bridge_answer or
 * bridge_error. For events, listen hands out an id, listeners_for picks the ids an emission
 * reaches, and event_delivery_script writes such ids into a script with the payload. The listener
 * table has no lock, so its calls must not run at the same time.
 */
#include "shellkit/web/bridge.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

namespace shellkit::web {

namespace {

// Text that may not be valid UTF-8 (paths, error texts) is still sent, with U+FFFD in its place. Ordered, so
// objects keep the key order their writer gave them.
std::string to_json(const nlohmann::ordered_json& value) {
  // The -1 keeps the text on one line and the false leaves non-ASCII characters unescaped. The
  // library's default error handler would throw on invalid UTF-8 instead of replacing it.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The first key a message gives twice in one object, seen while it is parsed (the parsed value keeps only
// the last of them), with the argument it lies in when it lies in "args".
class DuplicateKeyFinder {
 public:
  struct Found {
    std::string key;
    std::optional<std::string> argument;
  };

  // Called by the parser at each step. It keeps one frame per open object or array, so keys are
  // compared only within their own object: {"a":{"x":1},"b":{"x":2}} has no duplicate.
  bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        frames_.emplace_back();
        break;
      case Event::object_end:
      case Event::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Event::key:
        if (!frames_.empty()) note_key(parsed.get<std::string>());
        break;
      case Event::value:
        break;
    }
    // True keeps the parsed value; false would drop it from the result.
    return true;
  }

  const std::optional<Found>& found() const { return found_; }

 private:
  struct Frame {
    std::unordered_set<std::string> keys;  // stays empty for an array
    // The latest key seen in this object, and so the key under which a nested object or array now
    // being parsed lies.
    std::string current;
  };

  void note_key(std::string key) {
    Frame& frame = frames_.back();
    // Only the first duplicate is recorded. Once there is one, the insert is skipped, but
    // `current` is still updated below.
    if (!found_ && !frame.keys.insert(key).second) {
      Found duplicate{key, std::nullopt};
      const bool in_args = frames_.size() >= 2 && frames_[0].current == "args";
      // frames_[0] is the message and frames_[1] the argument object. In {"args":{"a":1,"a":2}}
      // there are two frames and the argument is the repeated key "a" itself. In
      // {"args":{"a":{"b":1,"b":2}}} there are three, so the argument is "a" and the duplicate
      // field "b".
      if (in_args) duplicate.argument = frames_.size() == 2 ? key : frames_[1].current;
      found_ = std::move(duplicate);
    }
    frame.current = std::move(key);
  }

  std::vector<Frame> frames_;
  std::optional<Found> found_;
};

}  // namespace

base::Result<BridgeCall> parse_bridge_call(std::string_view message) {
  DuplicateKeyFinder duplicates;
  // The parser takes its callback by value, so std::ref is needed for the findings to land in
  // `duplicates` and not in a copy. The false turns exceptions off: bad JSON gives a discarded
  // value, tested next.
  auto parsed = nlohmann::json::parse(message, std::ref(duplicates), false);
  if (parsed.is_discarded() || !parsed.is_object()) return base::err("invalid bridge message: not a JSON object");
  // The command name is checked before the duplicates because the error for a duplicate argument
  // quotes it.
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return base::err("invalid bridge message: missing command name");
  }
  // A key given twice is refused as an undecodable argument is, rather than one of its values being kept.
  if (const auto& found = duplicates.found()) {
    if (!found->argument) return base::err("invalid bridge message: duplicate key `" + found->key + "`");
    return base::err("invalid args `" + *found->argument + "` for command `" + cmd->get<std::string>() +
                     "`: duplicate field `" + found->key + "`");
  }
  BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
  // Missing or null "args" leaves the empty object set above, so commands without arguments need
  // not send any.
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) return base::err("invalid bridge message: arguments must be an object");
    // Moved, not copied: a copy recurses once per level of the page's value, which is not bounded yet.
    call.args = std::move(*args);
  }
  return call;
}

std::string bridge_answer(const nlohmann::ordered_json& value) { return to_json({{"ok", true}, {"value", value}}); }

std::string bridge_error(const nlohmann::ordered_json& error) { return to_json({{"ok", false}, {"error", error}}); }

std::string bridge_init_script(std::string_view bridge_source, std::string_view window_label) {
  nlohmann::json config{{"label", std::string(window_label)}, {"platform", "linux"}, {"osType", "linux"}};
  // Trailing semicolons and blanks are cut so that the source stays an expression that can be
  // called: "f;\n" becomes "f({...});". With the semicolon left in, the source would end as a
  // statement of its own and never receive the config.
  std::string script(bridge_source);
  while (!script.empty() && (script.back() == '\n' || script.back() == ' ' || script.back() == ';')) script.pop_back();
  return script + "(" + to_json(config) + ");";
}

// The ranges are spelled out, so the result does not depend on the locale, and bytes of non-ASCII
// letters are refused. An empty name is refused too.
bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string event_delivery_script(std::string_view event, const nlohmann::ordered_json& payload,
                                  const std::vector<std::uint64_t>& ids) {
  // Name and payload enter the script as JSON, so quotes and line breaks inside them are escaped
  // and cannot end a string early.
  nlohmann::ordered_json record{{"event", std::string(event)}, {"payload", payload}};
  return "window.__SHELLKIT_INTERNALS__.deliverEvent(" + to_json(record) + ", " + to_json(ids) + ");";
}

// Null and the kind "Any" both give the default target, which needs no label. The other two kinds
// must bring a string label; an unknown kind is an error, not a fallback to "Any".
base::Result<EventTarget> parse_event_target(const nlohmann::json& target) {
  if (target.is_null()) return EventTarget{};
  if (!target.is_object() || !target.contains("kind") || !target["kind"].is_string()) {
    return base::err("invalid event target");
  }
  const auto& kind = target["kind"].get_ref<const std::string&>();
  if (kind == "Any") return EventTarget{};
  EventTarget t;
  if (kind == "Window")
    t.kind = EventTarget::Kind::Window;
  else if (kind == "AnyLabel")
    t.kind = EventTarget::Kind::AnyLabel;
  else
    return base::err("invalid event target");
  if (!target.contains("label") || !target["label"].is_string()) return base::err("invalid event target");
  t.label = target["label"].get<std::string>();
  return t;
}

base::Result<std::uint64_t> EventListenerTable::listen(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
    return base::err("invalid args `event` for command `shellkit:event.listen`: missing event name");
  }
  const auto& event = args["event"].get_ref<const std::string&>();
  if (!is_valid_event_name(event)) {
    return base::err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  if (!args.contains("handler") || !args["handler"].is_number_integer()) {
    return base::err("invalid args `handler` for command `shellkit:event.listen`: missing handler id");
  }
  // An absent "target" reads as null and therefore means any.
  auto target = parse_event_target(args.value("target", nlohmann::json()));
  if (!target) return base::err(target.error());
  // An id is taken only after every check has passed. Ids count up from 1 and are not handed out
  // again after unlisten, so a late unlisten cannot hit a newer listener.
  const std::uint64_t id = next_id_++;
  by_event_[event].push_back(Listener{id, std::move(target.value())});
  return id;
}

base::Status EventListenerTable::unlisten(const nlohmann::json& args) {
  // Parsed JSON integers count as unsigned only when not negative, so an eventId of -1 or 1.5 is
  // refused here.
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("eventId") ||
      !args["eventId"].is_number_unsigned()) {
    return base::err("invalid args for command `shellkit:event.unlisten`: needs event and eventId");
  }
  auto it = by_event_.find(args["event"].get<std::string>());
  if (it == by_event_.end()) return base::ok_status();
  const auto id = args["eventId"].get<std::uint64_t>();
  std::erase_if(it->second, [&](const Listener& l) { return l.id == id; });
  // Dropping the empty list keeps the map from growing with names nobody listens to any more.
  if (it->second.empty()) by_event_.erase(it);
  return base::ok_status();
}

std::vector<std::uint64_t> EventListenerTable::listeners_for(std::string_view event,
                                                             std::optional<std::string_view> to_label) const {
  std::vector<std::uint64_t> ids;
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return ids;
  for (const auto& l : it->second) {
    // Without a label every listener of the event is reached. With the label "main", those of kind
    // Any and those whose own label is "main" are; Window and AnyLabel are matched alike. Ids come
    // out in the order of registration.
    bool reaches = l.target.kind == EventTarget::Kind::Any || !to_label || l.target.label == *to_label;
    if (reaches) ids.push_back(l.id);
  }
  return ids;
}

}  // namespace shellkit::web
