// The comparison walk of one diff. It descends into pairs of dicts and pairs
// of lists, keeps the walk path, and reports every difference: a changed leaf
// under a dict key as a pending replace, every other difference as an added
// or removed item, which the index of pending values may pair into a move.
//
// Its parts, each with its own state: the walk path and the open aligned
// dict pairs (`WalkPath`, walk_path.h), the reports (`Reports`, reports.h:
// the pending operations, the index of pending values, the re-expression of
// list positions, or, while the pending operations lie in one list, the
// tokens of that list), the entries of the str-keyed dict walk (`StrEntries`,
// str_entries.h), the list alignment of the diff (`ListAlignment`,
// list_alignment.h), the look at the signals (`SignalPoll`), and the rule
// about Python code (`PythonRuns`, python_runs.h).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/diff.h"
#include "diff/json_eq.h"
#include "diff/list_alignment.h"
#include "diff/matched_keys.h"
#include "diff/op_arena.h"
#include "diff/path.h"
#include "diff/python_runs.h"
#include "diff/reports.h"
#include "diff/str_entries.h"
#include "diff/walk_path.h"
#include "host/stack.h"
#include "model/verb.h"

namespace brevander {

// A copy of `base` (every Key gains a reference) with `part` appended.
Path joined(const Path& base, Part part);

class Builder {
 public:
  // The walk of the pair `src`, `dst` (walk.cpp, dict_walk.cpp). `key` is
  // the text of the dict key under which the pair lies (borrowed, kept alive
  // by the caller), or null at the root.
  Walk compare_values(PyObject* key, PyObject* src, PyObject* dst);

  // The ways of the walk beyond the positional one (diff.h): lists compared
  // by a Levenshtein alignment of their items (the compact diff,
  // compact.cpp), dict keys that are not strs declined. Called before the
  // walk.
  void take(DiffWays ways) {
    if (ways.compact) lists_.use_levenshtein();
    str_keys_only_ = ways.str_keys_only;
  }

  // Whether some move ends inward; the walk is then done again, declining
  // those pairings (reports.h).
  bool ends_in_inward_move() const { return reports_.ends_in_inward_move(); }
  void decline_inward_moves() noexcept { reports_.decline_inward_moves(); }

  // The pending operations; entry 0 is the head of the circular output order.
  // Their list positions are all written once the walk is `finish`ed.
  const OpArena& ops() const noexcept { return reports_.ops(); }
  void finish() { reports_.finish(); }

 private:
  // --- the steps of the walk, which the list alignments use too
  Walk compare_dicts(PyObject* src, PyObject* dst);
  Walk compare_lists(PyObject* src, PyObject* dst);
  // The items `a` of src and `b` of dst at list position `index` of the
  // list pair the walk stands in (borrowed, held by the lists): a pair of
  // dicts or of lists is walked, a changed leaf is reported as removed and
  // added at `index`.
  Walk compare_item(Py_ssize_t index, PyObject* a, PyObject* b);

  // An item present only in the destination (`item_added`) or only in the
  // source (`item_removed`), at `part` below the walk path, reported
  // (reports.h). The walk must be settled (`settle`) first, so that the walk
  // path is complete. False with the exception set.
  bool item_added(Part part, PyObject* value) {
    return reports_.item_added(std::move(part), value);
  }
  bool item_removed(Part part, PyObject* value) {
    return reports_.item_removed(std::move(part), value);
  }

  // The walk path (walk_path.h): `settle` before anything that the walk
  // cannot take back.
  using Level = WalkPath::Level;
  Walk settle() { return walk_.settle(); }
  // The number of levels below the root the walk stands at.
  std::size_t depth() const noexcept { return walk_.depth(); }

  // The look at the signals, at a place of the walk where nothing borrowed
  // is used afterwards but the pairs on the walk path: counts one step and,
  // when a look finds a signal to check, settles the walk (which holds those
  // pairs) and checks it, which may run Python code. Done, or the walk's
  // outcome (Failed with the handler's KeyboardInterrupt).
  Walk poll() { return signals_.due() ? checked_signals() : Walk::Done; }

  // Undecided, once settled.
  Walk undecided() {
    Walk settled = settle();
    return settled == Walk::Done ? Walk::Undecided : settled;
  }

  SignalPoll signals_;
  // Where the walk hands over as at its depth limit (host/stack.h).
  StackFloor stack_;
  // The look once due (or, `now`, after a loop found SIGINT pending): the
  // settle and the check when it finds something.
  Walk checked_signals(bool now = false);

  // --- the walk of values and lists (walk.cpp)
  // Leaf items at list position `i`: when they differ, removed, then added.
  Walk compare_leaf_items(Py_ssize_t i, PyObject* a, PyObject* b);
  // A changed leaf item at list position `i`: removed, then added.
  bool item_replaced(Py_ssize_t i, PyObject* a, PyObject* b);
  Walk outcome(Eq eq);
  // The pair of dicts (`dicts`) or of lists at `level`, one level down.
  Walk compare_pair(const Level& level, bool dicts);
  // Two values that are not a pair of dicts or of lists: Done with
  // `changed` cleared when they are equal, Done with `changed` set once the
  // walk is settled for recording the change, otherwise the walk's outcome.
  Walk compare_leaves(PyObject* src, PyObject* dst, bool& changed);

  // --- the walk of dicts (dict_walk.cpp)
  // The text under which `key` enters a path: Done with `text` set,
  // Undecided where keys that are not strs are declined, or Failed.
  Walk key_text(PyObject* key, Ref& text);
  bool str_keys_only_ = false;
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
  // are classified first (`StrEntries::classify`), mostly by stepping through
  // both dicts side by side, with lookups only where they part; then the
  // three passes run over what was found (`str_passes`), until something may
  // run Python code (which could change the dicts): `general_passes` then
  // takes up the work where it stands. `taken` is cleared when a key is not
  // an exact str: nothing has been done then.
  Walk compare_str_dicts(PyObject* src, PyObject* dst, Py_ssize_t equal_first, bool& taken);
  Walk str_passes(PyObject* src, PyObject* dst, Py_ssize_t equal_first, const StrFrame& frame);
  StrEntries entries_;  // str_entries.h

  PythonRuns runs_;
  MatchedKeys matched_;
  WalkPath walk_;
  Reports reports_{walk_.path(), runs_, signals_};

  // The alignment of the diff's lists (list_alignment.h), and its ways,
  // which walk list pairs with the steps above.
  ListAlignment lists_;
  friend class PositionalAlignment;
  friend class LevenshteinAlignment;
};

}  // namespace brevander
