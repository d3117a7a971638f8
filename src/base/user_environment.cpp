/*
 * Remembers what each variable held before this process overwrote it, so that programs it starts
 * can get the user's own values. set_for_this_process() saves the old value before setting the new
 * one. user_environment() copies the live environment without the recorded names, then adds back
 * the saved values.
 */
#include "base/user_environment.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

extern char** environ;

namespace base {
namespace {

// Written as the program starts, read whenever it starts another: the one record of what the user had.
struct UserValues {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> by_name;
};

UserValues& user_values() {
  static UserValues values;
  return values;
}

}  // namespace

bool set_for_this_process(const std::string& name, const std::string& value) {
  auto& values = user_values();
  std::lock_guard lock(values.mutex);
  // Only the first call for a name records: if X was 1 and is set to 2, then 3, the record stays
  // 1.
  if (!values.by_name.contains(name)) {
    const char* had = std::getenv(name.c_str());
    // An absent value means the variable was not set, so user_environment() leaves it out instead
    // of passing it on empty.
    values.by_name.emplace(name, had ? std::optional<std::string>(had) : std::nullopt);
  }
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::vector<std::pair<std::string, std::optional<std::string>>> variables_set_for_this_process() {
  auto& values = user_values();
  std::lock_guard lock(values.mutex);
  return {values.by_name.begin(), values.by_name.end()};
}

std::vector<std::string> user_environment() {
  const auto own = variables_set_for_this_process();
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [set_name, user_value] : own) replaced = replaced || name == set_name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, user_value] : own)
    if (user_value) entries.push_back(name + "=" + *user_value);
  return entries;
}

}  // namespace base
