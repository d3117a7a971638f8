#pragma once
// Process signals as events of the main loop. GLib's handler is installed for the whole process and only
// wakes the loop, so whichever thread the kernel interrupts, the callback runs on the main thread, outside
// any signal handler.
#include <functional>
#include <memory>
#include <vector>

namespace shellkit {

// A signal GLib can watch (SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGWINCH), and what it does once the
// watch has ended.
struct WatchedSignal {
  int number;
  bool ignored_after = false;  // else its default action
};

class SignalWatch {
 public:
  // Main thread. `on_first` runs on the main loop for the first of `signals` that arrives, given its
  // number. The watch has ended before it runs, so that a second signal ends the process at once (or is
  // ignored, as its entry says), also while what the first began hangs.
  SignalWatch(const std::vector<WatchedSignal>& signals, std::function<void(int)> on_first);
  // Ends the watch when it is still on, leaving the signals as their entries say; for a watch that has
  // ended, once more, after GLib has let go of the source it was dispatching.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  struct Source;
  static int on_signal(void* source);
  void end();
  void leave_signals_as_asked() const;

  std::vector<WatchedSignal> signals_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::function<void(int)> on_first_;
};

}  // namespace shellkit
