#pragma once
// Result<T>: a value or an error the caller can show. Every layer reports failures with this one type, so
// nothing converts between result templates on the way to the pages; the text travels to them unchanged.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string message;  // the whole error as users see it
  // A module's own classification (e.g. the speech engine's error kinds); 0 when the module has none.
  std::uint16_t kind = 0;
};

inline Error err(std::string message, std::uint16_t kind = 0) { return Error{std::move(message), kind}; }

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
  // The error text; only valid when !ok().
  const std::string& error() const { return std::get<1>(v_).message; }
  // The whole error with its kind; only valid when !ok().
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

struct Unit {
  bool operator==(const Unit&) const = default;
};

// Result of an operation that yields nothing but may fail.
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace base
