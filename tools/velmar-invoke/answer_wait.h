#pragma once
// Waiting for a command's answer that SIGINT, SIGTERM or SIGHUP may cut short, so that the tool stops what
// the command started before it exits. Libraries start threads before main (the BLAS library's workers),
// so blocking the signals cannot keep them from any thread: a handler, whichever thread runs it, only
// writes the signal's number into a pipe that the wait reads.
#include "base/result.h"

#include <chrono>
#include <memory>

namespace velmar::invoke {

class AnswerWait {
 public:
  // One at a time: the handler writes into the pipe of the last one opened.
  static base::Result<std::unique_ptr<AnswerWait>> open();
  ~AnswerWait();
  AnswerWait(const AnswerWait&) = delete;
  AnswerWait& operator=(const AnswerWait&) = delete;

  // From any thread, also after the wait has ended: the answer is there.
  void answered();

  struct Woken {
    bool answered = false;
    int signal = 0;  // the signal that came first; 0 for an answer or the end of the limit
  };
  // Main thread, once. Whatever ends it, the signals have their default actions again from then on: a later
  // one ends the tool at once, also while it stops what the command started.
  Woken wait(std::chrono::milliseconds limit);

 private:
  AnswerWait(int answer_fd, int signal_fd);
  void let_signals_through();

  int answer_fd_;
  int signal_fd_;  // the pipe's read end, open until the process ends, as its write end is
  bool watching_ = true;
};

}  // namespace velmar::invoke
