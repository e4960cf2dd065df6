// Ctrl-C inside long native loops: a countdown of the work done, and a look
// at the pending signals each time it runs out.
//
// A loop that may run Python code anyway checks its signals at each look
// (PyErr_CheckSignals, which runs the Python signal handlers). For the diff
// walk a check is not free (it must settle and give up what it knows while
// no Python code runs), so its look reads whether SIGINT is tripped without
// running anything (and trips it again at once, so that the interpreter
// still sees it), and checks only then, or after much work without one. A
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
  // The work after which the diff walk checks every other signal too,
  // SIGINT or not (tens of milliseconds).
  static constexpr std::int64_t kCheckWork = std::int64_t{1} << 18;

  // Counts `work` steps; true when a look is due (the count starts again).
  bool due(std::int64_t work = 1) noexcept {
    if ((budget_ -= work) > 0) return false;
    since_check_ += kPeriod - budget_;
    budget_ = kPeriod;
    return true;
  }
  // Counts `work` steps done where the loop cannot look; the next place
  // that can looks then.
  void charge(std::int64_t work) noexcept { budget_ -= work; }
  // The look, once due, for a loop that must not run Python code: whether
  // SIGINT is pending (it stays so, for the check that follows).
  bool interrupted() noexcept {
    if (!PyOS_InterruptOccurred()) return false;
    PyErr_SetInterruptEx(SIGINT);
    return true;
  }
  // The same for a loop that can run Python code, at a cost: whether the
  // signals must be checked now (SIGINT, or every other signal once enough
  // work has been done).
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
// the application and the check of a patch): counts `work` steps and checks
// the signals at each look. 0, or -1 with the exception of a signal handler
// (KeyboardInterrupt) set.
inline int check_signals(SignalPoll& poll, std::int64_t work = 1) {
  return poll.due(work) ? PyErr_CheckSignals() : 0;
}

}  // namespace brevander
