// Calls one backend command the way a page does and prints the answer: the JSON value on success (exit 0),
// the error text on failure (exit 1).
//   velmar-invoke [--data-dir DIR] <command> ['<json arguments>']
//   velmar-invoke [--data-dir DIR] --add-history TEXT    saves a history entry as a dictation would
//   velmar-invoke [--data-dir DIR] --transcribe WAV       transcribes a 16 kHz mono WAV file with the selected
//                                                        model as a dictation would and prints the cleaned text
//   velmar-invoke --list                                 every command and whether this build has its body
//   --events prints every event the call causes to stderr, one "event NAME PAYLOAD" line each
// SIGINT, SIGTERM or SIGHUP during a command's call stops what the call started, waits for it, and ends the
// tool with 128 + the signal's number.
#include "app/backend.h"
#include "answer_wait.h"
#include "app/bridge/command_table.h"
#include "app/shutdown.h"
#include "base/log_line.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "speech/wav_input.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// Events as lines on stderr, in the order they were sent.
class PrintedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard guard(lock_);
    std::cerr << "event " << event << " " << payload.dump() << std::endl;
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json& payload) override {
    emit(event, payload);
  }

 private:
  std::mutex lock_;
};

std::optional<velmar::HeadlessBackend> start_backend(const velmar::PathEnvironment& paths, bool print_events = false) {
  auto made = velmar::make_headless_backend(paths, print_events ? std::make_shared<PrintedEvents>() : nullptr);
  if (!made) {
    std::cerr << "velmar-invoke: " << made.error() << "\n";
    return std::nullopt;
  }
  return std::move(made).value();
}

// One line per command, in registration order: its name and whether its body is built in.
int list_commands() {
  const auto& table = velmar::bridge::command_table();
  size_t width = 0;
  for (const auto& spec : table) width = std::max(width, std::string(spec.name).size());
  for (const auto& spec : table) {
    std::string name = spec.name;
    std::cout << name << std::string(width + 2 - name.size(), ' ')
              << (spec.body ? "available" : "not available in this build") << "\n";
  }
  return 0;
}

int add_history(const velmar::PathEnvironment& paths, const std::string& text) {
  auto made = start_backend(paths);
  if (!made) return 1;
  velmar::history::NewHistoryEntry entry;
  entry.file_name = "velmar-" + std::to_string(std::time(nullptr)) + ".wav";
  entry.transcription_text = text;
  auto saved = made->state->try_get<velmar::history::HistoryManager>()->save_transcription(entry);
  velmar::shut_down(*made->state);
  if (!saved) {
    std::cout << saved.error() << "\n";
    return 1;
  }
  std::cout << velmar::history::to_json(saved.value()).dump(2) << "\n";
  return 0;
}

// As a dictation does it: start loading the selected model, then transcribe (waiting for the load).
int transcribe_file(const velmar::PathEnvironment& paths, const std::string& wav, bool print_events) {
  auto samples = sonolith::read_wav_samples(wav);
  if (!samples) {
    std::cout << samples.error() << "\n";
    return 1;
  }
  auto made = start_backend(paths, print_events);
  if (!made) return 1;
  auto manager = made->state->try_get<velmar::transcription::TranscriptionManager>();
  manager->initiate_model_load();
  auto text = manager->transcribe(std::move(samples).value());
  velmar::shut_down(*made->state);
  if (!text) {
    std::cout << text.error() << "\n";
    return 1;
  }
  std::cout << text.value() << "\n";
  return 0;
}

