#pragma once
// What the kernel says a thread of this process is doing, for tests of threads that must end up waiting
// for good: no test can wait for "never", but it can wait until the thread sleeps where only that wait lies.
#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace test_support {

inline std::filesystem::path task_folder(pid_t tid) { return "/proc/self/task/" + std::to_string(tid); }

// The first thread of this process named `name`.
inline std::optional<pid_t> thread_named(const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stol(task.path().filename()));
  }
  return std::nullopt;
}

inline bool thread_exists(pid_t tid) { return std::filesystem::exists(task_folder(tid)); }

// The thread sleeps in a futex wait (a lock or a condition variable); false while it runs and once it ended.
inline bool asleep_on_futex(pid_t tid) {
  std::ifstream syscall(task_folder(tid) / "syscall");
  long number = -1;
  return static_cast<bool>(syscall >> number) && number == SYS_futex;
}

}  // namespace test_support
