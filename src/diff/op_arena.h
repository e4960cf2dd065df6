// The pending operations of one diff: an arena of records linked into their
// output order, a circular list whose head is entry 0.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "diff/path.h"
#include "host/ref.h"
#include "model/verb.h"

namespace brevander {

// One pending operation, held in an `OpArena`.
struct Op {
  Path path;
  Path from;  // only for a move (has_from)
  Ref value;  // the value of an add or a replace
  std::size_t prev = 0;
  std::size_t next = 0;
  Verb verb = Verb::Add;
  bool has_from = false;
};

class OpArena {
 public:
  // Appends a pending operation last in output order; its arena index (an
  // entry of a cancelled operation where there is one).
  std::size_t insert(Verb verb, Path path, Ref value);
  // The same with a copy of `path`, made in the path storage that the entry
  // already has.
  std::size_t insert_copy(Verb verb, const Path& path, Ref value);
  std::size_t insert_move(Path path, Path from);
  // Takes a pending operation out of the output order.
  void unlink(std::size_t i) noexcept;
  // Unlinks operation `i`, which nothing refers to any more (no index entry,
  // no move), and gives its entry, with the storage of its path, back for
  // `insert` to use again. Only what can be released without running Python
  // code is released here; anything else keeps the entry until the arena
  // goes.
  void cancel(std::size_t i);

  Op& operator[](std::size_t i) noexcept { return ops_[i]; }
  const Op& operator[](std::size_t i) const noexcept { return ops_[i]; }
  // The number of entries, the head and cancelled ones included.
  std::size_t size() const noexcept { return ops_.size(); }
  // The first operation in output order; 0 (the head) ends the order.
  std::size_t first() const noexcept { return ops_[0].next; }

 private:
  // An arena entry for a new operation, and its linking in last.
  std::size_t new_entry();
  void link_last(std::size_t n, Verb verb, Ref value) noexcept;
  std::vector<Op> ops_{1};
  std::vector<std::size_t> free_;  // arena entries of cancelled operations
};

}  // namespace brevander
