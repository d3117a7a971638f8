#pragma once
// Recovery after resume from sleep or unlock: the monitor watches the login session and, for each resume
// or unlock, starts the recovery (cancel the running dictation, reopen the microphone, register the
// shortcuts again) on a thread that `spawn` starts, so the bus thread never waits for it. Sleep and lock
// start nothing. At most one monitor runs.
#include "platform/login_session_signals.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velmar::shortcut {

class SessionMonitor {
 public:
  using Watch = std::function<base::Result<std::unique_ptr<platform::LoginSessionSignals>>(
      std::function<void(platform::SessionNotice)>)>;

  // Runs a job on a thread whose owner joins it at shutdown.
  using Spawn = std::function<void(std::function<void()>)>;

  // `recover` is the application's recovery after sleep; it may run several times at once.
  SessionMonitor(Watch watch, std::function<void()> recover, Spawn spawn);

  // Starts watching unless a monitor runs; a failure is logged and leaves the program without recovery.
  void start_session_monitor();
  bool running() const { return running_.load(); }
  // Stops watching for good: once it returns no notice starts a recovery. Idempotent.
  void stop_session_monitor();

 private:
  Watch watch_;
  std::function<void()> recover_;
  Spawn spawn_;
  std::atomic<bool> running_{false};
  std::mutex signals_lock_;
  bool stopped_ = false;  // under signals_lock_
  std::unique_ptr<platform::LoginSessionSignals> signals_;
};

}  // namespace velmar::shortcut
