#include "shortcuts/session_monitor.h"

#include "base/log.h"

namespace velmar::shortcut {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut::session_monitor"); }

}  // namespace

SessionMonitor::SessionMonitor(Watch watch, std::function<void()> recover, Spawn spawn)
    : watch_(std::move(watch)), recover_(std::move(recover)), spawn_(std::move(spawn)) {}

void SessionMonitor::start_session_monitor() {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) return;
  auto recover = recover_;
  auto watched = watch_([recover, spawn = spawn_](platform::SessionNotice notice) {
    if (notice != platform::SessionNotice::Resume && notice != platform::SessionNotice::Unlock) return;
    // Each notice recovers on a thread of its own: the bus thread never waits for it. The shortcut
    // refresh skips itself while another one runs.
    spawn([recover, notice] {
      log()->info("Session or power event ({}) — recovering dictation after unlock/resume",
                  platform::session_notice_name(notice));
      if (recover) recover();
    });
  });
  if (!watched) {
    log()->error("Session monitor exited: {}", watched.error());
    running_.store(false);
    return;
  }
  signals_ = std::move(watched.value());
  if (auto session = signals_->watched_session())
    log()->info("Following the login session {}", session.value());
  else
    log()->warn("No login session found for this process ({}): only resume from sleep recovers dictation",
                session.error());
  log()->info("Session monitor started — shortcuts refresh on unlock/resume");
}

}  // namespace velmar::shortcut
