#include "platform/consent_source.h"

#include <algorithm>
#include <cctype>

namespace platform {

PermissionAccess read_microphone_consent(const std::optional<std::string>& value) {
  if (!value) return PermissionAccess::unknown;
  std::string text = *value;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "allow") return PermissionAccess::allowed;
  if (text == "deny") return PermissionAccess::denied;
  return PermissionAccess::unknown;
}

const char* to_text(PermissionAccess access) {
  switch (access) {
    case PermissionAccess::allowed:
      return "allowed";
    case PermissionAccess::denied:
      return "denied";
    case PermissionAccess::unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace platform
