#pragma once
// The GTK thread's queue: work from any thread runs on the main loop, in the order it was posted. Once the
// loop has ended nothing more runs there: later posts are refused, work still queued is dropped, and a
// caller waiting for an answer gets an error instead of waiting forever.
#include "base/result.h"

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace shellkit {

inline constexpr const char* kMainLoopEnded = "the main loop has ended";

// Marks the calling thread as the one that runs the GTK main loop (done by the shell when it is built);
// posts are accepted from then on, also after an earlier loop has ended.
void mark_main_thread();
bool on_main_thread();

// Runs `loop` on the main thread until it quits, then drops the work still queued.
void run_main_loop(GMainLoop* loop);

// Queues `fn` for the main loop; safe from any thread, also from the main thread itself. False, with `fn`
// dropped unrun, once the main loop has ended.
bool post_to_main(std::function<void()> fn);

// Runs `fn` at once when called on the main thread, else queues it.
void run_on_main(std::function<void()> fn);

// Runs `fn` on the main loop once `delay` has passed, unless the loop has ended by then; safe from any thread.
void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

namespace detail {
template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<base::Result<T>> : std::true_type {};
}  // namespace detail

// Runs `fn` (which answers a base::Result) on the main thread and waits for its answer. When the main loop
// has ended, or ends before it gets to `fn`, the answer is the error kMainLoopEnded. Never call it from a
// thread the main loop waits for.
template <typename Fn>
auto call_on_main(Fn fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  static_assert(detail::is_result<R>::value, "call_on_main needs a function that answers a base::Result");
  if (on_main_thread()) return fn();
  auto answer = std::make_shared<std::promise<R>>();
  auto future = answer->get_future();
  // The queued task alone holds the promise: dropping it unrun breaks the promise, which wakes the caller.
  bool queued = post_to_main([answer = std::move(answer), fn = std::move(fn)]() mutable {
    try {
      answer->set_value(fn());
    } catch (const std::exception& e) {
      answer->set_value(base::err(std::string("main-thread call failed: ") + e.what()));
    }
  });
  if (!queued) return base::err(kMainLoopEnded);
  try {
    return future.get();
  } catch (const std::future_error&) {
    return base::err(kMainLoopEnded);
  }
}

}  // namespace shellkit
