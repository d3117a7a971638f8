/*
 * Checks the steps that can end a start early, and the message and exit code each one gives.
 * obtain_app_context takes both the builder and the function that runs it on a thread, so the
 * tests can watch a real thread or have its creation refused. run_manager_steps is given small
 * closures that record what was created, which shows where the sequence stops.
 */
#include "app/app_context.h"
#include "app/startup_failure.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "shellkit/thread.h"

namespace {

using velmar::AppContext;
using velmar::PageAssetSet;
using velmar::StartupFailure;

TEST(ContextThread, BuildsOnceOnTheNamedBigStackThread) {
  int calls = 0;
  std::thread::id builder_thread;
  std::string name;
  // Captures by reference work across threads here because the runner waits for the builder to
  // finish before the locals are read.
  auto build = [&](PageAssetSet assets) {
    ++calls;
    builder_thread = std::this_thread::get_id();
    // Linux limits a thread name to 16 bytes with the closing zero, so the comparison below takes
    // the first 15 characters of the full name.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    // More stack than a 1 MiB thread has.
    volatile char deep[3 * 1024 * 1024];
    // Writing at both ends makes the thread really use the 3 MiB, and volatile keeps the writes
    // from being optimised away.
    deep[0] = 1;
    deep[sizeof deep - 1] = deep[0];
    AppContext context = velmar::build_app_context(std::move(assets));
    // A mark set by the builder, to be found again in the context the caller receives.
    context.config.identifier = "built-here";
    return context;
  };
  auto outcome = velmar::obtain_app_context({}, build, &shellkit::run_on_thread_and_wait);
  ASSERT_TRUE(std::holds_alternative<AppContext>(outcome));
  EXPECT_EQ(std::get<AppContext>(outcome).config.identifier, "built-here")
      << "the builder's context reaches the caller";
  EXPECT_EQ(calls, 1);
  EXPECT_NE(builder_thread, std::this_thread::get_id());
  EXPECT_EQ(name, std::string(velmar::kContextThreadName).substr(0, 15));
}

TEST(ContextThread, FailuresEndTheStartWithTheirTextsAndCode101) {
  int calls = 0;
  auto counting = [&](PageAssetSet) -> AppContext {
    ++calls;
    return {};
  };
  // Plays a runner whose thread cannot be created: it returns the reason as text and does not run
  // the function it was given.
  auto refused = [](const std::string&, std::size_t, std::function<void()>) {
    return std::string("Resource temporarily unavailable");
  };
  auto outcome = velmar::obtain_app_context({}, counting, refused);
  ASSERT_TRUE(std::holds_alternative<StartupFailure>(outcome));
  EXPECT_EQ(std::get<StartupFailure>(outcome),
            (StartupFailure{"unable to create thread with 8MiB stack: Resource temporarily unavailable", 101}));
  EXPECT_EQ(calls, 0) << "the context is not built anywhere else";

  // An exception that leaves a thread's function ends the whole process, so it has to be caught on
  // the builder's thread. The expected message is fixed and does not carry the exception's own
  // text.
  auto panicking = [](PageAssetSet) -> AppContext { throw std::runtime_error("bad built-in text"); };
  outcome = velmar::obtain_app_context({}, panicking, &shellkit::run_on_thread_and_wait);
  ASSERT_TRUE(std::holds_alternative<StartupFailure>(outcome));
  EXPECT_EQ(std::get<StartupFailure>(outcome),
            (StartupFailure{"the generated Shellkit `Context` panicked during creation", 101}));
}

TEST(StartupFailures, ShellAndSetupTexts) {
  EXPECT_EQ(velmar::shell_build_failure("failed to initialize GTK"),
            (StartupFailure{"error while building shellkit application: failed to initialize GTK", 101}));
  auto setup = velmar::setup_failure("a window with the label \"main\" already exists");
  EXPECT_EQ(setup.message, "Failed to setup app: a window with the label \"main\" already exists");
  EXPECT_NE(setup.exit_code, 0);
}

TEST(StartupFailures, FirstFailingManagerEndsTheStartWithItsMessage) {
  const char* const messages[] = {"Failed to initialize recording manager", "Failed to initialize model manager",
                                  "Failed to initialize transcription manager", "Failed to initialize history manager"};
  for (size_t failing = 0; failing < 4; ++failing) {
    std::vector<std::string> created;
    std::vector<velmar::ManagerStep> steps;
    steps.push_back({"", [&] {
                       created.push_back("cloud");
                       return base::ok_status();
                     }});
    // i is captured by value, since the steps run after this loop has ended; failing may be
    // captured by reference because it still exists then.
    for (size_t i = 0; i < 4; ++i)
      steps.push_back({messages[i], [&, i]() -> base::Status {
                         if (i == failing) return base::err("unable to open database file");
                         created.push_back(messages[i]);
                         return base::ok_status();
                       }});
    steps.push_back({"", [&] {
                       created.push_back("queue");
                       return base::ok_status();
                     }});
    auto failed = velmar::run_manager_steps(steps);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, std::string(messages[failing]) + ": unable to open database file");
    EXPECT_NE(failed->exit_code, 0);
    // The cloud step comes first and each manager before the failing one adds an entry: with
    // failing at 2 that is cloud, recording and model, so 3. The queue step is not reached.
    EXPECT_EQ(created.size(), failing + 1) << "nothing after the failing step is created";
  }
  // With no steps there is nothing to fail, and the start goes on.
  EXPECT_FALSE(velmar::run_manager_steps({}).has_value());
}

}  // namespace
