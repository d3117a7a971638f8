#pragma once
// Result<T>: a value or an error text the caller can show. Errors travel to the pages unchanged, so the
// text is the whole error.
#include <string>
#include <utility>
#include <variant>

namespace shellkit {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

struct Unit {
  bool operator==(const Unit&) const = default;
};

// Result of an operation that yields nothing but may fail.
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace shellkit
