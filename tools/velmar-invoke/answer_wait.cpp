#include "answer_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

namespace velmar::invoke {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the signal pipe, for the handler. A pipe once made stays open until the process ends: a
// handler running late on another thread must never write into a closed or reused descriptor.
std::atomic<int> signal_pipe_in{-1};

void on_stop_signal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // The pipe does not block: a full one already holds a signal to act on.
  (void)!::write(signal_pipe_in.load(), &number, 1);
  errno = saved;
}

void set_stop_actions(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

base::Result<std::unique_ptr<AnswerWait>> AnswerWait::open() {
  int answer_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (answer_fd < 0) return base::err(system_error("cannot make the answer's descriptor"));
  int signal_pipe[2];
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    auto error = system_error("cannot make the signal pipe");
    ::close(answer_fd);
    return base::err(error);
  }
  signal_pipe_in.store(signal_pipe[1]);
  set_stop_actions(&on_stop_signal);
  return std::unique_ptr<AnswerWait>(new AnswerWait(answer_fd, signal_pipe[0]));
}

AnswerWait::AnswerWait(int answer_fd, int signal_fd) : answer_fd_(answer_fd), signal_fd_(signal_fd) {}

AnswerWait::~AnswerWait() {
  let_signals_through();
  ::close(answer_fd_);
}

void AnswerWait::answered() {
  const std::uint64_t one = 1;
  // Only a counter at its limit refuses the write, and then it is set already.
  (void)!::write(answer_fd_, &one, sizeof one);
}

AnswerWait::Woken AnswerWait::wait(std::chrono::milliseconds limit) {
  Woken woken;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (watching_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{answer_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    unsigned char number = 0;
    if ((fds[1].revents & POLLIN) && ::read(signal_fd_, &number, 1) == 1) {
      woken.signal = number;
      break;
    }
    if (fds[0].revents & POLLIN) {
      woken.answered = true;
      break;
    }
  }
  let_signals_through();
  return woken;
}

void AnswerWait::let_signals_through() {
  if (!watching_) return;
  watching_ = false;
  set_stop_actions(SIG_DFL);
}

}  // namespace velmar::invoke
