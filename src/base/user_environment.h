#pragma once
// The environment of the programs this one starts. This program sets a few variables for the libraries it
// loads (switches the web engine reads from the environment only); a program it starts (a paste script,
// a decoder, a browser, a restart of itself) runs with the user's environment instead, in which each such
// variable is as the user had it, and absent when the user had none.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace base {

// Sets `name` to `value` in this process's environment and notes the value the user had (the first time
// only). Call before the threads start that may read the environment. False when it could not be set.
bool set_for_this_process(const std::string& name, const std::string& value);

// The variables set through set_for_this_process, each with the user's value (none: the user had none).
std::vector<std::pair<std::string, std::optional<std::string>>> variables_set_for_this_process();

// The current environment as "NAME=value" entries, with each variable set through set_for_this_process
// given back as the user had it.
std::vector<std::string> user_environment();

}  // namespace base
