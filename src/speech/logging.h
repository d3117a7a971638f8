#pragma once
// Named loggers of the speech library ("sonolith::..."), sharing the default logger's sinks.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace sonolith {

std::shared_ptr<spdlog::logger> speech_logger(const std::string& target);

}  // namespace sonolith
