// The items an array has at any point of a diff by matched runs, and the
// locations that operations keep instead of list positions.
//
// An operation's location is a chain of `Location` steps from the root: dict
// keys, and array items (nodes of an `ArrayItems`) in place of list positions.
// When a move later takes the place of an earlier add or remove, the list
// positions of the operations in between change, but their locations do not;
// positions are read off the locations only when the walk is over, by
// replaying the operations in their final order.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/stable_arena.h"

namespace brevander {

struct Location;

// All items an array has at some point of the diff, in their order (an item
// inserted at a position goes directly after the item before it, even one
// that was removed), and which of them it has now. The items form a treap
// ordered by position whose nodes count the present items below them, so
// that every operation costs O(log n) in the number of items; the nodes lie
// in one vector, apart from the items, so that the tree stays in few cache
// lines. The source items that no operation has named yet lie in runs, one
// node each, so that a long list costs only for the items the diff names.
// Once the order is fixed (the replay, after `reset`, only takes
// items out and puts them back), the presence is kept in a Fenwick tree over
// the places in the order instead, which answers the same questions with
// less to read.
class ArrayItems {
 public:
  // Items are named by their nodes, from 1 on.
  ArrayItems() : nodes_(1), initial_(1), here_(1) {}
  // The item at `index` of the array now.
  std::uint32_t at(std::size_t index);
  // A new item inserted at `index` of the array now.
  std::uint32_t insert(std::size_t index);
  // The position the item has now, or would have if it were present.
  std::size_t index_of(std::uint32_t item) const;
  void add(std::uint32_t item);
  void remove(std::uint32_t item);
  // The location of the item, once asked for (null before).
  Location*& here(std::uint32_t item) { return here_[item]; }
  // Back to the items of the source document, with the order fixed until
  // the next item is asked for or inserted.
  void reset();

 private:
  // A node of the tree; 0 is no node (`nodes_[0]` counts nothing).
  struct Node {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t parent = 0;
    std::uint32_t count = 0;  // the items present in this node's subtree
    // How many of the node's items the array has now: 0 or 1 for an item;
    // a run of source items that no operation has named yet, all present,
    // is one node.
    std::uint32_t present = 0;
  };
  // A new node, of `initial` source items.
  std::uint32_t make(std::uint32_t initial);
  // The item at `offset` of the run of source items `run`, made a node of
  // its own: `run` keeps the items before it, a new run the items after.
  std::uint32_t split(std::uint32_t run, std::uint32_t offset);
  // Puts node `n` directly after node `before` in the order, or first for 0.
  void link_after(std::uint32_t before, std::uint32_t n);
  // Appends a run of `count` present source items at the end of the order.
  void append_initial(std::size_t count);
  void rotate_up(std::uint32_t n);
  void recount(std::uint32_t n);
  void weigh(std::uint32_t n, std::uint32_t present);
  // Back from the Fenwick tree to the counts of the tree.
  void unrank();

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> initial_;  // the source items of the node (0 for an inserted one)
  std::vector<Location*> here_;
  std::uint32_t root_ = 0;
  std::uint32_t last_ = 0;             // the last node in the order
  std::vector<std::uint32_t> ranks_;   // the place of each node in the order, while it is fixed
  std::vector<std::uint32_t> ranked_;  // the Fenwick tree of presence, while the order is fixed
};

// One step of a location: a dict key (`key`, borrowed: the documents hold
// it) or an array item (`item` of `array`).
struct Location {
  Location* parent;   // null for a step of the root
  PyObject* key;      // borrowed
  ArrayItems* array;  // null for a dict key
  std::uint32_t item;
  std::size_t depth;  // the number of steps up to this one
};

// Puts the item of `location` back into its array, or takes it out; a
// location that is no array item (or the root, null) is left as it is.
void set_present(const Location* location, bool present);

// The locations and array items of one diff.
class Locations {
 public:
  // The location of `key` of the dict at `parent`.
  Location* member(Location* parent, PyObject* key);
  // The location of `item` of `array`, which is at `parent`.
  Location* element(Location* parent, ArrayItems* array, std::uint32_t item);
  // The items of a new array.
  ArrayItems* array();
  // Every array back to its source items, for the replay.
  void reset_arrays();

 private:
  StableArena<Location, 16> steps_;
  StableArena<ArrayItems, 2> arrays_;
};

}  // namespace brevander
