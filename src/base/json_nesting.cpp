#include "base/json_nesting.h"

#include <utility>
#include <vector>

namespace base {

bool json_nesting_within(const nlohmann::json& value, std::size_t limit) {
  // Containers still to look into, with the level their members sit at.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [container, level] = pending.back();
    pending.pop_back();
    if (level > limit) return false;
    for (const auto& member : *container) {
      if (member.is_structured()) pending.emplace_back(&member, level + 1);
    }
  }
  return true;
}

}  // namespace base
