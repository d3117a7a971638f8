#pragma once
// Application state by type: long-lived objects (managers, flags) registered once and looked up by type
// from any thread until the state is cleared.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace shellkit {

class AppState {
 public:
  AppState() = default;
  ~AppState() { clear(); }
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Registers `value` under its type. Returns false (and keeps the first) when the type is already present.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }

  // The registered object of type T, or null when none is registered (yet, or any longer).
  template <typename T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

  // Drops every registered object, the last registered first, so that what was made later (and may use what
  // was made before it) goes first. Each is released outside the lock: a destructor may look the state up.
  void clear();

 private:
  bool put(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
  std::vector<std::type_index> order_;  // registration order
};

}  // namespace shellkit
