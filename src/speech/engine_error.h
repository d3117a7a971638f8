#pragma once
// The error and result types shared by every engine of the speech library.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace sonolith {

class EngineError {
 public:
  enum class Kind { ModelNotFound, Inference, Audio, Config, Io, Other };

  static EngineError model_not_found(const std::filesystem::path& path) { return {Kind::ModelNotFound, path.string()}; }
  static EngineError inference(std::string text) { return {Kind::Inference, std::move(text)}; }
  static EngineError audio(std::string text) { return {Kind::Audio, std::move(text)}; }
  static EngineError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static EngineError io(const std::error_code& code) { return {Kind::Io, code.message()}; }
  // Any other error, shown with its own text.
  static EngineError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload: the path, the detail text or the wrapped error's text.
  const std::string& detail() const { return detail_; }
  // The text shown to users and put into callers' own messages.
  std::string message() const;

 private:
  EngineError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// A value or an EngineError.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(EngineError error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const EngineError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, EngineError> v_;
};

}  // namespace sonolith
