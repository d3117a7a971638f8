// Measures the keyboard-hook library's latency: the time from an XTest key press to the hotkey's Pressed
// event, over many presses of a registered hotkey (by default ctrl+space, whose Space the grab swallows).
// Also times the drop of the manager. Starts a private Xvfb unless --use-display is given. Usage: bench-zorla-keys [--presses N] [--use-display]
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zorla-keys/zorla_keys.h"

// After the library: Xlib's macros (Status, None, Bool) would clash with its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using Clock = std::chrono::steady_clock;

namespace {

// A private X server; DISPLAY names it while the object lives.
class PrivateXvfb {
 public:
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // Its probing of taken display numbers is noise here.
      if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char number[32] = {};
    const ssize_t got = pid_ > 0 ? read(fds[0], number, sizeof number - 1) : -1;
    close(fds[0]);
    if (got <= 0) return false;
    setenv("DISPLAY", (":" + std::string(number, strcspn(number, "\n"))).c_str(), 1);
    return true;
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Waits for the next event of the manager; false after 2 s.
bool wait_event(zorla_keys::HotkeyManager& manager, zorla_keys::HotkeyState state) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    if (auto event = manager.try_recv()) {
      if (event->state == state) return true;
    } else {
      std::this_thread::yield();
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Time from an XTest key press to the hotkey's Pressed event"};
  int presses = 1000;
  bool use_display = false;
  app.add_option("--presses", presses, "Number of presses")->check(CLI::PositiveNumber);
  app.add_flag("--use-display", use_display, "Use $DISPLAY instead of a private Xvfb");
  CLI11_PARSE(app, argc, argv);

  PrivateXvfb xvfb;
  if (!use_display && !xvfb.start()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  auto manager = zorla_keys::HotkeyManager::create();
  if (!manager) {
    std::fprintf(stderr, "%s\n", manager.error().c_str());
    return 1;
  }
  if (auto id = manager.value().register_hotkey(zorla_keys::Hotkey::parse("ctrl+space").value()); !id) {
    std::fprintf(stderr, "%s\n", id.error().c_str());
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L), space = XKeysymToKeycode(display, XK_space);
  XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
  XSync(display, False);

  std::vector<double> latencies_ms;
  for (int i = 0; i < presses; ++i) {
    const auto start = Clock::now();
    XTestFakeKeyEvent(display, space, True, CurrentTime);
    XFlush(display);
    if (!wait_event(manager.value(), zorla_keys::HotkeyState::Pressed)) {
      std::fprintf(stderr, "press %d: no Pressed event\n", i);
      return 1;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    XTestFakeKeyEvent(display, space, False, CurrentTime);
    XFlush(display);
    if (!wait_event(manager.value(), zorla_keys::HotkeyState::Released)) {
      std::fprintf(stderr, "press %d: no Released event\n", i);
      return 1;
    }
  }
  XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  std::printf("presses: %d\npress to Pressed: median %.3f ms, p99 %.3f ms, max %.3f ms (goal: median < 2 ms)\n",
              presses, percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99),
              *std::max_element(latencies_ms.begin(), latencies_ms.end()));
  // Dropping the manager stops its threads and releases its grabs.
  const auto drop_start = Clock::now();
  { [[maybe_unused]] zorla_keys::HotkeyManager dropped = std::move(manager).value(); }
  std::printf("drop of the manager: %.3f ms (goal: < 200 ms)\n",
              std::chrono::duration<double, std::milli>(Clock::now() - drop_start).count());
  return 0;
}
