// Calls one backend command the way a page does and prints the answer: the JSON value on success (exit 0),
// the error text on failure (exit 1).
//   velmar-invoke [--data-dir DIR] <command> ['<json arguments>']
//   velmar-invoke [--data-dir DIR] --add-history TEXT    saves a history entry as a dictation would
#include "app/backend.h"
#include "managers/history/history_manager.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

namespace {

// Stdout carries the answer alone; warnings and errors go to stderr.
std::optional<velmar::HeadlessBackend> start_backend(const velmar::PathEnvironment& paths) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_level(spdlog::level::warn);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("velmar-invoke", sink));
  auto made = velmar::make_headless_backend(paths);
  if (!made) {
    std::cerr << "velmar-invoke: " << made.error() << "\n";
    return std::nullopt;
  }
  return std::move(made).value();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto paths = velmar::PathEnvironment::current();
  if (args.size() >= 2 && args[0] == "--data-dir") {
    paths.portable_root = std::filesystem::absolute(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() == 2 && args[0] == "--add-history") {
    auto made = start_backend(paths);
    if (!made) return 1;
    velmar::history::NewHistoryEntry entry;
    entry.file_name = "velmar-" + std::to_string(std::time(nullptr)) + ".wav";
    entry.transcription_text = args[1];
    auto saved = made->state->try_get<velmar::history::HistoryManager>()->save_transcription(entry);
    if (!saved) {
      std::cout << saved.error() << "\n";
      return 1;
    }
    std::cout << velmar::history::to_json(saved.value()).dump(2) << "\n";
    return 0;
  }
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: velmar-invoke [--data-dir DIR] <command> ['<json arguments>']\n";
    return 2;
  }
  nlohmann::json payload = nlohmann::json::object();
  if (args.size() == 2) {
    payload = nlohmann::json::parse(args[1], nullptr, false);
    if (payload.is_discarded()) {
      std::cerr << "velmar-invoke: the arguments are not valid JSON\n";
      return 2;
    }
  }

  auto made = start_backend(paths);
  if (!made) return 1;
  auto& backend = *made;
  std::mutex lock;
  std::condition_variable answered;
  bool done = false, ok = false;
  nlohmann::ordered_json value;
  velmar::bridge::Call call;
  call.name = args[0];
  call.payload = payload;
  call.reply = [&](bool success, nlohmann::ordered_json answer) {
    std::lock_guard guard(lock);
    ok = success;
    value = std::move(answer);
    done = true;
    answered.notify_all();
  };
  if (!backend.dispatcher->invoke_handler(std::move(call))) {
    std::cout << velmar::bridge::Dispatcher::not_found_text(args[0]) << "\n";
    return 1;
  }
  std::unique_lock guard(lock);
  if (!answered.wait_for(guard, std::chrono::minutes(5), [&] { return done; })) {
    std::cerr << "velmar-invoke: no answer within 5 minutes\n";
    return 1;
  }
  std::cout << (ok || !value.is_string() ? value.dump(2) : value.get<std::string>()) << "\n";
  return ok ? 0 : 1;
}
