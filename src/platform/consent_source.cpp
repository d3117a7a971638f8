/*
 * Turns stored consent text into an access value, and that value into a fixed word for display or
 * logs; text with a stray space, such as "allow ", stays unknown.
 */
#include "platform/consent_source.h"

#include "base/ascii_text.h"

namespace platform {

PermissionAccess read_microphone_consent(const std::optional<std::string>& value) {
  if (!value) return PermissionAccess::unknown;
  const std::string text = base::ascii::lower(*value);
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
  // Reached only by a value outside the enumerators.
  return "unknown";
}

}  // namespace platform
