#pragma once
#include "base/json_text.h"
#include "base/log.h"

#include <filesystem>
#include <string>

namespace velmar::model {

inline spdlog::logger& model_log() {
  static const auto logger = base::log::get("velmar_lib::managers::model");
  return *logger;
}

// A path quoted and escaped for a log line (it may hold control characters or bad UTF-8).
inline std::string quote_path(const std::filesystem::path& path) { return base::json_quoted(path.string()); }

}  // namespace velmar::model
