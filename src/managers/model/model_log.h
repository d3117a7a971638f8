#pragma once
#include "base/log.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace velmar::model {

inline spdlog::logger& model_log() {
  static const auto logger = base::log::get("velmar_lib::managers::model");
  return *logger;
}

// A name or path quoted and escaped for a log line (it may hold control characters or bad UTF-8).
inline std::string quote_name(std::string_view name) {
  return nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string quote_path(const std::filesystem::path& path) { return quote_name(path.string()); }

}  // namespace velmar::model
