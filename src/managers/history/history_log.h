/*
 * Gives the history code one shared logger, looked up on first use.
 */
#pragma once
#include "base/log.h"

namespace velmar::history {

inline spdlog::logger& history_log() {
  static const auto logger = base::log::get("velmar_lib::managers::history");
  return *logger;
}

}  // namespace velmar::history
