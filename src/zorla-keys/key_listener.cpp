/*
 * Joins an event source to the channel it fills and hands the events to one reader. After a move
 * the channel pointer is null, and reads then report nothing or Closed.
 */
#include "zorla-keys/key_listener.h"

namespace zorla_keys {

KeyListener::KeyListener(std::shared_ptr<Channel<KeyEvent>> channel, std::unique_ptr<ListenerSource> source)
    : channel_(std::move(channel)), source_(std::move(source)) {}

KeyListener::KeyListener(KeyListener&&) noexcept = default;

KeyListener& KeyListener::operator=(KeyListener&& other) noexcept {
  if (this != &other) {
    stop();
    channel_ = std::move(other.channel_);
    source_ = std::move(other.source_);
  }
  return *this;
}

KeyListener::~KeyListener() { stop(); }

void KeyListener::stop() {
  // The source is ended before the receiving side closes, so it is gone by the time nobody reads
  // its events.
  source_.reset();
  if (channel_) channel_->close_receiver();
}

std::optional<KeyEvent> KeyListener::try_recv() { return channel_ ? channel_->try_recv() : std::nullopt; }

RecvStatus KeyListener::recv_timeout(KeyEvent& out, std::chrono::milliseconds timeout) {
  return channel_ ? channel_->recv_timeout(out, timeout) : RecvStatus::Closed;
}

void KeyListener::interrupt_wait() {
  if (channel_) channel_->interrupt();
}

}  // namespace zorla_keys
