#pragma once
// The command signature registry: one typed description per command, in registration order, built from the
// command table. Its named types land in the given collection.
#include "app/bridge/command_table.h"
#include "app/bridge/type_description.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmar::bridge {

struct ResultDescription {
  enum class Form { absent, value, result } form = Form::absent;
  TypeDescription ok;     // value or result success type
  TypeDescription error;  // result only: string
};

struct CommandDescription {
  std::vector<std::pair<std::string, TypeDescription>> args;
  std::string name;
  std::string doc;
  std::optional<std::string> deprecation;
  ResultDescription result;
  bool is_async = false;
};

// A declared parameter: its snake_case name and, for a typed argument, its type expression.
struct DeclaredParam {
  std::string name;
  std::string type;  // empty for the shell-filled parameters
  bool shell_filled() const { return type.empty(); }
};
std::vector<DeclaredParam> parse_params(const std::string& params);

// "provider_id" -> "providerId"; a leading underscore is dropped.
std::string camel_case(const std::string& snake);

// The application handle among the shell-filled parameters ("app", "_app" or "app_handle").
bool is_app_handle(const std::string& name);

// For each row with a body whose bracketed managers (camelCase, the handle left out) differ from those its
// body receives by type, one line naming the row and both lists. Rows without a body are left out: they are
// refused before anything is looked up.
std::vector<std::string> state_declaration_mismatches(std::span<const CommandSpec> table);

CommandDescription describe_command(const CommandSpec& spec, TypeCollection& collection);
std::vector<CommandDescription> command_metadata(TypeCollection& collection);

// The two typed events and their payload types, registered after the commands.
struct EventDescription {
  std::string name;
  TypeDescription payload;
};
std::vector<EventDescription> typed_events(TypeCollection& collection);

// The whole description in the form the page bindings generator reads (web/scripts/gen-bindings.mjs).
nlohmann::ordered_json registry_json();

}  // namespace velmar::bridge
