#include "platform/privacy_page.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kSettingsProgram = "gnome-control-center";
constexpr const char* kMicrophonePanel = "microphone";

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::error_code ec;
    auto candidate = std::filesystem::path(dir) / program;
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

base::Status open_microphone_privacy_page() {
  if (!on_path(kSettingsProgram)) return base::err("this desktop has no microphone privacy page");
  std::vector<std::string> args = {kSettingsProgram, kMicrophonePanel};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, kSettingsProgram, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return base::err(std::strerror(rc));
  // Not waited for by the caller; reaped here so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return base::ok_status();
}

}  // namespace platform
