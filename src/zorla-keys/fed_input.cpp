/*
 * Feeds key events given by the caller through a ListenerState and into the channel that a
 * KeyListener reads. make() ties the parts together; each input call then runs under mutex_, so
 * calls from several threads reach the state one at a time.
 */
#include "zorla-keys/fed_input.h"

namespace zorla_keys {

namespace {

// The source part of a fed listener: dropping the listener closes the feed.
class FedSource : public ListenerSource {
 public:
  explicit FedSource(std::shared_ptr<FedInput> input) : input_(std::move(input)) {}
  ~FedSource() override { input_->close(); }

 private:
  std::shared_ptr<FedInput> input_;
};

}  // namespace

// The callback holds its own reference to the channel. It ignores the result of send(), so events
// are dropped once the receiver is gone.
FedInput::FedInput(std::shared_ptr<Channel<KeyEvent>> channel, std::shared_ptr<BlockSet> blocked)
    : channel_(channel), state_([channel](const KeyEvent& event) { channel->send(event); }, std::move(blocked)) {}

std::pair<KeyListener, std::shared_ptr<FedInput>> FedInput::make(std::shared_ptr<BlockSet> blocked) {
  auto channel = std::make_shared<Channel<KeyEvent>>();
  auto input = std::make_shared<FedInput>(channel, std::move(blocked));
  // The listener's source and the caller share the input, so the caller may go on using it after
  // the listener is destroyed.
  return {KeyListener(channel, std::make_unique<FedSource>(input)), input};
}

Decision FedInput::modifier_key(Modifiers flag, bool down) {
  std::lock_guard lock(mutex_);
  return state_.modifier_key(flag, down);
}

void FedInput::altgr_control(bool down) {
  std::lock_guard lock(mutex_);
  state_.altgr_control(down);
}

Decision FedInput::key(std::optional<Key> key, bool down, std::optional<Modifiers> physical) {
  std::lock_guard lock(mutex_);
  return state_.key(key, down, physical);
}

Decision FedInput::mouse_button(Key button, bool down, std::optional<Modifiers> physical) {
  std::lock_guard lock(mutex_);
  return state_.mouse_button(button, down, physical);
}

void FedInput::resync(Modifiers physical) {
  std::lock_guard lock(mutex_);
  state_.resync(physical);
}

void FedInput::close() { channel_->close_sender(); }

}  // namespace zorla_keys
