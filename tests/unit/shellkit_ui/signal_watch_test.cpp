/*
 * Checks that a signal sent to the process reaches a callback on the default GLib main loop, and
 * which action each signal is left with afterwards. The tests send real signals to their own
 * process, run Loop until the callback quits it, and read the actions back through sigaction.
 * Signal actions belong to the whole process, so the tests that leave SIGHUP ignored restore the
 * defaults at their end.
 */
#include "shellkit/signal_watch.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace shellkit {
namespace {

// SIGHUP alone carries the flag: it is left ignored after the watch, while the other two return to
// their default action.
const std::vector<WatchedSignal> kQuitSignals = {{SIGTERM}, {SIGINT}, {SIGHUP, true}};

// With null for the new action, sigaction only reports the current one.
void (*action_of(int signal))(int) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

// The default main loop, run until the watch's callback quits it or a generous deadline fails the test.
class Loop {
 public:
  Loop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~Loop() { g_main_loop_unref(loop_); }
  void quit() { g_main_loop_quit(loop_); }
  bool run() {
    guint deadline = g_timeout_add_seconds(
        20,
        [](gpointer self) -> gboolean {
          static_cast<Loop*>(self)->late_ = true;
          static_cast<Loop*>(self)->quit();
          return G_SOURCE_REMOVE;
        },
        this);
    g_main_loop_run(loop_);
    // A timeout that fired has already removed itself, so its id may be removed only when it did
    // not fire.
    if (!late_) g_source_remove(deadline);
    return !late_;
  }

 private:
  GMainLoop* loop_;
  bool late_ = false;
};

void give_back_defaults() {
  for (const auto& signal : kQuitSignals) std::signal(signal.number, SIG_DFL);
}

TEST(SignalWatch, FirstSignalRunsOnTheLoopAndEndsTheWatch) {
  std::vector<int> heard;
  Loop loop;
  {
    SignalWatch watch(kQuitSignals, [&](int signal) {
      heard.push_back(signal);
      loop.quit();
    });
    ::kill(::getpid(), SIGINT);
    // The signal was sent before the loop started, so the watch has to keep it until the loop
    // runs.
    ASSERT_TRUE(loop.run()) << "the loop never saw the signal";
    // Checked while the watch still exists: the first signal itself restores these, not the
    // destructor.
    EXPECT_EQ(action_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(action_of(SIGINT), SIG_DFL);
  }
  EXPECT_EQ(heard, std::vector<int>{SIGINT});
  EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
  give_back_defaults();
}

TEST(SignalWatch, WatchEndedWithoutASignalLeavesEachAsAsked) {
  {
    SignalWatch watch(kQuitSignals, [](int) { ADD_FAILURE() << "no signal was sent"; });
    EXPECT_NE(action_of(SIGTERM), SIG_DFL);
    EXPECT_NE(action_of(SIGHUP), SIG_DFL);
  }
  EXPECT_EQ(action_of(SIGTERM), SIG_DFL);
  EXPECT_EQ(action_of(SIGINT), SIG_DFL);
  EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
  give_back_defaults();
}

// A hang-up right after the first signal (a logout sends both) changes nothing; a repeated termination
// request ends the process at once, whatever the first one began.
TEST(SignalWatchDeathTest, SecondTerminationRequestEndsTheProcess) {
  // This style runs the test program anew for the child, so the child does not inherit a fork of a
  // process with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both _Exit calls fail the test: 1 means the first signal was not heard, 0 that the process
  // outlived the second SIGTERM. The 15 in the expected text is SIGTERM.
  EXPECT_EXIT(
      {
        Loop loop;
        SignalWatch watch(kQuitSignals, [&](int signal) {
          std::fprintf(stderr, "quitting on %d\n", signal);
          loop.quit();
        });
        ::kill(::getpid(), SIGTERM);
        if (!loop.run()) std::_Exit(1);
        ::kill(::getpid(), SIGHUP);
        std::fprintf(stderr, "still here after the hang-up\n");
        ::kill(::getpid(), SIGTERM);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGTERM), "quitting on 15\nstill here after the hang-up");
}

}  // namespace
}  // namespace shellkit
