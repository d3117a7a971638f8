/*
 * Keeps one spdlog logger per target in spdlog's registry, each with its own copy of the default
 * logger's sink list, hence refresh_targets when those sinks change.
 */
#include "base/log.h"

#include <mutex>

namespace base::log {
namespace {
std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  // Makes lookup and registration one step; otherwise two threads could both miss the target, and
  // spdlog throws when a name is registered twice.
  std::lock_guard guard(registry_lock());
  if (auto existing = spdlog::get(target)) return existing;
  auto base = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(base->flush_level());
  spdlog::register_logger(logger);
  return logger;
}

void refresh_targets() {
  std::lock_guard guard(registry_lock());
  auto base = spdlog::default_logger();
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    if (logger == base) return;
    logger->sinks() = base->sinks();
    logger->set_level(spdlog::level::trace);
    logger->flush_on(base->flush_level());
  });
}

}  // namespace base::log
