#pragma once
// The errors of every engine of the speech library: the base layer's error with the engine's kind
// carried inside it, so callers pass them on unchanged.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace sonolith {

template <class T>
using Result = base::Result<T>;

enum class ErrorKind : std::uint16_t { None = 0, ModelNotFound, Inference, Audio, Config, Io, Other, Cancelled };

// Builders for engine errors; each text starts with its kind's prefix ("inference error: ...").
struct EngineError {
  static base::Error model_not_found(const std::filesystem::path& path);
  static base::Error inference(const std::string& text);
  static base::Error audio(const std::string& text);
  static base::Error config(const std::string& text);
  static base::Error io(const std::error_code& code);
  // Any other error, shown with its own text.
  static base::Error other(const std::string& text);
  // A call stopped because its caller asked it to: "Cancelled".
  static base::Error cancelled();
};

ErrorKind error_kind(const base::Error& error);
// The text without its kind's prefix: the path, the detail text or the wrapped error's text.
std::string error_detail(const base::Error& error);

}  // namespace sonolith
