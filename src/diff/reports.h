// The reports of the comparison walk: the pending operations (`OpArena`,
// op_arena.h), the index of pending adds and removes by value (`ValueIndex`,
// value_index.h) that pairs a removal with an addition of the same value into
// one move, and the re-expression of the list positions of the operations
// that follow a cancelled one (positions.h).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "diff/list_positions.h"
#include "diff/op_arena.h"
#include "diff/path.h"
#include "diff/positions.h"
#include "diff/python_runs.h"
#include "diff/value_index.h"
#include "host/interrupts.h"
#include "host/ref.h"
#include "model/verb.h"

namespace brevander {

class Reports {
 public:
  // `path` is the walk path, which each report extends by its own part while
  // it is handled; `runs` and `signals` are the walk's.
  Reports(Path& path, PythonRuns& runs, SignalPoll& signals) noexcept
      : path_(path), runs_(runs), signals_(signals) {}
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  // An item present only in the destination (`item_added`) or only in the
  // source (`item_removed`), at `part` below the walk path (moves.cpp). The
  // walk path must be complete (the walk settled). `value` is borrowed: it
  // must be alive at the call, and a report holds it itself when it may run
  // Python code, which it does only for a value that is not an exact scalar.
  // False with the exception set.
  bool item_added(Part part, PyObject* value);
  bool item_removed(Part part, PyObject* value);

  // A replace of the value at `path` by `value` (borrowed), never paired.
  void replaced(Path path, PyObject* value) {
    recorded(ops_.insert(Verb::Replace, std::move(path), Ref::borrow(value)));
  }
  // A move, recorded as found, never paired.
  void moved(Path to, Path from) { recorded(ops_.insert_move(std::move(to), std::move(from))); }
  // A pending operation for the plain `item` at `path`, indexed on `side`
  // where the reports after it may pair with it. False with the exception
  // set.
  bool pend(Verb verb, Path path, PyObject* item, Side side) {
    ValueIndex::Probe p;
    if (!ValueIndex::probe(item, p)) return false;
    Ref value = verb == Verb::Add ? Ref::borrow(item) : Ref();
    std::size_t j = recorded(ops_.insert(verb, std::move(path), std::move(value)));
    return index_.store(p, j, side);
  }
  // Whether no scalar is pending: a plain item then pairs with nothing.
  bool no_pending_scalars() const noexcept { return index_.no_pending_scalars(); }

  // A pairing whose move, as it first reads, would take the item into its
  // own descendant is made all the same: the pairings after it re-express
  // the move, and only the form it ends in counts. Whether some move ends in
  // such a form; the walk is then done again by a Builder that declines those
  // pairings where they are met.
  bool ends_in_inward_move() const;
  void decline_inward_moves() noexcept { inward_moves_ = false; }

  // The pending operations; entry 0 is the head of the circular output order.
  // Their list positions are all written once the walk is `finish`ed.
  const OpArena& ops() const noexcept { return ops_; }
  void finish() { positions_.write_out(ops_); }

 private:
  // Before a value is reported as added or removed: `may_run` when its index
  // and pairing may run Python code, which they do for a value that is
  // neither an exact scalar nor an exact dict or list (for those, the index
  // itself tells where their comparison may run some).
  void note_report(PyObject* value);
  // The start of a report of `value` (moves.cpp): examined (`note_report`),
  // probed into `p`, held in `held` where it may run Python code, and the
  // pending operation on the `other` side that it pairs with taken: 1 with
  // its arena index in `found`, 0 when there is none, -1 with the exception
  // set.
  int take_pairing(PyObject* value, Side other, ValueIndex::Probe& p, Ref& held,
                   std::size_t& found);
  // Steps of work done where the walk cannot look.
  void charge(std::size_t work) noexcept { signals_.charge(static_cast<std::int64_t>(work)); }

  Path& path_;
  PythonRuns& runs_;
  SignalPoll& signals_;

  bool inward_moves_ = true;  // whether such pairings are made
  bool made_inward_ = false;  // whether one was made

  OpArena ops_;
  // The list positions of the pending operations while they lie in one list.
  ListPositions positions_;
  // Operation `j`, just recorded, told to `positions_`.
  std::size_t recorded(std::size_t j) {
    positions_.recorded(ops_, j);
    return j;
  }
  // The pairings while `positions_` keeps the positions: the pending remove
  // `i` or the pending add `n`, with the item at the list position `path`.
  void pair_removal(std::size_t i, const Path& path);
  void pair_addition(std::size_t n, const Path& path);
  ValueIndex index_;
  Changes changes_;  // scratch of the pairing in progress
  Path moved_;       // scratch position of the pairing in progress
  // The final position of cancelled operation `i`, as `adjust_following`
  // returned it, taken over.
  Path take_position(std::size_t i, const Path& position) {
    return std::move(&position == &moved_ ? moved_ : ops_[i].path);
  }
};

}  // namespace brevander
