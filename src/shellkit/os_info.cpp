/*
 * Answers operating-system questions from two constants and from uname, which is asked anew at
 * each call; its texts are empty when uname fails.
 */
#include "shellkit/os_info.h"

#include <sys/utsname.h>

namespace shellkit::os {
namespace {

utsname uname_or_empty() {
  utsname u{};
  if (::uname(&u) != 0) u = utsname{};
  return u;
}

}  // namespace

std::string platform() { return kPlatform; }
std::string family() { return "unix"; }
std::string arch() { return uname_or_empty().machine; }
std::string version() { return uname_or_empty().release; }

}  // namespace shellkit::os
