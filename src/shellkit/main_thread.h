#pragma once
// The GTK thread's queue: work from any thread runs on the main loop, in the order it was posted.
#include <functional>
#include <future>
#include <type_traits>

namespace shellkit {

// Marks the calling thread as the one that runs the GTK main loop (done by the shell when it is built).
void mark_main_thread();
bool on_main_thread();

// Queues `fn` for the main loop; safe from any thread, also from the main thread itself.
void post_to_main(std::function<void()> fn);

// Runs `fn` at once when called on the main thread, else queues it.
void run_on_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result. Never call it from a thread the main loop waits for.
template <typename Fn>
auto call_on_main(Fn fn) -> std::invoke_result_t<Fn> {
  if (on_main_thread()) return fn();
  using R = std::invoke_result_t<Fn>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace shellkit
