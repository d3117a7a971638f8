#pragma once
// The one declaration of every command the pages can call: name, how it runs, its declared parameters
// (shell-filled ones in brackets, then the typed arguments), its result form and doc text, and its body.
// The dispatcher, the signature registry and the generated page bindings all read this table.
#include "commands/command_context.h"

#include <vector>

namespace velmar::bridge {

enum class RunMode { sync, async, dispatcher };

struct CommandSpec {
  const char* name;
  RunMode mode;
  // e.g. "[_app, history_manager] cursor: nullable(int64), limit: nullable(size_t)"
  const char* params;
  // "value(T)", "result(T)" or "absent"
  const char* result;
  const char* doc;                // nullptr when the command has none
  commands::Body body = nullptr;  // nullptr while the command's subsystem is not built
};

// All commands in registration order.
const std::vector<CommandSpec>& command_table();

}  // namespace velmar::bridge
