// The comparison walk of one diff. It descends into pairs of dicts and pairs
// of lists, keeps the walk path, and reports every difference: a changed leaf
// under a dict key as a pending replace, every other difference as an added
// or removed item, which the index of pending values may pair into a move.
//
// The parts it uses: the pending operations (`OpArena`, op_arena.h), the
// index of pending adds and removes by value (`ValueIndex`, value_index.h),
// the re-expression of list positions (positions.h), or, while the pending
// operations lie in one list, the tokens of that list (`ListPositions`,
// list_positions.h), and the rule about Python code (`PythonRuns`,
// python_runs.h).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/json_eq.h"
#include "diff/list_positions.h"
#include "diff/matched_keys.h"
#include "diff/op_arena.h"
#include "diff/positions.h"
#include "diff/python_runs.h"
#include "diff/value_index.h"
#include "model/path.h"
#include "model/verb.h"
#include "module/interrupts.h"
#include "module/ref.h"

namespace brevander {

// Outcome of a walk step: go on, give the work back to Python (diff answers
// None), or fail with the exception set. `Restart` unwinds the walk to the
// dict pair whose keys turned out not to be aligned (see `settle`).
enum class Walk : std::int8_t { Failed = -1, Undecided = 0, Done = 1, Restart = 2 };

// A copy of `base` (every Key gains a reference) with `part` appended.
Path joined(const Path& base, Part part);

class Builder {
 public:
  // The comparison walk (walk.cpp, dict_walk.cpp). `key` is the text of the
  // dict key under which the pair lies (borrowed, kept alive by the caller),
  // or null at the root.
  Walk compare_values(PyObject* key, PyObject* src, PyObject* dst);
  Walk compare_dicts(PyObject* src, PyObject* dst);
  Walk compare_lists(PyObject* src, PyObject* dst);
  // The items `a` of src and `b` of dst at list position `index` of the
  // list pair the walk stands in (borrowed, held by the lists): a pair of
  // dicts or of lists is walked, a changed leaf is reported as removed and
  // added at `index`.
  Walk compare_item(Py_ssize_t index, PyObject* a, PyObject* b);

  // An item present only in the destination (`item_added`) or only in the
  // source (`item_removed`), at `part` below the walk path (moves.cpp). The
  // walk must be settled (`settle`) first, so that the walk path is
  // complete. `value` is borrowed: it must be alive at the call, and a report
  // holds it itself when it may run Python code, which it does only for a
  // value that is not an exact scalar. False with the exception set.
  bool item_added(Part part, PyObject* value);
  bool item_removed(Part part, PyObject* value);

  // A pairing whose move, as it first reads, would take the item into its
  // own descendant is made all the same: the pairings after it re-express
  // the move, and only the form it ends in counts. Whether some move ends in
  // such a form; the walk is then done again by a Builder that declines those
  // pairings where they are met.
  bool ends_in_inward_move() const;
  void decline_inward_moves() noexcept { inward_moves_ = false; }

  // Makes the walk compare lists by a Levenshtein alignment of their items
  // (the compact diff, compact.cpp) instead of by position. Called before
  // the walk.
  void enable_compact();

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
  // The look at the signals, at a place of the walk where nothing borrowed
  // is used afterwards but the pairs on the walk path: counts one step and,
  // when a look finds a signal to check, settles the walk (which holds those
  // pairs) and checks it, which may run Python code. Done, or the walk's
  // outcome (Failed with the handler's KeyboardInterrupt).
  Walk poll() { return signals_.due() ? checked_signals() : Walk::Done; }
  // Steps of work done where the walk cannot look.
  void charge(std::size_t work) noexcept { signals_.charge(static_cast<std::int64_t>(work)); }

  // Undecided, once settled.
  Walk undecided() {
    Walk settled = settle();
    return settled == Walk::Done ? Walk::Undecided : settled;
  }

  // The pending operations; entry 0 is the head of the circular output order.
  // Their list positions are all written once the walk is `finish`ed.
  const OpArena& ops() const noexcept { return ops_; }
  void finish() { positions_.write_out(ops_); }

 private:
  SignalPoll signals_;
  // The look once due (or, `now`, after a loop found SIGINT pending): the
  // settle and the check when it finds something.
  Walk checked_signals(bool now = false);

  bool inward_moves_ = true;  // whether such pairings are made
  bool made_inward_ = false;  // whether one was made

  // --- the walk of lists (walk.cpp)
  // The positional list walk: position by position, with runs that read as
  // one item shifted taken as one move.
  Walk compare_by_position(PyObject* src, PyObject* dst);
  // The items `a` and `b` at position `i` (below `n`, the positions both
  // lists have), exact strs or ints, while no scalar is pending: where the
  // pair reads, from i on, as shifted, the run is dealt with at once and `i`
  // set to its last position.
  Walk compare_plain_items(PyObject* src, PyObject* dst, PyObject* a, PyObject* b, Py_ssize_t n,
                           Py_ssize_t& i);
  // Leaf items at list position `i`: when they differ, removed, then added.
  Walk compare_leaf_items(Py_ssize_t i, PyObject* a, PyObject* b);
  // A changed leaf item at list position `i`: removed, then added.
  bool item_replaced(Py_ssize_t i, PyObject* a, PyObject* b);
  // A list pair that differs at position `i` (below `n`, the positions both
  // lists have) by plain items, with no scalar pending in the index: the
  // reports of each position would mostly pair up among themselves. Where the
  // pair reads, from i on, as shifted by one position, those reports are not
  // made: what they would leave is recorded directly, the one move when the
  // moved item is found, otherwise the two pending operations that the last
  // position of the run leaves. 1 with `last` set to the last position dealt
  // with, 0 when nothing was done, -1 with the exception set.
  int shifted_run(PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n, Py_ssize_t& last);
  // A pending operation for the plain `item` at list position `index` of the
  // walk path, indexed on `side`. False with the exception set.
  bool pend(Verb verb, Py_ssize_t index, PyObject* item, Side side);
  Walk outcome(Eq eq);
  // The pair of dicts (`dicts`) or of lists at `level`, one level down.
  Walk compare_pair(const Level& level, bool dicts);
  // Two values that are not a pair of dicts or of lists: Done with
  // `changed` cleared when they are equal, Done with `changed` set once the
  // walk is settled for recording the change, otherwise the walk's outcome.
  Walk compare_leaves(PyObject* src, PyObject* dst, bool& changed);

