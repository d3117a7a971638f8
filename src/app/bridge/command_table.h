#pragma once
// The one declaration of every command the pages can call: name, how it runs, its declared parameters
// (shell-filled ones in brackets, then the typed arguments), its result form and doc text, and its body.
// The dispatcher, the signature registry and the generated page bindings all read this table.
//
// A row:
//   {"get_history_stats", RunMode::sync, "[history_manager] days: nullable(uint32)", "result(HistoryStatsSnapshot)",
//    nullptr, commands::blocking_body<&commands::page::get_history_stats>},
// The body's own signature states the managers it receives (commands/command_body.h); the bracketed names
// must name the same managers in the same order, which a test over the whole table holds. A body that needs
// no manager may be given as a plain function pointer.
#include "commands/command_body.h"

#include <span>
#include <vector>

namespace velmar::bridge {

// How the pages' bindings see the command (the registry's is_async). A synchronous body runs on the thread
// that delivers the call and an asynchronous one as a task on the runtime, unless the body's placement moves
// it to the blocking pool.
enum class RunMode { sync, async };

struct CommandSpec {
  const char* name;
  RunMode mode;
  // e.g. "[_app, history_manager] cursor: nullable(int64), limit: nullable(size_t)"
  const char* params;
  // "value(T)", "result(T)" or "absent"
  const char* result;
  const char* doc;                // nullptr when the command has none
  commands::BoundBody body = {};  // empty while the command's subsystem is not built
  // A second name the same body answers to, for callers that use it; the page bindings know only `name`.
  const char* alias = nullptr;
};

// All commands in registration order.
const std::vector<CommandSpec>& command_table();

}  // namespace velmar::bridge
