#pragma once
// A private desktop for one benchmark: an Xvfb on a free display, a session bus of its own (or none), and
// empty home, data, config, cache and runtime folders; programs started in it see only these.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class DesktopSession {
 public:
  // Nothing when Xvfb cannot be started; `error` then says why.
  static std::optional<DesktopSession> start(std::string* error);
  DesktopSession(DesktopSession&& other) noexcept;
  DesktopSession& operator=(DesktopSession&&) = delete;
  ~DesktopSession();  // ends the servers and removes the folders

  const std::string& display() const { return display_; }
  bool has_session_bus() const { return bus_pid_ > 0; }
  const std::filesystem::path& folder() const { return folder_; }

  // Starts `argv` (a path, not looked up on PATH) in the session, output appended to `log`.
  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) const;

 private:
  DesktopSession() = default;

  std::filesystem::path folder_;
  std::string display_;
  pid_t xvfb_pid_ = -1;
  pid_t bus_pid_ = -1;
  std::vector<std::string> environment_;
};

// Waits for `pid` to end; its exit status, or -1 when it did not end normally.
int wait_exit(pid_t pid);

// Asks `pid` to end, and kills it when it has not after `grace_ms`.
void stop_process(pid_t pid, int grace_ms);

}  // namespace bench
