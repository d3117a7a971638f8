#pragma once
// Sleep, resume, lock and unlock of the login session, as logind announces them on the system bus
// (org.freedesktop.login1: the manager's PrepareForSleep, the sessions' Lock and Unlock). A thread of its
// own holds the bus connection and calls back for each announcement; only the announcements of the bus
// name's owner count.
#include "base/result.h"

#include <functional>
#include <memory>

namespace platform {

enum class SessionNotice { Sleep, Resume, Lock, Unlock };

const char* session_notice_name(SessionNotice notice);

class LoginSessionSignals {
 public:
  virtual ~LoginSessionSignals() = default;  // unsubscribes and ends the thread
};

// Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and subscribes. Fails
// with the bus's error text when there is no system bus. `on_notice` runs on the subscription's thread.
base::Result<std::unique_ptr<LoginSessionSignals>> watch_login_session(std::function<void(SessionNotice)> on_notice);

}  // namespace platform
