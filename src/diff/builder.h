// The state of one diff: the pending operations in output order, the index
// of pending adds and removes by value (for move detection), and the walk
// path.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "diff/json_eq.h"
#include "model/verb.h"
#include "model/path.h"
#include "module/ref.h"

namespace brevander {

// The two index sides: pending adds and pending removes.
enum class Side : std::uint8_t { Added = 0, Removed = 1 };

// Outcome of a walk step: go on, give the work back to Python (diff answers
// None), or fail with the exception set. `Restart` unwinds the walk to the
// dict pair whose keys turned out not to be aligned (see `settle`).
enum class Walk : std::int8_t { Failed = -1, Undecided = 0, Done = 1, Restart = 2 };

// One pending operation, held in the arena of a Builder.
struct Op {
  Path path;
  Path from;  // only for a move (has_from)
  Ref value;  // the value of an add or a replace
  std::size_t prev = 0;
  std::size_t next = 0;
  Verb verb = Verb::Add;
  bool has_from = false;
};

// One re-expressed location: the list position, at the level of the
// pairing, of operation `index`'s `from` (is_from) or `path` becomes
// `position`.
struct Change {
  std::size_t index;
  std::int64_t position;
  bool is_from;
};

// The re-expressed locations of the pairing in progress, all at one level.
// The buffer is kept from one pairing to the next and only its first `size()`
// entries are live, so recording a change is a plain store; a pairing that
// needs more room gets a new buffer, since nothing in the old one is live.
class Changes {
 public:
  // Begins a pairing that may record up to `most` changes.
  void start(std::size_t most, std::size_t at) {
    if (room_ < most) {
      // The room grows only once the new buffer is there: a failed
      // allocation leaves the old buffer with its own room.
      const std::size_t room = most > 2 * room_ ? most : 2 * room_;
      slots_.reset(new Change[room]);
      room_ = room;
    }
    count_ = 0;
    level_ = at;
  }
  // Begins a pairing that records nothing.
  void none() noexcept { count_ = 0; }
  void add(std::size_t index, std::int64_t position, bool is_from) noexcept {
    slots_[count_++] = Change{index, position, is_from};
  }
  std::size_t size() const noexcept { return count_; }
  const Change& operator[](std::size_t i) const noexcept { return slots_[i]; }
  std::size_t level() const noexcept { return level_; }

 private:
  std::unique_ptr<Change[]> slots_;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
  std::size_t level_ = 0;
};

// A copy of `base` (every Key gains a reference) with `part` appended.
Path joined(const Path& base, Part part);

// The index key of a value: the tuple (value, exact type), and for a float
// also its sign, so that 0.0 and -0.0 never share an entry. Never empty unless
// the internal-error exception is set.
Ref typed_key(PyObject* value);

class Builder {
 public:
  // Where an exact scalar falls in the table of pending scalars: its mixed
  // hash and its kind.
  struct ScalarKey {
    std::uint64_t hash;
    Kind kind;
  };
  // False with the exception set.
  static bool scalar_key(PyObject* value, ScalarKey& key);
  // The comparison walk. `key` is the text of the dict key under which the
  // pair lies (borrowed, kept alive by the caller), or null at the root.
  Walk compare_values(PyObject* key, PyObject* src, PyObject* dst);
  Walk compare_dicts(PyObject* src, PyObject* dst);
  Walk compare_lists(PyObject* src, PyObject* dst);

  // Appends a pending operation last in output order; its arena index (an
  // entry of a cancelled operation where there is one).
  std::size_t insert(Verb verb, Path path, Ref value);
  // The same with a copy of `path`, made in the path storage that the entry
  // already has.
  std::size_t insert_copy(Verb verb, const Path& path, Ref value);
  std::size_t insert_move(Path path, Path from);
  // Takes a pending operation out of the output order.
  void unlink(std::size_t i) noexcept;

  // Records that pending operation `i` concerns `value`. False with the
  // exception set.
  bool store_index(PyObject* value, std::size_t i, Side side);
  // The newest pending operation on `side` whose value pairs with `value`:
  // 1 with its arena index in *found (the entry is consumed), 0 when there is
  // none, -1 with the exception set.
  int take_index(PyObject* value, Side side, std::size_t& found);

