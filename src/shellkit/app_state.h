#pragma once
// Application state by type: long-lived objects (managers, flags) registered once and looked up by type
// from any thread for as long as the process runs.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shellkit {

class AppState {
 public:
  // Registers `value` under its type. Returns false (and keeps the first) when the type is already present.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }

  // The registered object of type T, or null when none is registered (yet).
  template <typename T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

 private:
  bool put(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shellkit
