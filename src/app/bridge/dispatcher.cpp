/*
 * Resolves the command table once, at construction, and then routes each page call by name to its
 * body. invoke_handler picks the thread from the row's run mode and the body's placement, run
 * calls the body there and passes its outcome to the call's reply, and decode checks the arguments
 * when the body asks for them. The prepared rows are not changed after construction, so tasks on
 * several threads can read them, while the in-order queue has its own lock.
 */
#include "app/bridge/dispatcher.h"

#include "base/log.h"
#include "shellkit/runtime.h"

namespace velmar::bridge {

using base::err;

Dispatcher::Dispatcher(shellkit::AppState& state, EnumDecoders enums, std::span<const CommandSpec> table)
    : state_(state), enums_(std::move(enums)) {
  for (const auto& spec : table) {
    Prepared prepared{&spec, parse_params(spec.params), {}};
    for (const auto& p : prepared.params)
      if (!p.shell_filled()) prepared.arg_types.push_back(resolve_type(p.type, collection_));
    // The alias gets a copy first, because the next line moves the prepared row away. emplace
    // keeps an existing entry, so on a repeated name the earlier row wins.
    if (spec.alias) commands_.emplace(spec.alias, prepared);
    commands_.emplace(spec.name, std::move(prepared));
  }
}

base::Result<commands::Args> Dispatcher::decode(const Prepared& command, const Call& call) const {
  const std::string& name = call.name;  // errors name the command as it was called
  nlohmann::json values = nlohmann::json::object();
  size_t typed = 0;
  for (const auto& param : command.params) {
    // The handle and the managers are the body's business (commands/command_body.h).
    if (param.shell_filled()) continue;
    // arg_types holds typed parameters only, so its index advances just for those.
    const auto& type = command.arg_types[typed++];
    const std::string key = camel_case(param.name);
    auto invalid = [&](const std::string& reason) {
      return err("invalid args `" + key + "` for command `" + name + "`: " + reason);
    };
    if (!std::holds_alternative<nlohmann::json>(call.payload))
      return invalid("command " + name + " expected a value for key " + key + " but the IPC call used a bytes payload");
    const auto& payload = std::get<nlohmann::json>(call.payload);
    auto found = payload.is_object() ? payload.find(key) : payload.end();
    if (found == payload.end()) {
      // A missing nullable argument is left out of the values and not stored as null.
      if (type.kind == TypeDescription::Kind::nullable) continue;
      return invalid("command " + name + " missing required key " + key);
    }
    auto decoded = decode_value(*found, type, collection_, enums_);
    if (!decoded) return invalid(decoded.error());
    // Looked up in camelCase but stored under the declared name: "providerId" from the page
    // becomes "provider_id" for the body.
    values[param.name] = std::move(decoded).value();
  }
  return commands::Args(std::move(values));
}

void Dispatcher::run(const Prepared& command, Call& call) {
  const std::string name = call.name;
  auto answer = [&](commands::Answer result) {
    if (result.ok()) {
      call.reply(true, std::move(result).value());
    } else {
      call.reply(false, result.error());
    }
  };
  if (!command.spec->body) {
    answer(err("Command " + name + " is not available in this build"));
    return;
  }
  commands::CommandContext context{state_, call.window_label, name};
  try {
    answer(command.spec->body(context, [&] { return decode(command, call); }));
  } catch (const std::exception& e) {
    // A body that throws still answers once; the arguments are not logged, they may hold secrets.
    base::log::get("velmar_lib::commands")->error("Command {} failed: {}", name, e.what());
    answer(err("Command " + name + " failed: " + e.what()));
  } catch (...) {
    base::log::get("velmar_lib::commands")->error("Command {} failed with an unknown error", name);
    answer(err("Command " + name + " failed"));
  }
}

bool Dispatcher::invoke_handler(Call call) {
  auto it = commands_.find(call.name);
  if (it == commands_.end()) return false;
  const Prepared& command = it->second;
  const auto placement = command.spec->body.placement();
  if (command.spec->mode == RunMode::sync && placement == commands::Placement::run_mode) {
    run(command, call);
    return true;
  }
  auto runtime = state_.try_get<shellkit::Runtime>();
  if (!runtime) {
    call.reply(false, "Command " + call.name + " needs the asynchronous runtime, which is not running");
    return true;
  }
  // The task keeps a pointer to the dispatcher and a reference into commands_, so the dispatcher
  // must outlive it. call is moved from here on and must not be used below.
  auto task = [this, &command, call = std::move(call)]() mutable { run(command, call); };
  switch (placement) {
    case commands::Placement::blocking_pool:
      (void)runtime->spawn_blocking(std::move(task));
      break;
    case commands::Placement::blocking_pool_in_order: {
      {
        // Queueing and setting the draining flag share one lock, so at most one drain job is
        // active. If B arrives while A runs, B is only queued, and the drain that ran A takes it
        // next.
        std::lock_guard guard(in_order_->lock);
        in_order_->waiting.push_back(std::move(task));
        if (in_order_->draining) break;  // the running drain takes it in turn
        in_order_->draining = true;
      }
      (void)runtime->spawn_blocking([queue = in_order_] {
        for (;;) {
          std::function<void()> next;
          {
            std::lock_guard guard(queue->lock);
            // Finding the queue empty and clearing the flag happen in one locked step; otherwise a
            // call queued between the two would wait with no drain to run it.
            if (queue->waiting.empty()) {
              queue->draining = false;
              return;
            }
            next = std::move(queue->waiting.front());
            queue->waiting.pop_front();
          }
          // Runs outside the lock, so callers can queue more in the meantime.
          next();
        }
      });
      break;
    }
    case commands::Placement::own_thread:
      runtime->spawn_waiting(std::move(task));
      break;
    case commands::Placement::run_mode:
      // Only asynchronous rows get here, as synchronous ones with this placement have already run
      // above.
      runtime->spawn(std::move(task));
      break;
  }
  return true;
}

}  // namespace velmar::bridge