  // The index key of one reported value, worked out once for both sides.
  struct Probe {
    PyObject* value;  // borrowed: held by the report
    bool scalar;
    ScalarKey key;  // only for a scalar
  };
  // False with the exception set.
  static bool probe(PyObject* value, Probe& out) {
    out.value = value;
    out.scalar = is_scalar(value);
    return !out.scalar || scalar_key(value, out.key);
  }
  int take(const Probe& p, Side side, std::size_t& found) {
    auto s = static_cast<std::size_t>(side);
    return p.scalar ? take_scalar(p.value, p.key, s, found) : take_index(p.value, side, found);
  }
  bool store(const Probe& p, std::size_t i, Side side) {
    auto s = static_cast<std::size_t>(side);
    return p.scalar ? store_scalar(p.value, p.key, i, s) : store_index(p.value, i, side);
  }

  // An item present only in the destination (`item_added`) or only in the
  // source (`item_removed`), at `part` below the walk path. `value` is
  // borrowed: it must be alive at the call, and a report holds it itself
  // when it may run Python code, which it does only for a value that is not
  // an exact scalar. False with the exception set.
  bool item_added(Part part, PyObject* value);
  bool item_removed(Part part, PyObject* value);

  // The arena; entry 0 is the head of the circular output order.
  const std::vector<Op>& ops() const noexcept { return ops_; }

 private:
  // Re-expresses the operations after `i` for a document in which `i` never
  // happened; `inserted`: `i` removed an item that now stays. Fills `changes`
  // and returns where the item of `i` ends up: the path of `i` itself when
  // no later operation moves it, otherwise `moved`.
  const Path& adjust_following(std::size_t i, bool inserted, Changes& changes, Path& moved) const;
  void apply_changes(const Changes& changes) noexcept;
  Changes changes_;  // scratch of the pairing in progress
  Path moved_;       // scratch position of the pairing in progress
  // The final position of cancelled operation `i`, as `adjust_following`
  // returned it, taken over.
  Path take_position(std::size_t i, const Path& position) {
    return std::move(&position == &moved_ ? moved_ : ops_[i].path);
  }
  // Unlinks operation `i`, whose item paired with the one being reported.
  // Nothing refers to it any more (its index entry was taken, and it is no
  // move), so its arena entry, with the storage of its path, goes to `free_`
  // for `insert` to use again. Only what can be released without running
  // Python code is released here; anything else keeps the entry until the
  // Builder goes.
  void cancel(std::size_t i);
  std::vector<std::size_t> free_;  // arena entries of cancelled operations
  // An arena entry for a new operation, and its linking in last.
  std::size_t new_entry();
  void link_last(std::size_t n, Verb verb, Ref value) noexcept;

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
  // The general walk of two dicts whose keys are all exact strs: the keys
  // are classified first, mostly by stepping through both dicts side by
  // side, with lookups only where they part; then the three passes run over
  // what was found, until something may run Python code (which could change
  // the dicts): `general_passes` then takes up the work where it stands.
  // `taken` is cleared when a key is not an exact str: nothing has been done
  // then.
  Walk compare_str_dicts(PyObject* src, PyObject* dst, Py_ssize_t equal_first, bool& taken);
  struct Entry {
    PyObject* key;    // borrowed
    PyObject* value;  // borrowed
    PyObject* other;  // for a src entry: the dst value under its key, if any
    Py_ssize_t position;  // the walk's position after this entry
    bool known;           // for a dst entry: whether it is added is known
    bool added;           // for a dst entry: its key is not in src
  };
  std::vector<Entry> entries_;  // a stack of frames, one for each such walk
  // Moves whenever the walk calls something that may run Python code: the
  // hashing, equality or text of a key that is not an exact str, or the
  // index and pairing of a value that holds something other than JSON.
  std::uint64_t may_run_ = 0;
  // Before a value is reported as added or removed: moves `may_run_` when
  // its index and pairing may run Python code. Only a walk of str-keyed
  // dicts in progress reads the count, and one always holds entries, so
  // without entries the value is not examined (that would walk a whole
  // container for nothing).
  void note_report(PyObject* value);

