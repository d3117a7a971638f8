/*
 * Builds engine errors by putting a kind's prefix before the detail text and storing the kind in
 * the base error, and takes them apart again. The builders and error_detail() share prefix(), so
 * changing a prefix there keeps both sides in step.
 */
#include "speech/engine_error.h"

namespace sonolith {
namespace {

const char* prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ModelNotFound:
      return "model not found: ";
    case ErrorKind::Inference:
      return "inference error: ";
    case ErrorKind::Audio:
      return "audio error: ";
    case ErrorKind::Config:
      return "config error: ";
    case ErrorKind::None:
    case ErrorKind::Io:
    case ErrorKind::Other:
    case ErrorKind::Cancelled:
      return "";
  }
  // Reached only by a value that is none of the named kinds, which a cast can produce.
  return "";
}

base::Error make(ErrorKind kind, const std::string& detail) { return base::err(prefix(kind) + detail, kind); }

}  // namespace

base::Error EngineError::model_not_found(const std::filesystem::path& path) {
  return make(ErrorKind::ModelNotFound, path.string());
}
base::Error EngineError::inference(const std::string& text) { return make(ErrorKind::Inference, text); }
base::Error EngineError::audio(const std::string& text) { return make(ErrorKind::Audio, text); }
base::Error EngineError::config(const std::string& text) { return make(ErrorKind::Config, text); }
base::Error EngineError::io(const std::error_code& code) { return make(ErrorKind::Io, code.message()); }
base::Error EngineError::other(const std::string& text) { return make(ErrorKind::Other, text); }
base::Error EngineError::cancelled() { return make(ErrorKind::Cancelled, "Cancelled"); }

// An error that carries no ErrorKind reads as None, whose prefix is empty, so error_detail()
// returns its message whole.
ErrorKind error_kind(const base::Error& error) { return error.kind.as<ErrorKind>().value_or(ErrorKind::None); }

std::string error_detail(const base::Error& error) {
  const std::string p = prefix(error_kind(error));
  // "config error: bad rate" gives "bad rate"; a message without the prefix is returned unchanged.
  return error.message.starts_with(p) ? error.message.substr(p.size()) : error.message;
}

}  // namespace sonolith
