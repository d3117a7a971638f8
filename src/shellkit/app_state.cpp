/*
 * Keeps a map from type to shared object beside a list of types in registration order, both
 * changed under one lock.
 */
#include "shellkit/app_state.h"

namespace shellkit {

bool AppState::put(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard guard(lock_);
  if (!values_.try_emplace(type, std::move(value)).second) return false;
  order_.push_back(type);
  return true;
}

std::shared_ptr<void> AppState::find(std::type_index type) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second;
}

void AppState::clear() {
  // Looks at the list afresh on each pass, so an object registered by a destructor during clearing
  // is dropped as well.
  for (;;) {
    std::shared_ptr<void> last;
    {
      std::lock_guard guard(lock_);
      if (order_.empty()) return;
      auto found = values_.find(order_.back());
      order_.pop_back();
      if (found == values_.end()) continue;
      last = std::move(found->second);
      values_.erase(found);
    }
    last.reset();
  }
}

}  // namespace shellkit
