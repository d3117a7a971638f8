#include "shortcuts/session_monitor.h"

#include "base/log.h"

namespace velmar::shortcut {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::shortcut::session_monitor"); }

}  // namespace

SessionMonitor::SessionMonitor(Watch watch, std::function<void()> recover, Spawn spawn)
    : watch_(std::move(watch)), recover_(std::move(recover)), spawn_(std::move(spawn)) {}

void SessionMonitor::start_session_monitor() {
  {
    std::lock_guard guard(signals_lock_);
    if (stopped_) return;
  }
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
  std::lock_guard guard(signals_lock_);
  // Stopped meanwhile: the watch just made goes (its thread joined) once the lock is let go.
  if (stopped_) return;
  signals_ = std::move(watched.value());
  if (auto session = signals_->watched_session())
    log()->info("Following the login session {}", session.value());
  else
    log()->warn("No login session found for this process ({}): only resume from sleep recovers dictation",
                session.error());
  log()->info("Session monitor started — shortcuts refresh on unlock/resume");
}

void SessionMonitor::stop_session_monitor() {
  std::unique_ptr<platform::LoginSessionSignals> signals;
  {
    std::lock_guard guard(signals_lock_);
    stopped_ = true;
    signals = std::move(signals_);
  }
  // Joins the bus thread, outside the lock.
  signals.reset();
  running_.store(false);
}

}  // namespace velmar::shortcut
