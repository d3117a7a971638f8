#pragma once
// The command dispatcher: matches a page call's name against the command table, and has the command's body
// look up the managers it needs and decode its arguments under their camelCase keys, on the calling thread,
// the asynchronous pool or the blocking pool, answering exactly once.
#include "app/bridge/arg_decoder.h"
#include "app/bridge/command_registry.h"
#include "shellkit/app_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmar::bridge {

// One page call as the shell hands it over.
struct Call {
  std::string name;
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload = nlohmann::json::object();
  std::string window_label = "main";
  // Takes the one answer: success with the JSON value, or failure with a JSON value (an error text).
  std::function<void(bool ok, nlohmann::ordered_json value)> reply;
};

class Dispatcher {
 public:
  // `table` must outlive the dispatcher.
  Dispatcher(shellkit::AppState& state, EnumDecoders enums, std::span<const CommandSpec> table = command_table());

  // Takes over and answers a call to one of the commands (true), or leaves any other name unanswered
  // (false): the shell then rejects it as not found.
  bool invoke_handler(Call call);

  // The shell's text for a name the dispatcher does not handle.
  static std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

 private:
  struct Prepared {
    const CommandSpec* spec;
    std::vector<DeclaredParam> params;
    std::vector<TypeDescription> arg_types;  // one per typed parameter, in order
  };

  // The sound-device commands: on the blocking pool, one at a time in the order they were called.
  struct InOrder {
    std::mutex lock;
    std::deque<std::function<void()>> waiting;
    bool draining = false;
  };

  void run(const Prepared& command, Call& call);
  base::Result<commands::Args> decode(const Prepared& command, const Call& call) const;

  shellkit::AppState& state_;  // outlives the dispatcher
  EnumDecoders enums_;
  TypeCollection collection_;
  std::unordered_map<std::string, Prepared> commands_;
  std::shared_ptr<InOrder> in_order_ = std::make_shared<InOrder>();
};

}  // namespace velmar::bridge