  // --- the walk of dicts (dict_walk.cpp)
  // The values `vs` of src and `vd` of dst under the key `ks`, at one
  // position of an aligned pair whose keys match there.
  Walk compare_entries(PyObject* ks, PyObject* vs, PyObject* vd);
  Walk compare_dicts_aligned(PyObject* src, PyObject* dst, Py_ssize_t size);
  // `equal_first`: the first entries of both dicts are known to hold the
  // same keys, in the same order, with equal values; they are not walked
  // again.
  Walk compare_dicts_general(PyObject* src, PyObject* dst, Py_ssize_t equal_first = 0);
  // Where the three passes of a general walk take up their work: pass
  // `pass` (0 removals, 1 additions, 2 common keys) goes on from a walk of
  // its dict that began at `size` entries and stood at `position` after
  // `delivered` entries; the later passes then run in full.
  struct Resume {
    int pass = 0;
    Py_ssize_t size = -1;  // -1: the pass starts afresh
    Py_ssize_t position = 0;
    Py_ssize_t delivered = 0;
  };
  Walk general_passes(PyObject* src, PyObject* dst, Py_ssize_t equal_first, Resume resume);
  // The walk of `pass` over `dict`: the one `resume` takes up, or a new one
  // that steps over the `equal_first` entries.
  struct PassWalk;
  // The keys of the walked dict that `other` lacks, as removals or
  // additions.
  Walk one_sided_pass(bool removals, PyObject* other, PassWalk walk);
  // The keys of src that dst has too, compared.
  Walk common_pass(PyObject* dst, PassWalk walk);

  // The general walk of two dicts whose keys are all exact strs: the keys
  // are classified first (`classify_str_keys`), mostly by stepping through
  // both dicts side by side, with lookups only where they part; then the
  // three passes run over what was found (`str_passes`), until something may
  // run Python code (which could change the dicts): `general_passes` then
  // takes up the work where it stands. `taken` is cleared when a key is not
  // an exact str: nothing has been done then.
  Walk compare_str_dicts(PyObject* src, PyObject* dst, Py_ssize_t equal_first, bool& taken);
  // One entry of a str-keyed dict, as the classification found it.
  struct StrEntry {
    PyObject* key;    // borrowed
    PyObject* value;  // borrowed
    PyObject* other;  // for a src entry: the dst value under its key, if any
    Py_ssize_t position;  // the walk's position after this entry
    bool known;           // for a dst entry: whether it is added is known
    bool added;           // for a dst entry: its key is not in src
  };
  // The entries of one such walk: src's at [src_first, dst_first), dst's at
  // [dst_first, end).
  struct StrFrame {
    std::size_t src_first;
    std::size_t dst_first;
    std::size_t end;
  };
  // Appends the entries of `dict` past the first `skip`; false (with some
  // appended) when a key is not an exact str.
  bool read_str_entries(PyObject* dict, Py_ssize_t skip);
  bool classify_str_keys(PyObject* src, PyObject* dst, const StrFrame& frame);
  Walk str_passes(PyObject* src, PyObject* dst, Py_ssize_t equal_first, const StrFrame& frame);
  std::vector<StrEntry> entries_;  // a stack of frames, one for each such walk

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

  // --- the open pairs of the aligned dict walk
  struct OpenPair {
    PyObject* src;  // borrowed: held by the walk of the pair
    PyObject* dst;
    Py_ssize_t pos_src;  // after the last entry whose keys matched
    Py_ssize_t pos_dst;
    std::uint64_t id;
  };
  Walk settle_open();
  void hold();

  // The stacks of the walk get room for a small document's nesting at their
  // first use, one allocation rather than a chain of regrowths.
  static constexpr std::size_t kNesting = 16;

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
  PythonRuns runs_;
  MatchedKeys matched_;
  Changes changes_;  // scratch of the pairing in progress
  Path moved_;       // scratch position of the pairing in progress
  // The final position of cancelled operation `i`, as `adjust_following`
  // returned it, taken over.
  Path take_position(std::size_t i, const Path& position) {
    return std::move(&position == &moved_ ? moved_ : ops_[i].path);
  }

  std::vector<Level> levels_;
  std::vector<Ref> held_;  // src and dst of each level on the walk path
  Path path_;              // the walk path: one part for each held level
  std::vector<OpenPair> open_;
  std::uint64_t serial_ = 0;
  std::uint64_t restart_ = 0;  // id of the pair that a Restart unwinds to

  // --- the compact list walk (compact.cpp)
  // Its state, present only when it is enabled: the walk's one test of the
  // option.
  struct Compact;
  struct CompactDeleter {
    void operator()(Compact* state) const noexcept;
  };
  std::unique_ptr<Compact, CompactDeleter> compact_;
  Walk compare_lists_compact(PyObject* src, PyObject* dst);
};

}  // namespace brevander
