#pragma once
// Result<T>: a value or an error the caller can show. Every layer reports failures with this one type, so
// nothing converts between result templates on the way to the pages; the text travels to them unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// A module's classification of its errors: an enum of its own over std::uint16_t.
template <typename E>
concept ErrorKindEnum = std::is_enum_v<E> && std::is_same_v<std::underlying_type_t<E>, std::uint16_t>;

namespace detail {
// One object per kind enum: its address tells the enums apart. Writable, though nothing writes it, because a
// compiler or linker may fold identical constants (or identical read-only data) into one object, and then two
// enums' kinds would compare equal; the linker keeps one copy of each enum's object across the program.
struct KindDomain {
  char unused = 0;
};
template <ErrorKindEnum E>
inline KindDomain kind_domain;
}  // namespace detail

// The kind of an error: a value of one module's kind enum, or none. Each enum is a domain of its own, so a kind
// never equals another module's, whatever their numbers; a reader asks for the enum it knows.
class ErrorKind {
 public:
  constexpr ErrorKind() = default;
  template <ErrorKindEnum E>
  constexpr ErrorKind(E kind) : domain_(&detail::kind_domain<E>), value_(static_cast<std::uint16_t>(kind)) {}

  // The kind as a value of E; none when it is of another enum or there is none.
  template <ErrorKindEnum E>
  constexpr std::optional<E> as() const {
    if (domain_ != &detail::kind_domain<E>) return std::nullopt;
    return static_cast<E>(value_);
  }

  constexpr bool operator==(const ErrorKind&) const = default;

 private:
  const detail::KindDomain* domain_ = nullptr;
  std::uint16_t value_ = 0;
};

struct Error {
  std::string message;  // the whole error as users see it
  // A module's own classification (e.g. the speech engine's error kinds); none when the module has none.
  ErrorKind kind;
};

inline Error err(std::string message, ErrorKind kind = {}) { return Error{std::move(message), kind}; }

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
