// zorla-demo: registers the hotkeys given on the command line and prints each Pressed and Released until it is
// interrupted (Ctrl+C, SIGTERM) or the given time has passed. The living example of the zorla-keys API.
//   zorla-demo ctrl+space ctrl+shift f13 [--seconds N]

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zorla-keys/zorla_keys.h"

namespace {

// The handler and the loop in main share only this flag; it is atomic because the handler may
// interrupt any thread.
std::atomic<bool> g_stop{false};

void request_stop(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Prints Pressed/Released for the given hotkeys (an X11 session is needed)"};
  std::vector<std::string> texts;
  double seconds = 0;
  app.add_option("hotkeys", texts, "Hotkeys such as ctrl+space, ctrl+shift, f13")->required();
  app.add_option("--seconds", seconds, "Stop after this many seconds (default: until interrupted)");
  CLI11_PARSE(app, argc, argv);

  // Set before the hotkeys are registered, so a Ctrl+C during registration is remembered: the loop
  // below is then skipped and the program still ends through "Stopped".
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  auto manager = zorla_keys::HotkeyManager::create();
  if (!manager) {
    std::fprintf(stderr, "Cannot start: %s\n", manager.error().c_str());
    return 1;
  }
  std::map<zorla_keys::HotkeyId, std::string> names;
  // A text that fails to parse or register is reported and skipped; the others still work.
  for (const std::string& text : texts) {
    auto hotkey = zorla_keys::Hotkey::parse(text);
    if (!hotkey) {
      std::printf("Cannot parse %s: %s\n", text.c_str(), hotkey.error().c_str());
      continue;
    }
    auto id = manager.value().register_hotkey(hotkey.value());
    if (!id) {
      std::printf("Cannot register %s: %s\n", text.c_str(), id.error().c_str());
      continue;
    }
    // Events carry only an id, so the name to print is kept here, in the library's spelling and
    // not as typed.
    names[id.value()] = hotkey.value().to_hotkey_string();
    std::printf("Registered %s as %s\n", names[id.value()].c_str(), zorla_keys::debug_string(id.value()).c_str());
  }
  std::printf("Listening\n");
  std::fflush(stdout);

  // With 0 seconds this deadline has passed at once, so the loop tests seconds <= 0 first and runs
  // until a signal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!g_stop && (seconds <= 0 || std::chrono::steady_clock::now() < deadline)) {
    // Empties the queue before the stop flag and the deadline are looked at again.
    while (auto event = manager.value().try_recv()) {
      std::printf("%s %s\n", std::string(zorla_keys::debug_name(event->state)).c_str(), names[event->id].c_str());
      std::fflush(stdout);
    }
    // Keeps the polling from using a whole core, at the cost of about 2 ms delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("Stopped\n");
  return 0;
}
