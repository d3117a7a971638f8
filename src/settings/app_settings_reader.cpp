// AppSettings::from_value: the stored record back into a record. Only `bindings`, `push_to_talk` and
// `audio_feedback` are required; every other missing key takes the default record's value, keys that name no
// field are skipped, and a value of the wrong kind anywhere makes the whole record unreadable.
#include "settings/app_settings.h"
#include "settings/record_reader.h"

#include <array>
#include <cmath>
#include <limits>

namespace velmar::settings {
namespace {

using nlohmann::json;
using Error = std::optional<std::string>;
using Field = FieldReader<AppSettings>;

// Takes integers as well as floats, so a stored 1 reads as 1.0f, and narrows to float precision.
// On refusal `out` keeps what it had.
Error read_f32(const json& v, float& out) {
  if (!v.is_number()) return json_read::invalid_type(v, "f32");
  const double wide = v.get<double>();
  // Narrowed before the check because the double itself can be finite and still too large: 1e39 is
  // an ordinary double but above the largest float, about 3.4e38.
  const auto narrow = static_cast<float>(wide);
  // A number beyond the 32-bit range would become infinite, which has no stored form: refuse it here.
  if (!std::isfinite(narrow)) return json_read::invalid_value(v, "f32");
  out = narrow;
  return std::nullopt;
}

// Needs no range test like the one in read_f32, as double is the type json itself holds floats in.
Error read_f64(const json& v, double& out) {
  if (!v.is_number()) return json_read::invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

// `expected` only words the refusal; the accepted range is the full 64 bits whether it says usize
// or u64.
Error read_unsigned(const json& v, std::uint64_t& out, std::string_view expected) {
  if (auto n = json_read::as_unsigned(v)) {
    out = *n;
    return std::nullopt;
  }
  // as_unsigned has already taken integers from zero up, so one that gets here is negative: -1 is
  // an invalid value, while 2.0 or "2" falls through to an invalid type.
  if (v.is_number_integer()) return json_read::invalid_value(v, expected);
  return json_read::invalid_type(v, expected);
}

// Splits by how json holds the number, since neither 64-bit type covers both ranges. Floats are
// refused even when whole, so 3.0 is an invalid type.
Error read_i32(const json& v, std::int32_t& out) {
  // Has to come first, because is_number_integer is also true for unsigned values. Through the
  // signed branch, 18446744073709551615 would be read as -1 and pass the range test; here it
  // exceeds 2147483647 and is refused.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return json_read::invalid_value(v, "i32");
    }
    out = static_cast<std::int32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
      return json_read::invalid_value(v, "i32");
    }
    out = static_cast<std::int32_t>(n);
    return std::nullopt;
  }
  return json_read::invalid_type(v, "i32");
}

Error read_words(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return json_read::invalid_type(v, "a sequence");
  // Gathered aside and moved over only when the whole array has passed, so one bad element can't
  // leave a half-filled list in `out`.
  std::vector<std::string> words;
  for (const auto& element : v) {
    if (!element.is_string()) return json_read::invalid_type(element, "a string");
    words.push_back(element.get<std::string>());
  }
  out = std::move(words);
  return std::nullopt;
}

// Keeps null and an empty array apart: null gives no list at all, [] gives a list that is present
// with no words.
Error read_optional_words(const json& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::vector<std::string> words;
  if (auto error = read_words(v, words)) return error;
  out = std::move(words);
  return std::nullopt;
}

template <SettingsEnum E>
Error read_enum(const json& v, E& out) {
  // Goes through read_setting_enum so that log_level gets its own reader, with integers and any
  // letter case, while the other enumerations use the exact match.
  auto result = read_setting_enum<E>(v);
  if (!result) return result.error();
  out = result.value();
  return std::nullopt;
}

// Turns a Result into this table's convention, where nullopt means success, and moves the value
// out only after the error check. T is deduced from both arguments, so the result and the field
// must have the same type.
template <typename T>
Error take(base::Result<T> result, T& out) {
  if (!result) return result.error();
  out = std::move(result).value();
  return std::nullopt;
}

// Field readers in declaration order; the position is the array form's index.
#define TEXT(f) [](const json& v, AppSettings& s) -> Error { return read::text(v, s.f); }
#define OPT_TEXT(f) [](const json& v, AppSettings& s) -> Error { return read::optional_text(v, s.f); }
#define BOOL(f) [](const json& v, AppSettings& s) -> Error { return read::boolean(v, s.f); }
#define ENUM(f) [](const json& v, AppSettings& s) -> Error { return read_enum(v, s.f); }
#define U64(f, expected) [](const json& v, AppSettings& s) -> Error { return read_unsigned(v, s.f, expected); }
#define I32(f) [](const json& v, AppSettings& s) -> Error { return read_i32(v, s.f); }

