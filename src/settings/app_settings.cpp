/*
 * Turns a settings record into stored JSON, command JSON or debug text, builds the default
 * shortcut bindings, and checks that the record's two floating-point settings are finite. Each
 * conversion hands a writer to detail::visit_fields, which passes it a field's name and value;
 * overload resolution on the value's type then picks the formatting. Containers and optionals
 * recurse through the same overloads, so a new field type needs one in both writers.
 */
#include "settings/app_settings.h"

#include "settings/app_settings_fields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace velmar::settings {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Built once, on first use, so that a fallback value does not rebuild every default list and map.
const AppSettings& default_record() {
  static const AppSettings record;
  return record;
}

// The double whose shortest text is the float's shortest text, so 0.7f is written as 0.7.
double shortest_as_double(float value) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same float. It
  // writes no terminator, which strtod needs, so one is added at res.ptr. Widening 0.7f directly
  // would give 0.699999988079071 instead.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

template <typename T>
std::string shortest_text(T value) {
  // Non-finite values leave first, since the suffix rule below would turn "inf" into "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  // Keeps whole numbers recognisable as floats: 1.0 comes out of to_chars as "1" and becomes
  // "1.0", while "0.18" and "1e+20" stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Writes either JSON form; `J` = json gives the stored form, `J` = ordered_json the command form.
template <typename J>
struct JsonWriter {
  J& out;

  static constexpr bool kCommandForm = std::is_same_v<J, ordered_json>;

  // Nested records follow the form of the outer one, chosen at compile time.
  template <typename R>
  static J record(const R& r) {
    if constexpr (kCommandForm) {
      return to_command_value(r);
    } else {
      return to_value(r);
    }
  }

  static J value(bool v) { return v; }
  static J value(const std::string& v) { return v; }
  static J value(std::uint64_t v) { return v; }
  static J value(std::int32_t v) { return v; }
  // A non-finite number has no JSON form; the record's validation refuses it before any write, and the
  // default stands in here so that the writer never produces null for a number.
  static J value(float v) {
    // The fallback is the volume's own default, 1.0, so a second float setting would get that
    // number too.
    if (!std::isfinite(v)) v = default_record().audio_feedback_volume;
    if constexpr (kCommandForm) {
      return shortest_as_double(v);
    } else {
      return static_cast<double>(v);
    }
  }
  static J value(double v) { return std::isfinite(v) ? v : default_record().word_correction_threshold; }
  template <SettingsEnum E>
  static J value(E v) {
    return std::string(stored_text(v));
  }
  template <typename T>
  static J value(const std::optional<T>& v) {
    // An absent value keeps its key and is written as null, which stays distinct from an empty
    // string or list.
    return v ? value(*v) : J(nullptr);
  }
  static J value(const std::vector<std::string>& v) { return v; }
  template <typename R>
  static J value(const std::vector<R>& v) {
    J out = J::array();
    for (const auto& r : v) out.push_back(record(r));
    return out;
  }
  static J value(const BindingsMap& v) {
    J out = J::object();
    for (const auto& [id, b] : v) out[id] = record(b);
    return out;
  }
  template <typename M>
  requires std::is_base_of_v<TextMap, M>
  static J value(const M& v) {
    J out = J::object();
    for (const auto& [k, text] : v) out[k] = text;
    return out;
  }

  template <typename T>
  void operator()(const char* name, const T& field) {
    out[name] = value(field);
  }
};

struct DebugWriter {
  std::string& out;
  // Carried from one field to the next, so a single writer object has to see all the fields; a
  // fresh copy for each would lose the commas.
  bool first = true;

  static std::string text(bool v) { return v ? "true" : "false"; }
  static std::string text(const std::string& v) { return debug_quote(v); }
  static std::string text(std::uint64_t v) { return std::to_string(v); }
  static std::string text(std::int32_t v) { return std::to_string(v); }
  static std::string text(float v) { return shortest_text(v); }
  static std::string text(double v) { return shortest_text(v); }
  template <SettingsEnum E>
  static std::string text(E v) {
    return debug_name(v);
  }
  template <typename T>
  static std::string text(const std::optional<T>& v) {
    return v ? "Some(" + text(*v) + ")" : "None";
  }
  template <typename T>
  static std::string text(const std::vector<T>& v) {
    std::string s = "[";
    // Separators go before every item but the first: two strings a and b give ["a", "b"], and an
    // empty list gives [].
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + text(v[i]);
    return s + "]";
  }
  static std::string text(const ShortcutBinding& v) { return debug_string(v); }
  static std::string text(const PostProcessProvider& v) { return debug_string(v); }
  static std::string text(const LLMPrompt& v) { return debug_string(v); }
  // Needs an overload of its own: the map template below would quote each text in full.
  static std::string text(const SecretMap& v) { return debug_string(v); }
  template <typename M>
  requires(!std::is_same_v<M, SecretMap>) static std::string text(const std::map<std::string, M>& v) {
    std::string s = "{";
    bool first_entry = true;
    for (const auto& [k, item] : v) {
      s += (first_entry ? "" : ", ") + debug_quote(k) + ": " + text(item);
      first_entry = false;
    }
    return s + "}";
  }

  template <typename T>
  void operator()(const char* name, const T& field) {
    out += first ? " " : ", ";
    first = false;
    out += name;
    out += ": ";
    out += text(field);
  }
};

}  // namespace

BindingsMap default_bindings() {
  auto binding = [](const char* id, const char* name, const char* description, const char* keys) {
    return ShortcutBinding{id, name, description, keys, keys};
  };
  // Each map key repeats the id inside its record; keep the two equal when adding a binding.
  BindingsMap out;
  out.emplace("transcribe", binding("transcribe", "Transcribe", "Converts your speech into text.", "ctrl+space"));
  out.emplace("transcribe_with_post_process",
              binding("transcribe_with_post_process", "Transcribe with Post-Processing",
                      "Converts your speech into text and applies AI post-processing.", "ctrl+shift+space"));
  out.emplace("cancel", binding("cancel", "Cancel", "Cancels the current recording.", "escape"));
  return out;
}

AppSettings get_default_settings() { return AppSettings{}; }

json to_value(const AppSettings& settings) {
  json out = json::object();
  detail::visit_fields(settings, JsonWriter<json>{out});
  return out;
}

ordered_json to_command_value(const AppSettings& settings) {
  // ordered_json keeps insertion order, so the order in which fields are visited becomes the key
  // order.
  ordered_json out = ordered_json::object();
  detail::visit_fields(settings, JsonWriter<ordered_json>{out});
  return out;
}

std::string to_command_text(const AppSettings& settings) {
  // Compact, on one line, with non-ASCII text left unescaped. The replace handler turns invalid
  // UTF-8 into U+FFFD, where the default handler would throw.
  return to_command_value(settings).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string debug_string(const AppSettings& settings) {
  std::string out = "AppSettings {";
  detail::visit_fields(settings, DebugWriter{out});
  return out + " }";
}

// Stops at the first bad number, volume before threshold. Only finiteness is checked, not range.
base::Status validate(const AppSettings& settings) {
  if (!std::isfinite(settings.audio_feedback_volume)) {
    return base::err("audio_feedback_volume must be a finite number");
  }
  if (!std::isfinite(settings.word_correction_threshold)) {
    return base::err("word_correction_threshold must be a finite number");
  }
  return base::ok_status();
}

}  // namespace velmar::settings
