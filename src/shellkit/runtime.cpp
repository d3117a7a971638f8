#include "shellkit/runtime.h"

#include <algorithm>

namespace shellkit {

Runtime::Runtime(unsigned async_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(std::max(1u, blocking_threads)) {
  for (unsigned i = 0; i < std::max(1u, async_threads); ++i) {
    async_threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& t : async_threads_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace shellkit
