#include "shellkit/app_state.h"

namespace shellkit {

bool AppState::put(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard guard(lock_);
  return values_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppState::find(std::type_index type) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second;
}

}  // namespace shellkit
