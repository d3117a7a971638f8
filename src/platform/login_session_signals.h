#pragma once
// Sleep, resume, lock and unlock of the login session, as logind announces them on the system bus
// (org.freedesktop.login1: the manager's PrepareForSleep, the session's Lock and Unlock). A thread of its
// own holds the bus connection and calls back for each announcement; only the announcements of the bus
// name's owner count, and only those of this process's own session: another user's unlock is not ours.
#include "base/result.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class SessionNotice { Sleep, Resume, Lock, Unlock };

const char* session_notice_name(SessionNotice notice);

class LoginSessionSignals {
 public:
  virtual ~LoginSessionSignals() = default;  // unsubscribes and ends the thread
  // The object path of the session whose lock and unlock are followed, or why none was found (then only
  // sleep and resume are followed).
  virtual base::Result<std::string> watched_session() const = 0;
};

// Whose session to follow: logind's session of `pid`, else the session named `session_id`.
struct LoginSessionIdentity {
  pid_t pid = 0;
  std::optional<std::string> session_id;
};

// This process and the XDG_SESSION_ID it was started with.
LoginSessionIdentity own_login_session();

// Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), finds the session of
// `identity` and subscribes. Fails with the bus's error text when there is no system bus. `on_notice` runs
// on the subscription's thread.
base::Result<std::unique_ptr<LoginSessionSignals>> watch_login_session_of(LoginSessionIdentity identity,
                                                                          std::function<void(SessionNotice)> on_notice);
// watch_login_session_of(own_login_session(), on_notice).
base::Result<std::unique_ptr<LoginSessionSignals>> watch_login_session(std::function<void(SessionNotice)> on_notice);

}  // namespace platform