int invoke(const velmar::PathEnvironment& paths, const std::string& name, const std::optional<std::string>& arguments,
           bool print_events) {
  nlohmann::json payload = nlohmann::json::object();
  if (arguments) {
    payload = nlohmann::json::parse(*arguments, nullptr, false);
    if (payload.is_discarded()) {
      std::cerr << "velmar-invoke: the arguments are not valid JSON\n";
      return 2;
    }
  }

  // Before the backend starts anything a signal would leave behind.
  auto waiting = velmar::invoke::AnswerWait::open();
  if (!waiting) {
    std::cerr << "velmar-invoke: " << waiting.error() << "\n";
    return 1;
  }
  auto& wait = *waiting.value();
  auto made = start_backend(paths, print_events);
  if (!made) return 1;
  auto& backend = *made;
  std::mutex lock;
  bool ok = false;
  nlohmann::ordered_json value;
  velmar::bridge::Call call;
  call.name = name;
  call.payload = payload;
  call.reply = [&](bool success, nlohmann::ordered_json answer) {
    {
      std::lock_guard guard(lock);
      ok = success;
      value = std::move(answer);
    }
    wait.answered();
  };
  int exit_code = 1;
  if (!backend.dispatcher->invoke_handler(std::move(call))) {
    std::cout << velmar::bridge::Dispatcher::not_found_text(name) << "\n";
  } else if (auto woken = wait.wait(std::chrono::minutes(5)); woken.signal != 0) {
    const char* signal_name = sigabbrev_np(woken.signal);
    std::cerr << "velmar-invoke: stopped by SIG" << (signal_name ? signal_name : "?") << "\n";
    exit_code = 128 + woken.signal;
  } else if (!woken.answered) {
    std::cerr << "velmar-invoke: no answer within 5 minutes\n";
    // Work stuck inside a library (a BLAS call that never returns) cannot be joined: the shutdown below gets
    // a minute, then the process ends with the failure code all the same.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::minutes(1));
      std::_Exit(1);
    }).detach();
  } else {
    std::lock_guard guard(lock);
    std::cout << (ok || !value.is_string() ? value.dump(2) : value.get<std::string>()) << "\n";
    exit_code = ok ? 0 : 1;
  }
  // What the call started is stopped and joined while what it answers into still exists.
  velmar::shut_down(*backend.state);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Calls one backend command the way a page does and prints the answer: the JSON value on success "
      "(exit 0), the error text on failure (exit 1)."};
  std::string data_dir, history_text, name, arguments, wav;
  bool list = false, print_events = false;
  app.add_option("--data-dir", data_dir, "Data folder to use instead of the per-user one (as in portable mode)");
  auto* list_flag = app.add_flag("--list", list,
                                 "List every command in registration order and whether it is "
                                 "available in this build");
  auto* history_option =
      app.add_option("--add-history", history_text, "Save a history entry with this text as a dictation would");
  auto* transcribe_option = app.add_option(
      "--transcribe", wav, "Transcribe a 16 kHz mono 16-bit WAV file with the selected model and print the text");
  app.add_flag("--events", print_events, "Print every event the call causes to stderr, one line each");
  auto* command = app.add_option("command", name, "Command name, e.g. get_app_settings");
  auto* arguments_option =
      app.add_option("arguments", arguments, "The command's arguments as one JSON object")->needs(command);
  list_flag->excludes(history_option)->excludes(command);
  history_option->excludes(command);
  transcribe_option->excludes(command)->excludes(history_option)->excludes(list_flag);
  CLI11_PARSE(app, argc, argv);

  if (list) return list_commands();
  if (name.empty() && history_option->count() == 0 && transcribe_option->count() == 0) {
    std::cerr << app.help();
    return 2;
  }

  // Stdout carries the answer alone; warnings and errors go to stderr.
  base::log::log_to_stderr(spdlog::level::warn);
  auto paths = velmar::PathEnvironment::current();
  if (!data_dir.empty()) paths.portable_root = std::filesystem::absolute(data_dir);
  if (history_option->count() > 0) return add_history(paths, history_text);
  if (transcribe_option->count() > 0) return transcribe_file(paths, wav, print_events);
  return invoke(paths, name, arguments_option->count() > 0 ? std::optional(arguments) : std::nullopt, print_events);
}
