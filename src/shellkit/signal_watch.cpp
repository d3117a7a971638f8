#include "shellkit/signal_watch.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace shellkit {

struct SignalWatch::Source {
  SignalWatch* watch;
  WatchedSignal signal;
  GSource* source;
};

SignalWatch::SignalWatch(const std::vector<WatchedSignal>& signals, std::function<void(int)> on_first)
    : signals_(signals), on_first_(std::move(on_first)) {
  for (const auto& signal : signals) {
    auto entry = std::make_unique<Source>(Source{this, signal, g_unix_signal_source_new(signal.number)});
    g_source_set_callback(entry->source, &SignalWatch::on_signal, entry.get(), nullptr);
    g_source_attach(entry->source, nullptr);
    sources_.push_back(std::move(entry));
  }
}

SignalWatch::~SignalWatch() {
  end();
  leave_signals_as_asked();
}

int SignalWatch::on_signal(void* data) {
  auto* entry = static_cast<Source*>(data);
  const int number = entry->signal.number;
  auto* watch = entry->watch;
  auto on_first = std::move(watch->on_first_);
  watch->end();  // frees `entry`
  // GLib gives a signal its default action back once it lets go of its last source for it, which for the
  // source being dispatched comes only after this callback; a second signal must find its action now.
  watch->leave_signals_as_asked();
  if (on_first) on_first(number);
  return G_SOURCE_REMOVE;
}

void SignalWatch::end() {
  for (auto& entry : sources_) {
    g_source_destroy(entry->source);
    g_source_unref(entry->source);
  }
  sources_.clear();
}

void SignalWatch::leave_signals_as_asked() const {
  for (const auto& signal : signals_) {
    struct sigaction action {};
    action.sa_handler = signal.ignored_after ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal.number, &action, nullptr);
  }
}

}  // namespace shellkit