  // Dict pairs of one size are walked as aligned while their keys are still
  // being checked, position by position, in the same pass. Until something
  // happens that the walk cannot take back (an operation is recorded, Python
  // code may run, the walk gives up), such a pair stays open: nothing has been
  // done inside it but reading. `settle` runs before each of those events and
  // checks the remaining keys of every open pair; if they are aligned the
  // pairs are walked on as aligned, otherwise the walk unwinds (`Restart`) to
  // the outermost pair that is not, which then takes the general walk, as if
  // its keys had been checked first.
  struct OpenPair {
    PyObject* src;  // borrowed: held by the walk of the pair
    PyObject* dst;
    Py_ssize_t pos_src;  // after the last entry whose keys matched
    Py_ssize_t pos_dst;
    std::uint64_t id;
  };
  Walk settle() {
    ++epoch_;
    if (path_.size() != levels_.size()) hold();
    return open_.empty() ? Walk::Done : settle_open();
  }
  Walk settle_open();
  // Whether the keys at one position of an aligned pair match (see
  // `keys_match`). Key strings recur across the dicts of one document, so the
  // pairs that matched are remembered until Python code may run (which could
  // free a key and give its address to another string).
  int aligned_keys_match(PyObject* ks, PyObject* kd);
  // The table is left unset when the Builder is made (a small diff would
  // otherwise spend much of its time clearing it); a bit per slot tells the
  // slots written since.
  struct MatchedKeys {
    PyObject* src;
    PyObject* dst;
    std::uint64_t epoch;
  };
  // Room for the key pairs of a real data set (hundreds of distinct keys,
  // such as the browser versions of caniuse); 24 KB.
  static constexpr std::size_t kMatchedSlots = 1024;
  MatchedKeys matched_[kMatchedSlots];
  std::uint64_t matched_written_[kMatchedSlots / 64] = {};
  Walk outcome(Eq eq);
  // Undecided, once settled.
  Walk undecided() {
    Walk settled = settle();
    return settled == Walk::Done ? Walk::Undecided : settled;
  }

  // The pending operations of exact scalars (None, or an exact bool, float,
  // int or str), found without building their typed keys: one slot per value,
  // as the typed key would tell them apart, in an open-addressing table. A
  // slot's operations form a stack, newest first, linked through `chain_`; a
  // slot whose stack runs empty is given up, so the table holds only values
  // with pending operations.
  struct ScalarSlot {
    std::uint64_t hash = 0;
    Ref value;            // the value that opened the slot; empty when free
    std::size_t top = 0;  // newest operation
  };
  // The slot of `value`: 1 when it is taken, 0 when it is free (the place for
  // a new one), -1 with the exception set.
  int find_scalar(PyObject* value, const ScalarKey& key, std::size_t s, ScalarSlot*& slot);
  int take_scalar(PyObject* value, const ScalarKey& key, std::size_t s, std::size_t& found);
  bool store_scalar(PyObject* value, const ScalarKey& key, std::size_t i, std::size_t s);
  void free_scalar(std::size_t s, ScalarSlot* slot) noexcept;
  void grow_scalars(std::size_t s);
  std::vector<ScalarSlot> scalars_[2];
  std::size_t scalars_used_[2] = {0, 0};
  std::vector<std::size_t> chain_[2];

  std::vector<Op> ops_{1};
  // The dict from typed key to bucket number of one side, made on first
  // use: only values that are neither exact scalars nor dicts nor lists need
  // it. Borrowed; null with the internal-error exception set when it cannot
  // be made.
  PyObject* lookup(std::size_t s) {
    if (!lookup_[s]) lookup_[s] = made(PyDict_New());
    return lookup_[s].get();
  }
  Ref lookup_[2];
  std::vector<std::vector<std::size_t>> buckets_[2];
  // Whether no pending add or remove of an exact scalar is indexed on either
  // side: the reports of plain list items can pair with nothing else.
  bool no_pending_scalars() const noexcept {
    return scalars_used_[0] == 0 && scalars_used_[1] == 0;
  }
  std::vector<std::pair<Ref, std::size_t>> unhashable_[2];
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
  // The stacks of the walk get room for a small document's nesting at their
  // first use, one allocation rather than a chain of regrowths.
  static constexpr std::size_t kNesting = 16;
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
  void hold();

  std::vector<Level> levels_;
  std::vector<Ref> held_;  // src and dst of each level on the walk path
  Path path_;              // the walk path: one part for each held level
  std::vector<OpenPair> open_;
  std::uint64_t serial_ = 0;
  std::uint64_t restart_ = 0;  // id of the pair that a Restart unwinds to
  // Moves at every settle, before anything that may run Python code.
  std::uint64_t epoch_ = 0;
};

}  // namespace brevander
