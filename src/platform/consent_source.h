#pragma once
// The system's microphone consent, where a system keeps one: three places read in a fixed order (machine,
// user, desktop programs of the user), each answering the text stored there, if any. Linux keeps no such
// consent, so its source answers nothing and every place reads as unknown.
#include <optional>
#include <string>

namespace platform {

enum class PermissionAccess { allowed, denied, unknown };

class ConsentSource {
 public:
  virtual ~ConsentSource() = default;
  static constexpr int kLocations = 3;
  // The stored text of place `location` (0 .. kLocations - 1), or nothing when missing or unreadable.
  virtual std::optional<std::string> read(int location) const = 0;
};

class LinuxConsentSource final : public ConsentSource {
 public:
  std::optional<std::string> read(int) const override { return std::nullopt; }
};

// "allow" and "deny" in any ASCII letter case; anything else, or nothing, is unknown.
PermissionAccess read_microphone_consent(const std::optional<std::string>& value);
const char* to_text(PermissionAccess access);

}  // namespace platform
