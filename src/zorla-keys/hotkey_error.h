#pragma once
// HotkeyError: the library's one error type. Each kind has a fixed text; some carry a detail text or an id.
#include <cstdint>
#include <functional>
#include <string>

namespace zorla_keys {

// Names one registration with a HotkeyManager. Ids start at 0 for each manager and are never reused.
struct HotkeyId {
  std::uint32_t value = 0;
  auto operator<=>(const HotkeyId&) const = default;
};

// "HotkeyId(7)"
std::string debug_string(HotkeyId id);

enum class HotkeyErrorKind {
  Io,
  AccessibilityDenied,
  EventTapFailed,
  RunLoopSourceFailed,
  HotkeyNotFound,
  AlreadyRegistered,
  EventLoopNotRunning,
  Timeout,
  StartRecordingFailed,
  Platform,
  EmptyHotkey,
  InvalidFormat,
  UnknownKey,
  UnknownModifier,
  MutexPoisoned,
};

class HotkeyError {
 public:
  // For the kinds with a text payload (Io, EventTapFailed, AlreadyRegistered, Platform, InvalidFormat,
  // UnknownKey, UnknownModifier) `detail` is that payload; the other kinds ignore it.
  explicit HotkeyError(HotkeyErrorKind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  static HotkeyError not_found(HotkeyId id);

  HotkeyErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The id of a HotkeyNotFound error.
  HotkeyId id() const { return id_; }
  // The whole message, e.g. "Unknown key: Foo".
  std::string text() const;

  bool operator==(const HotkeyError&) const = default;

 private:
  HotkeyErrorKind kind_;
  std::string detail_;
  HotkeyId id_{};
};

}  // namespace zorla_keys

template <>
struct std::hash<zorla_keys::HotkeyId> {
  std::size_t operator()(zorla_keys::HotkeyId id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};
