#pragma once
// What a command body receives: the application (its state by type) and the call's decoded arguments.
#include "shellkit/app_state.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmar::commands {

// The application handle as command bodies see it.
struct CommandContext {
  shellkit::AppState& state;
  std::string window_label;  // the window whose page made the call
  std::string command;       // the command's name, for the texts that name it
};

// The typed arguments of one call, already checked against the command's declaration, by snake_case name.
// A nullable argument that was absent or null reads as nullopt.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::json values) : values_(std::move(values)) {}

  const nlohmann::json& json(const std::string& name) const { return values_.at(name); }
  std::string string(const std::string& name) const { return values_.at(name).get<std::string>(); }
  bool boolean(const std::string& name) const { return values_.at(name).get<bool>(); }
  std::int64_t int64(const std::string& name) const { return values_.at(name).get<std::int64_t>(); }
  std::uint64_t uint64(const std::string& name) const { return values_.at(name).get<std::uint64_t>(); }
  double number(const std::string& name) const { return values_.at(name).get<double>(); }

  template <typename T>
  std::optional<T> optional(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
  }

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

// A body's answer: the JSON value the page receives (keys in the order written), or the error text it shows.
using Answer = base::Result<nlohmann::ordered_json>;
using Body = Answer (*)(CommandContext&, const Args&);

inline Answer ok_null() { return nlohmann::ordered_json(nullptr); }

}  // namespace velmar::commands
