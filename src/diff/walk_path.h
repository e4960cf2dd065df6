// The walk path of the comparison walk: the container pairs it stands in,
// the references and path parts they get once something cannot be taken
// back, and the dict pairs still open as aligned (`settle`).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/path.h"
#include "host/ref.h"

namespace brevander {

// Outcome of a walk step: go on, give the work back to Python (diff answers
// None), or fail with the exception set. `Restart` unwinds the walk to the
// dict pair whose keys turned out not to be aligned (see `settle`).
enum class Walk : std::int8_t { Failed = -1, Undecided = 0, Done = 1, Restart = 2 };

class WalkPath {
 public:
  // The container pairs the walk stands in, below the root. They are entered
  // and left without a single reference being taken: until Python code may
  // run, nothing can drop them. `settle` then holds every pair not held yet
  // (`hold`) and writes its part of the walk path, so that the walk path is
  // complete whenever an operation is recorded.
  struct Level {
    PyObject* key;  // borrowed text of the dict key, or null for a list index
    std::int64_t index;
    PyObject* src;  // borrowed
    PyObject* dst;  // borrowed
  };
  // The walk path's push and pop: `enter` before the walk of a pair below
  // the one it stands in, `leave` after.
  void enter(const Level& level) {
    if (levels_.capacity() == 0) levels_.reserve(kNesting);
    levels_.push_back(level);
  }
  void leave() noexcept {
    if (path_.size() == levels_.size()) {
      path_.pop_back();
      held_.pop_back();
      held_.pop_back();
    }
    levels_.pop_back();
  }
  // The number of levels below the root the walk stands at.
  std::size_t depth() const noexcept { return levels_.size(); }

  // Dict pairs of one size are walked as aligned while their keys are still
  // being checked, position by position, in the same pass. Until something
  // happens that the walk cannot take back (an operation is recorded, Python
  // code may run, the walk gives up), such a pair stays open: nothing has been
  // done inside it but reading. `settle` runs before each of those events and
  // checks the remaining keys of every open pair; if they are aligned the
  // pairs are walked on as aligned, otherwise the walk unwinds (`Restart`) to
  // the outermost pair that is not, which then takes the general walk, as if
  // its keys had been checked first. It also completes the walk path.
  Walk settle() {
    if (path_.size() != levels_.size()) hold();
    return open_.empty() ? Walk::Done : settle_open();
  }

  // The walk path, complete once settled: one part for each held level.
  // A report extends it by its own part while it is handled.
  Path& path() noexcept { return path_; }

  // An open pair, as its aligned walk knows it.
  struct Opened {
    std::size_t at;
    std::uint64_t id;
  };
  // Opens the aligned walk of `src` and `dst` (borrowed, held by that walk).
  Opened open(PyObject* src, PyObject* dst) {
    const Opened opened{open_.size(), ++serial_};
    if (open_.capacity() == 0) open_.reserve(kNesting);
    open_.push_back({src, dst, 0, 0, opened.id});
    return opened;
  }
  // Whether the pair is still open: no settle has checked it yet.
  bool is_open(Opened pair) const noexcept {
    return pair.at < open_.size() && open_[pair.at].id == pair.id;
  }
  // The keys of the pair matched up to these PyDict_Next positions.
  void matched_to(Opened pair, Py_ssize_t pos_src, Py_ssize_t pos_dst) noexcept {
    open_[pair.at].pos_src = pos_src;
    open_[pair.at].pos_dst = pos_dst;
  }
  // Closes the pair, and every pair opened inside it.
  void close(Opened pair) { open_.resize(pair.at); }
  // Whether a Restart unwinds to this pair.
  bool restarts(Opened pair) const noexcept { return restart_ == pair.id; }

 private:
  struct OpenPair {
    PyObject* src;       // borrowed: held by the walk of the pair
    PyObject* dst;       // borrowed: held by the walk of the pair
    Py_ssize_t pos_src;  // after the last entry whose keys matched
    Py_ssize_t pos_dst;
    std::uint64_t id;
  };
  Walk settle_open();
  void hold();

  // The stacks of the walk get room for a small document's nesting at their
  // first use, one allocation rather than a chain of regrowths.
  static constexpr std::size_t kNesting = 16;

  std::vector<Level> levels_;
  std::vector<Ref> held_;  // src and dst of each level on the walk path
  Path path_;              // the walk path: one part for each held level
  std::vector<OpenPair> open_;
  std::uint64_t serial_ = 0;
  std::uint64_t restart_ = 0;  // id of the pair that a Restart unwinds to
};

}  // namespace brevander
