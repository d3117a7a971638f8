#pragma once
// Result<T>: a value or a HotkeyError. The library's own, so that it stands alone; the error's text is what
// an application shows.
#include <utility>
#include <variant>

#include "zorla-keys/hotkey_error.h"

namespace zorla_keys {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(HotkeyError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  // Only valid when !ok().
  const HotkeyError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, HotkeyError> v_;
};

// The result of an operation that yields nothing but may fail (not "Status", which Xlib defines as a macro).
using Outcome = Result<std::monostate>;
inline Outcome ok_outcome() { return std::monostate{}; }

}  // namespace zorla_keys
