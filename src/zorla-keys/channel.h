#pragma once
// An unbounded single-consumer channel: a send never waits; the receiver takes events without waiting or with
// a time-out, and learns when the sending side has closed.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace zorla_keys {

enum class RecvStatus { Received, TimedOut, Closed };

template <class T>
class Channel {
 public:
  // False when the receiving side is gone; the value is dropped.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop();
  }

  // Waits up to `timeout` for a value. Closed only once the sender has closed and nothing is left.
  RecvStatus recv_timeout(T& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_closed_ || interrupted_; });
    if (auto value = pop()) {
      out = std::move(*value);
      return RecvStatus::Received;
    }
    if (interrupted_) {
      interrupted_ = false;
      return RecvStatus::TimedOut;
    }
    return sender_closed_ ? RecvStatus::Closed : RecvStatus::TimedOut;
  }

  // Ends the current or the next wait at once, as a time-out.
  void interrupt() {
    {
      std::lock_guard lock(mutex_);
      interrupted_ = true;
    }
    ready_.notify_all();
  }

  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_closed_ = true;
    }
    ready_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::optional<T> pop() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
  bool interrupted_ = false;
};

}  // namespace zorla_keys
