#pragma once
// A thread with a chosen name and stack size, run to completion: for work that needs more stack than the
// main thread has and must finish before the caller goes on.
#include <cstddef>
#include <functional>
#include <string>

namespace shellkit {

// Starts `body` on a new thread named `name` (shortened to the system's 15 characters) with a stack of
// `stack_bytes`, and waits for it without a time-out. Returns the system's error text when the thread
// cannot be created (then `body` never runs), else an empty text. `body` must not throw.
std::string run_on_thread_and_wait(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace shellkit