// The two flags after the name say whether an object and whether an array must supply the field.
// Positions count from zero, so external_script_path at index 44 means an array needs at least 45
// elements. Inserting an entry in the middle shifts the index of those after it, and an array
// stored before that would fill the wrong fields. The size 51 has to grow with the list.
const std::array<Field, 51> kFields{{
    {"bindings", true, true,
     [](const json& v, AppSettings& s) -> Error { return take(read_bindings_map(v), s.bindings); }},
    {"push_to_talk", true, true, BOOL(push_to_talk)},
    {"audio_feedback", true, true, BOOL(audio_feedback)},
    {"audio_feedback_volume", false, false,
     [](const json& v, AppSettings& s) -> Error { return read_f32(v, s.audio_feedback_volume); }},
    {"sound_theme", false, false, ENUM(sound_theme)},
    {"start_hidden", false, false, BOOL(start_hidden)},
    {"autostart_enabled", false, false, BOOL(autostart_enabled)},
    {"update_checks_enabled", false, false, BOOL(update_checks_enabled)},
    {"selected_model", false, false, TEXT(selected_model)},
    {"always_on_microphone", false, false, BOOL(always_on_microphone)},
    {"selected_microphone", false, false, OPT_TEXT(selected_microphone)},
    {"clamshell_microphone", false, false, OPT_TEXT(clamshell_microphone)},
    {"selected_output_device", false, false, OPT_TEXT(selected_output_device)},
    {"translate_to_english", false, false, BOOL(translate_to_english)},
    {"selected_language", false, false, TEXT(selected_language)},
    {"overlay_position", false, false, ENUM(overlay_position)},
    {"debug_mode", false, false, BOOL(debug_mode)},
    {"log_level", false, false, ENUM(log_level)},
    {"custom_words", false, false,
     [](const json& v, AppSettings& s) -> Error { return read_words(v, s.custom_words); }},
    {"model_unload_timeout", false, false, ENUM(model_unload_timeout)},
    {"word_correction_threshold", false, false,
     [](const json& v, AppSettings& s) -> Error { return read_f64(v, s.word_correction_threshold); }},
    {"history_limit", false, false, U64(history_limit, "usize")},
    {"recording_retention_period", false, false, ENUM(recording_retention_period)},
    {"paste_method", false, false, ENUM(paste_method)},
    {"clipboard_handling", false, false, ENUM(clipboard_handling)},
    {"auto_submit", false, false, BOOL(auto_submit)},
    {"auto_submit_key", false, false, ENUM(auto_submit_key)},
    {"post_process_enabled", false, false, BOOL(post_process_enabled)},
    {"post_process_provider_id", false, false, TEXT(post_process_provider_id)},
    {"post_process_providers", false, false,
     [](const json& v, AppSettings& s) -> Error { return take(read_provider_list(v), s.post_process_providers); }},
    {"post_process_api_keys", false, false,
     [](const json& v, AppSettings& s) -> Error {
       // take can't be used here: the field is a SecretMap while read_text_map yields a plain text
       // map, so the entries are copied over by iterator range.
       auto keys = read_text_map(v);
       if (!keys) return keys.error();
       s.post_process_api_keys = SecretMap(keys.value().begin(), keys.value().end());
       return std::nullopt;
     }},
    {"post_process_models", false, false,
     [](const json& v, AppSettings& s) -> Error { return take(read_text_map(v), s.post_process_models); }},
    {"post_process_prompts", false, false,
     [](const json& v, AppSettings& s) -> Error { return take(read_prompt_list(v), s.post_process_prompts); }},
    {"post_process_selected_prompt_id", false, false, OPT_TEXT(post_process_selected_prompt_id)},
    {"mute_while_recording", false, false, BOOL(mute_while_recording)},
    {"append_trailing_space", false, false, BOOL(append_trailing_space)},
    {"app_language", false, false, TEXT(app_language)},
    {"ui_theme", false, false, ENUM(ui_theme)},
    {"experimental_enabled", false, false, BOOL(experimental_enabled)},
    {"lazy_stream_close", false, false, BOOL(lazy_stream_close)},
    {"keyboard_implementation", false, false, ENUM(keyboard_implementation)},
    {"show_tray_icon", false, false, BOOL(show_tray_icon)},
    {"paste_delay_ms", false, false, U64(paste_delay_ms, "u64")},
    {"typing_tool", false, false, ENUM(typing_tool)},
    // An array form must reach this position; an object may leave it out.
    {"external_script_path", false, true, OPT_TEXT(external_script_path)},
    {"custom_filler_words", false, false,
     [](const json& v, AppSettings& s) -> Error { return read_optional_words(v, s.custom_filler_words); }},
    {"whisper_accelerator", false, false, ENUM(whisper_accelerator)},
    {"ort_accelerator", false, false, ENUM(ort_accelerator)},
    {"whisper_gpu_device", false, false, I32(whisper_gpu_device)},
    {"ort_gpu_device", false, false, I32(ort_gpu_device)},
    {"extra_recording_buffer_ms", false, false, U64(extra_recording_buffer_ms, "u64")},
}};

#undef TEXT
#undef OPT_TEXT
#undef BOOL
#undef ENUM
#undef U64
#undef I32

}  // namespace

// The fresh AppSettings{} supplies the defaults; a table entry that is read overwrites one member
// of it through the reference its lambda receives.
base::Result<AppSettings> AppSettings::from_value(const json& value) {
  return read_record<AppSettings>(value, kFields, "struct AppSettings", AppSettings{});
}

}  // namespace velmar::settings
