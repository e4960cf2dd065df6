// How a pair of lists is aligned: which items of the two lists the walk pairs
// up and compares in place, which it reports as removed, and which as added.
//
// The diff aligns lists in three ways:
// - by position (`PositionalAlignment`, walk.cpp): item i with item i, the
//   rest removed or added at the end, a run that reads as one item shifted
//   taken as one move (the diff of jsonpatch 1.33);
// - by the least number of edits (`LevenshteinAlignment`, compact.cpp): the
//   common start and end kept, the rest by a Levenshtein alignment of items
//   compared as JSON (the compact diff);
// - by matched runs (`RunsWalk::differing_runs`, runs_walk.cpp): difflib's
//   matching of alike items, or position where that costs fewer operations
//   (the diff of jsonpatch 1.35 and later). It belongs to a walk of its own,
//   `RunsWalk`, which records operations on locations rather than paths and
//   pairs moves by jsonpatch's rules; it has the same shape (the alignment,
//   then the walk of what it pairs up), not this interface.
//
// The first two are the ways of `Builder`'s walk, and have one interface:
//   Walk compare(Builder& walk, PyObject* src, PyObject* dst);
// walks one pair of exact lists (borrowed, held by the walk, which stands in
// the pair). An alignment compares the items it pairs up in place
// (`Builder::compare_item`), and reports the others through
// `Builder::item_removed` and `Builder::item_added` after a `settle`, so
// that every pending operation goes through the same index and pairing into
// moves; it looks at the signals through `Builder::poll`. The way is chosen
// once for a diff (`ListAlignment`): each list pair then costs one test of
// that choice, and no item a virtual call.
#pragma once

#include <Python.h>

#include <memory>

#include "diff/value_index.h"
#include "diff/walk_path.h"
#include "model/verb.h"

namespace brevander {

class Builder;

// The alignment by position.
class PositionalAlignment {
 public:
  static Walk compare(Builder& walk, PyObject* src, PyObject* dst);

 private:
  // The items `a` and `b` at position `i` (below `n`, the positions both
  // lists have), exact strs or ints, while no scalar is pending: where the
  // pair reads, from i on, as shifted, the run is dealt with at once and `i`
  // set to its last position.
  static Walk compare_plain_items(Builder& walk, PyObject* src, PyObject* dst, PyObject* a,
                                  PyObject* b, Py_ssize_t n, Py_ssize_t& i);
  // A list pair that differs at position `i` (below `n`, the positions both
  // lists have) by plain items, with no scalar pending in the index: the
  // reports of each position would mostly pair up among themselves. Where the
  // pair reads, from i on, as shifted by one position, those reports are not
  // made: what they would leave is recorded directly, the one move when the
  // moved item is found, otherwise the two pending operations that the last
  // position of the run leaves. 1 with `last` set to the last position dealt
  // with, 0 when nothing was done, -1 with the exception set.
  static int shifted_run(Builder& walk, PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n,
                         Py_ssize_t& last);
  // A pending operation for the plain `item` at list position `index` of the
  // walk path, indexed on `side`. False with the exception set.
  static bool pend(Builder& walk, Verb verb, Py_ssize_t index, PyObject* item, Side side);
};

// The alignment by the least number of edits, with the scratch of its
// alignments (compact.cpp).
class LevenshteinAlignment;

// The alignment of one diff's lists: by position, unless the Levenshtein
// alignment is chosen before the walk.
class ListAlignment {
 public:
  void use_levenshtein();
  Walk compare(Builder& walk, PyObject* src, PyObject* dst) {
    return levenshtein_ ? compare_levenshtein(walk, src, dst)
                        : PositionalAlignment::compare(walk, src, dst);
  }

 private:
  Walk compare_levenshtein(Builder& walk, PyObject* src, PyObject* dst);
  struct Deleter {
    void operator()(LevenshteinAlignment* state) const noexcept;
  };
  // Present only when chosen.
  std::unique_ptr<LevenshteinAlignment, Deleter> levenshtein_;
};

}  // namespace brevander
