#include "shellkit/runtime.h"

#include <gtest/gtest.h>

#include <atomic>

namespace shellkit {
namespace {

TEST(Runtime, ShutdownFinishesRunningWorkAndMayBeRepeated) {
  std::atomic<int> done{0};
  {
    Runtime runtime(2, 1);
    auto result = runtime.spawn_blocking([] { return 42; });
    EXPECT_EQ(result.get(), 42);
    std::promise<void> started;
    runtime.spawn([&] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++done;
    });
    started.get_future().wait();
    runtime.shutdown();
    EXPECT_EQ(done.load(), 1) << "work already running finishes before shutdown returns";
    runtime.shutdown();
  }  // the destructor shuts down once more
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
}  // namespace shellkit
