#include "speech/logging.h"

namespace sonolith {

std::shared_ptr<spdlog::logger> speech_logger(const std::string& target) {
  if (auto existing = spdlog::get(target)) return existing;
  const auto& base = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
  logger->set_level(base->level());
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(target)) return existing;
  }
  return logger;
}

}  // namespace sonolith
