// The one rule of the diff walk about Python code.
//
// The walk reads dicts, lists and keys through borrowed pointers and keeps
// facts about them that hold only while no Python code runs: that a dict
// still has the size it had (the size test of the dict-walk guard may then be
// left out), that two key strings matched (Python code could free a key and
// give its address to another string), that the entries read out of a pair
// of str-keyed dicts are still theirs. Python code runs only in the hashing,
// equality or text of values and keys that are not JSON.
//
// So: every call of the walk that may run Python code is preceded by
// `may_run()`, and each fact is kept with the `mark()` it was read at; it
// still holds while `ran_since(mark)` is false. Nothing else moves the count.
#pragma once

#include <cstdint>

namespace brevander {

class PythonRuns {
 public:
  // Before a call that may run Python code.
  void may_run() noexcept { ++count_; }
  std::uint64_t mark() const noexcept { return count_; }
  // Whether Python code may have run since `mark` was taken.
  bool ran_since(std::uint64_t mark) const noexcept { return count_ != mark; }

 private:
  std::uint64_t count_ = 0;
};

}  // namespace brevander
