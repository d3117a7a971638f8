#pragma once
#include "base/log.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velmar::history {

inline spdlog::logger& history_log() {
  static const auto logger = base::log::get("velmar_lib::managers::history");
  return *logger;
}

// A name quoted and escaped for a log line (it may hold control characters or bad UTF-8).
inline std::string quote_name(std::string_view name) {
  return nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmar::history
