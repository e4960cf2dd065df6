// Ctrl-C inside long native loops: a countdown of the work done, and a look
// at the pending signals each time it runs out.
//
// Looking costs nothing that runs Python code: a tripped SIGINT is read (and
// tripped again at once, so that the interpreter still sees it), and only
// then, or after many looks in a row without one, does the loop check its
// signals with PyErr_CheckSignals, which runs the Python signal handlers. A
// loop checks only at a place where it holds everything it uses afterwards,
// as it would before any other call that may run Python code.
#pragma once

#include <Python.h>

#include <csignal>
#include <cstdint>

namespace brevander {

class SignalPoll {
 public:
  // Steps of work (nodes read, operations done) between two looks: a few
  // microseconds.
  static constexpr std::int64_t kPeriod = 4096;
  // The work after which every other signal is checked too, SIGINT or not
  // (a few milliseconds).
  static constexpr std::int64_t kCheckWork = std::int64_t{1} << 18;

  // Counts `work` steps; true when a look is due.
  bool due(std::int64_t work = 1) noexcept { return (budget_ -= work) <= 0; }
  // Counts `work` steps done where the loop cannot look; the next place
  // that can looks then.
  void charge(std::int64_t work) noexcept { budget_ -= work; }
  // The look, once due, for a loop that can only stop: whether SIGINT is
  // pending (it stays so, for the check that follows).
  bool interrupted() noexcept {
    since_check_ += kPeriod - budget_;
    budget_ = kPeriod;
    if (!PyOS_InterruptOccurred()) return false;
    PyErr_SetInterruptEx(SIGINT);
    return true;
  }
  // The look, once due: whether the signals must be checked now.
  bool pending() noexcept {
    if (!interrupted() && since_check_ < kCheckWork) return false;
    since_check_ = 0;
    return true;
  }

 private:
  std::int64_t budget_ = kPeriod;
  std::int64_t since_check_ = 0;  // work since the signals were last checked
};

// For loops that may run Python code at any of their steps anyway (the copy,
// the application and the check of a patch): counts `work` steps and, when
// a look finds something, checks the signals. 0, or -1 with the exception of
// a signal handler (KeyboardInterrupt) set.
inline int check_signals(SignalPoll& poll, std::int64_t work = 1) {
  if (!poll.due(work) || !poll.pending()) return 0;
  return PyErr_CheckSignals();
}

}  // namespace brevander
