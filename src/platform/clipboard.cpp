/*
 * Ranks the target names before the item order and passes over a text target whose format isn't 8
 * bits.
 */
#include "platform/clipboard.h"

namespace platform {

std::optional<std::string> ClipboardSnapshot::text() const {
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"})
    for (const auto& item : items)
      if (item.target == target && item.format == 8) return item.data;
  return std::nullopt;
}

}  // namespace platform
