// The diff by matched runs: the operations of jsonpatch 1.35 and later. Lists
// are aligned by the runs of items that differ between the common runs that
// difflib's SequenceMatcher finds, or by position where that costs fewer
// operations; list positions are kept as locations and read off by a replay
// of the final operations.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "diff/array_items.h"
#include "diff/canonical.h"
#include "diff/sequence_matcher.h"
#include "diff/stable_arena.h"
#include "host/ref.h"
#include "host/stack.h"

namespace brevander {

struct RunsOptions {
  bool moves = true;      // pair removals and additions of alike values into moves
  bool test_ops = false;  // a test of the old value before each remove and replace
  bool append = false;    // a grown str of a dict member becomes an append of its suffix
};

// The walk's three-way result.
enum class Walked : std::int8_t { Failed = -1, Declined = 0, Done = 1 };

enum class RunVerb : std::uint8_t { Add, Remove, Replace, Move, Test, Append };

// One recorded operation, linked into the output order.
struct RunOp {
  RunVerb verb;
  Location* path;
  Location* from = nullptr;   // a move's
  PyObject* value = nullptr;  // borrowed: the documents (or `RunsWalk::suffixes_`) hold it
  RunOp* test = nullptr;      // the test recorded before a remove
  RunOp* prev = nullptr;
  RunOp* next = nullptr;
};

// A step below a container: a dict key (borrowed) or a list position.
struct PathStep {
  PyObject* key;  // borrowed, or null for a list position
  std::int64_t index;
};

// The operations recorded so far, in output order.
class RunOps {
 public:
  RunOps() { head_.prev = head_.next = &head_; }
  RunOp* append(RunVerb verb, Location* path, PyObject* value = nullptr, Location* from = nullptr);
  void unlink(RunOp* op) noexcept;
  RunOp* first() noexcept { return head_.next; }
  const RunOp* end() const noexcept { return &head_; }

 private:
  RunOp head_{RunVerb::Add, nullptr};
  StableArena<RunOp, 8> arena_;
};

// The recorded adds or removes by their value, most recent last.
class MoveStore {
 public:
  // The most recent operation stored under a value alike `value`, taken out;
  // null when there is none. Declined or failed as `Canonical`.
  Walked take(Canonical& canonical, PyObject* value, std::size_t depth, RunOp*& out);
  Walked store(Canonical& canonical, PyObject* value, std::size_t depth, RunOp* op);
  // Checks that every value stored that no other value was found alike is
  // plain JSON (those found alike were read in full when they were).
  Walked check_unmatched(Canonical& canonical) const;

 private:
  AlikeClasses classes_;
  // The stored operations of each class as a stack linked through one
  // vector: `top_[cls]` is the position + 1 in `entries_` of the class's
  // most recent one (0: none), each entry naming the one stored before it.
  struct Entry {
    RunOp* op;
    std::uint32_t below;  // as `top_`
  };
  std::vector<std::uint32_t> top_;  // by class
  std::vector<Entry> entries_;
};

class RunsWalk {
 public:
  explicit RunsWalk(const RunsOptions& options) : options_(options) {}
  Walked compare_root(PyObject* src, PyObject* dst);
  // The operations as a new list of dicts; None when a path cannot be
  // written (a key without UTF-8 text); empty with the exception set.
  Ref emit();

 private:
  // The container being walked: the frame it lies in (null for the root)
  // and its step there; its location (null for the root) and, for a list,
  // its items, both null until first asked for (`here_of`, `items_of`).
  // Asked for late, they are what they were when the walk came in: the
  // walk records no operation outside the container while it is inside
  // it, except on locations that exist already.
  struct Frame {
    Frame* parent;
    PathStep step;
    Location* here;
    ArrayItems* items;
  };

  Walked compare_values(Frame& frame, PathStep step, PyObject* src, PyObject* dst);
  Walked compare_container(Frame& parent, PathStep step, PyObject* src, PyObject* dst);
  Walked compare_dicts(Frame& frame, PyObject* src, PyObject* dst);
  Walked compare_lists(Frame& frame, PyObject* src, PyObject* dst);
  Walked compare_paired(Frame& frame, std::int64_t index, PyObject* old, PyObject* now, bool alike);
  // The runs of src[i1:i2] replaced by dst[j1:j2]; `classes[0]` and
  // `classes[1]` get the classes of the items of src and dst from the first
  // run's start on (alike items have one class).
  Walked differing_runs(PyObject* src, PyObject* dst, std::vector<Opcode>& runs,
                        std::vector<std::uint32_t> (&classes)[2], std::size_t& offset);
  // The common end of two lists of containers, below their last `rest`
  // items: `common_end` pairs alike, and whether the pair before them was
  // found to differ. Equal, or the Eq that ends the walk.
  Eq common_end_of_containers(PyObject* src, PyObject* dst, std::size_t rest, std::size_t depth,
                              std::size_t& common_end, bool& end_differs);
  // `differing_runs` of middles of one item each, at `start`: one run, that
  // needs no matching up.
  Walked single_pair(PyObject* src, PyObject* dst, std::size_t start, std::vector<Opcode>& runs,
                     std::vector<std::uint32_t> (&classes)[2]);
  // The middles of two lists, as `differing_runs` classed their items.
  struct Unique {
    PyObject* src;      // borrowed: the lists are held by the walk
    PyObject* dst;      // borrowed
    std::size_t start;  // where the middles begin
    std::size_t depth;  // of the items
    const AlikeClasses& alike;
    const std::vector<std::uint32_t> (&classes)[2];
  };
  // Checks each item of the middles that no other item is alike, except
  // (given `runs`) those that the walk of `runs` goes into.
  Walked check_unique(const Unique& unique, const std::vector<Opcode>* runs);
  Walked item_added(Frame& frame, PathStep step, PyObject* item);
  Walked item_removed(Frame& frame, PathStep step, PyObject* item);
  Walked item_replaced(Frame& frame, PathStep step, PyObject* item, PyObject* old);
  RunOp* record_test(Location* at, PyObject* value);

  Location* here_of(Frame& frame);
  ArrayItems* items_of(Frame& frame);
  Location* location_of(Frame& frame, PathStep step);
  Location* new_location(Frame& frame, PathStep step);
  std::size_t depth() const noexcept { return path_.size(); }

  RunsOptions options_;
  // Where the walk declines as at its depth limit (host/stack.h).
  StackFloor stack_;
  Canonical canonical_;
  Locations locations_;
  RunOps ops_;
  MoveStore adds_;
  MoveStore removes_;
  std::vector<PathStep> path_;  // the walk's path, with the list positions of now
  // The scratch of the pairing of a removal and an addition: the two paths compared.
  std::vector<PathStep> source_;
  std::vector<PathStep> target_;
  std::vector<Ref> suffixes_;  // the values of append operations
  // The members of the dicts being walked whose keys come in one order, a
  // stack of (key, value, other value), each dict's above its parent's.
  std::vector<PyObject*> aligned_;  // borrowed: the documents hold them
};

// The list positions of `location` now (the position an absent item would have).
void parts_of(const Location* location, std::vector<PathStep>& out);
// The same into `out`, which has room for the location's depth of steps.
void parts_into(const Location* location, PathStep* out);

}  // namespace brevander
