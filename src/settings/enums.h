#pragma once
// The thirteen enumerated settings. Each variant has one lower-case stored text (what the settings JSON and
// the pages use) and a debug text (its CamelCase identifier). Reading is exact and case-sensitive, except
// that `LogLevel` reads any letter case and the integers 1..5, and `KeyboardImplementation` also reads the
// older text "zorla_keys".
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmar::settings {

enum class SoundTheme { Marimba, Pop, Custom };
enum class OverlayPosition { None, Top, Bottom };
enum class LogLevel { Trace, Debug, Info, Warn, Error };
enum class ModelUnloadTimeout { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec15 };
enum class RecordingRetentionPeriod { Never, PreserveLimit, Days3, Weeks2, Months3 };
enum class PasteMethod { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript };
enum class ClipboardHandling { DontModify, CopyToClipboard };
enum class AutoSubmitKey { Enter, CtrlEnter, CmdEnter };
enum class UiTheme { System, Light, Dark };
enum class KeyboardImplementation { Shellkit, NativeKeys };
enum class WhisperAcceleratorSetting { Auto, Cpu, Gpu };
enum class OrtAcceleratorSetting { Auto, Cpu, Cuda, Directml, Rocm };
enum class TypingTool { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };

// Per enumeration: `texts` indexed by variant, `accepted` in the order the "unknown variant" message lists
// them (with any alias), `variants` the variant each accepted text reads as, `fallback` the default.
template <typename E>
struct EnumInfo;

#define VELMAR_ENUM_INFO(E, DEFAULT, ...)                                  \
  template <>                                                              \
  struct EnumInfo<E> {                                                     \
    static constexpr std::string_view name = #E;                           \
    static constexpr std::array texts = {__VA_ARGS__};                     \
    static constexpr auto accepted = texts;                                \
    static constexpr E fallback = E::DEFAULT;                              \
    static constexpr E variant_of_accepted(std::size_t i) { return E(i); } \
  }

using namespace std::string_view_literals;
VELMAR_ENUM_INFO(SoundTheme, Marimba, "marimba"sv, "pop"sv, "custom"sv);
VELMAR_ENUM_INFO(OverlayPosition, Bottom, "none"sv, "top"sv, "bottom"sv);
VELMAR_ENUM_INFO(LogLevel, Debug, "trace"sv, "debug"sv, "info"sv, "warn"sv, "error"sv);
VELMAR_ENUM_INFO(ModelUnloadTimeout, Min5, "never"sv, "immediately"sv, "min2"sv, "min5"sv, "min10"sv, "min15"sv,
                 "hour1"sv, "sec15"sv);
VELMAR_ENUM_INFO(RecordingRetentionPeriod, PreserveLimit, "never"sv, "preserve_limit"sv, "days3"sv, "weeks2"sv,
                 "months3"sv);
VELMAR_ENUM_INFO(PasteMethod, CtrlV, "ctrl_v"sv, "direct"sv, "none"sv, "shift_insert"sv, "ctrl_shift_v"sv,
                 "external_script"sv);
VELMAR_ENUM_INFO(ClipboardHandling, DontModify, "dont_modify"sv, "copy_to_clipboard"sv);
VELMAR_ENUM_INFO(AutoSubmitKey, Enter, "enter"sv, "ctrl_enter"sv, "cmd_enter"sv);
VELMAR_ENUM_INFO(UiTheme, System, "system"sv, "light"sv, "dark"sv);
VELMAR_ENUM_INFO(WhisperAcceleratorSetting, Auto, "auto"sv, "cpu"sv, "gpu"sv);
VELMAR_ENUM_INFO(OrtAcceleratorSetting, Auto, "auto"sv, "cpu"sv, "cuda"sv, "directml"sv, "rocm"sv);
VELMAR_ENUM_INFO(TypingTool, Auto, "auto"sv, "wtype"sv, "kwtype"sv, "dotool"sv, "ydotool"sv, "xdotool"sv);
#undef VELMAR_ENUM_INFO

// Earlier versions stored the native implementation as "zorla_keys"; it still reads, and is written back new.
template <>
struct EnumInfo<KeyboardImplementation> {
  static constexpr std::string_view name = "KeyboardImplementation";
  static constexpr std::array texts = {"shellkit"sv, "native_keys"sv};
  static constexpr std::array accepted = {"shellkit"sv, "zorla_keys"sv, "native_keys"sv};
  static constexpr KeyboardImplementation fallback = KeyboardImplementation::NativeKeys;
  static constexpr KeyboardImplementation variant_of_accepted(std::size_t i) {
    return i == 0 ? KeyboardImplementation::Shellkit : KeyboardImplementation::NativeKeys;
  }
};

template <typename E>
concept SettingsEnum = requires {
  EnumInfo<E>::texts;
};

template <SettingsEnum E>
constexpr std::string_view stored_text(E value) {
  return EnumInfo<E>::texts[static_cast<std::size_t>(value)];
}

template <SettingsEnum E>
constexpr E default_value() {
  return EnumInfo<E>::fallback;
}

template <SettingsEnum E>
nlohmann::json to_value(E value) {
  return std::string(stored_text(value));
}

// The CamelCase identifier: "ctrl_shift_v" -> "CtrlShiftV", "directml" -> "DirectMl".
std::string debug_name_of(std::string_view stored);

template <SettingsEnum E>
std::string debug_name(E value) {
  return debug_name_of(stored_text(value));
}

std::string unknown_variant_text(std::string_view text, const std::string_view* accepted, std::size_t count);

// Exact, case-sensitive match of a stored text (or the one alias).
template <SettingsEnum E>
base::Result<E> variant_from_text(std::string_view text) {
  const auto& accepted = EnumInfo<E>::accepted;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (accepted[i] == text) return EnumInfo<E>::variant_of_accepted(i);
  }
  return base::err(unknown_variant_text(text, accepted.data(), accepted.size()));
}

// Shape checks shared by every enumeration but `LogLevel`: a string, or an object of one member whose value is
// null. On success yields the text to match.
base::Result<std::string> enum_text_of(const nlohmann::json& value);

template <SettingsEnum E>
base::Result<E> read_enum_value(const nlohmann::json& value) {
  if (value.is_object() && value.size() == 1) {
    // The member's name is matched before its value is looked at.
    if (auto named = variant_from_text<E>(value.begin().key()); !named) return named;
  }
  auto text = enum_text_of(value);
  if (!text) return base::err(text.error());
  return variant_from_text<E>(text.value());
}

// `LogLevel` from a string in any letter case or the integers 1 (trace) to 5 (error).
base::Result<LogLevel> log_level_from_value(const nlohmann::json& value);

// The reader a stored field or a command argument of type E goes through.
template <SettingsEnum E>
base::Result<E> read_setting_enum(const nlohmann::json& value) {
  if constexpr (std::is_same_v<E, LogLevel>) {
    return log_level_from_value(value);
  } else {
    return read_enum_value<E>(value);
  }
}

// 5 minus the level's index: the number the file log compares record levels against (trace 5 .. error 1).
constexpr int file_log_level(LogLevel level) { return 5 - static_cast<int>(level); }

}  // namespace velmar::settings
