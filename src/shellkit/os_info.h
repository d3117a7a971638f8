#pragma once
// Operating-system facts for the pages and the logs.
#include <string>

namespace shellkit::os {

inline constexpr const char* kPlatform = "linux";

std::string platform();  // "linux"
std::string family();    // "unix"
std::string arch();      // the machine name of uname, e.g. "x86_64"
std::string version();   // the kernel release of uname

}  // namespace shellkit::os
