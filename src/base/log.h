#pragma once
// The logging facade every module writes through: one spdlog logger per target (a module path such as
// "velmar_lib::utils"), all sharing the sinks that the logging set-up installed on the default logger.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace base::log {

// The logger for `target`, created on first use with the default logger's sinks. Safe from any thread.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Re-points every logger created by `get` at the default logger's current sinks (called once the
// logging set-up has replaced them).
void refresh_targets();

}  // namespace base::log
