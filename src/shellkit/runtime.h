#pragma once
// The asynchronous runtime: an Asio io_context served by a small pool for asynchronous work (command
// bodies, tasks), a separate blocking pool for long CPU or disk work (decoding, transcription, hashing, WAV
// writing) so that it never starves the asynchronous side, and threads of their own for work that mostly
// waits on something outside (a download, a remote service), which would otherwise hold a pool thread for
// its whole length.
#include "base/thread_name.h"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace shellkit {

class Runtime {
 public:
  Runtime(unsigned async_threads, unsigned blocking_threads);
  ~Runtime();  // shutdown()

  // Asks long work to stop (stop_token()), lets running work finish, drops what has not started, and joins
  // every thread (the waiting ones too). Called before the state the work uses goes away; idempotent.
  void shutdown();
  // Requested once the shutdown begins: work that can end early (a file's transcription) passes it on, so
  // the shutdown does not wait for its whole length.
  std::stop_token stop_token() const { return stop_.get_token(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `fn` on the asynchronous pool.
  void spawn(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

  // Runs `fn` on the blocking pool; the future carries its result (or its exception).
  template <typename Fn>
  auto spawn_blocking(Fn fn) -> std::future<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    asio::post(blocking_, [task] {
      base::name_this_thread("blocking-pool");  // the pool's threads are Asio's own
      (*task)();
    });
    return result;
  }

  // Runs `fn` on a thread of its own, joined by shutdown(). After shutdown `fn` is dropped, as queued work is.
  void spawn_waiting(std::function<void()> fn);

  // Waiting threads not yet joined (finished ones are joined at the next spawn).
  size_t waiting_threads();

 private:
  struct WaitingThread {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void join_finished_waiting();  // under waiting_lock_

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> async_threads_;
  asio::thread_pool blocking_;
  std::mutex waiting_lock_;
  std::list<std::unique_ptr<WaitingThread>> waiting_;
  bool stopped_ = false;  // under waiting_lock_
  std::stop_source stop_;
};

}  // namespace shellkit
