// A thread's name as the system shows it (`top -H`, /proc/<pid>/task/<tid>/comm, debuggers).
#include "base/thread_name.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <string>
#include <thread>

namespace base {
namespace {

// The name is set and read back on a thread of its own, so the test runner's thread keeps its
// name. The join makes `seen` complete before it is returned.
std::string name_on_a_thread(std::string_view name) {
  std::string seen;
  std::thread([&] {
    name_this_thread(name);
    std::array<char, 64> buffer{};
    pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
    seen = buffer.data();
  }).join();
  return seen;
}

TEST(ThreadName, TheSystemShowsTheNameCutAtFifteenBytes) {
  struct Case {
    std::string_view name;
    std::string shown;
  };
  // Linux keeps 16 bytes with the closing zero: "single-instance" fills all 15, and the 21 bytes
  // of the last name lose "output".
  for (const auto& c : {Case{"paste", "paste"}, Case{"single-instance", "single-instance"},
                        Case{"audio-feedback-output", "audio-feedback-"}}) {
    EXPECT_EQ(name_on_a_thread(c.name), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace base
