/*
 * Adapts the cloud link's operations to the form of page commands. Each command goes through
 * with_manager, which settles the absent case, and the four that yield a status share
 * status_answer to turn it into JSON or an error.
 */
#include "commands/cloud.h"

#include "commands/cloud_login.h"
#include "commands/cloud_upload.h"
#include "managers/cloud/cloud_manager.h"

namespace velmar::commands::cloud_link {
namespace {

Answer status_answer(const base::Result<cloud::CloudStatus>& status) {
  if (!status) return base::err(status.error());
  return cloud::to_json(status.value());
}

// Runs fn only with a manager present. The reference stays valid throughout because the command's
// own shared_ptr parameter outlives the call.
template <typename Fn>
Answer with_manager(const OptionalCloud& manager, Fn&& fn) {
  if (!manager) return base::err(kNoCloudManager);
  return fn(*manager);
}

}  // namespace

Answer get_cloud_status(CommandContext&, const Args&, OptionalCloud manager) {
  return with_manager(manager, [](cloud::CloudManager& m) { return status_answer(m.status()); });
}

Answer logout_cloud(CommandContext&, const Args&, OptionalCloud manager) {
  return with_manager(manager, [](cloud::CloudManager& m) { return status_answer(m.logout()); });
}

Answer start_cloud_login(CommandContext&, const Args&, OptionalCloud manager) {
  // The qualification is needed: inside this namespace the bare name finds the command itself,
  // which hides the function of the same name in commands.
  return with_manager(manager, [](cloud::CloudManager& m) { return status_answer(commands::start_cloud_login(m)); });
}

Answer poll_cloud_login(CommandContext&, const Args&, OptionalCloud manager) {
  return with_manager(manager, [](cloud::CloudManager& m) { return status_answer(commands::poll_cloud_login(m)); });
}

Answer send_history_to_cloud(CommandContext&, const Args& args, const history::HistoryManager& history,
                             OptionalCloud manager) {
  // The return type is spelled out because the two returns differ in type and a lambda cannot
  // deduce one from both.
  return with_manager(manager, [&](cloud::CloudManager& m) -> Answer {
    auto id = commands::send_history_to_cloud(m, history, args.int64("id"));
    if (!id) return base::err(id.error());
    return nlohmann::ordered_json(id.value());
  });
}

}  // namespace velmar::commands::cloud_link
