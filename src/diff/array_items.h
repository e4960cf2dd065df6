// The items an array has at any point of a diff by matched runs, and the
// locations that operations keep instead of list positions.
//
// An operation's location is a chain of `Location` steps from the root: dict
// keys, and array items (`ArrayItem` handles) in place of list positions.
// When a move later takes the place of an earlier add or remove, the list
// positions of the operations in between change, but their locations do not;
// positions are read off the locations only when the walk is over, by
// replaying the operations in their final order.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace brevander {

class ArrayItems;
struct Location;

// An item that an array has at some point of the diff, and its node in the
// tree of its array's items.
struct ArrayItem {
  ArrayItems* array;
  bool initial;              // the item is one of the source document's
  Location* here = nullptr;  // the location of the item, once asked for
  ArrayItem* left = nullptr;
  ArrayItem* right = nullptr;
  ArrayItem* parent = nullptr;
  std::uint32_t priority = 0;
  std::uint32_t present = 0;  // how often the array has the item now (0 or 1)
  std::size_t count = 0;      // the items present in this node's subtree
  std::size_t rank = 0;       // the place in the order, while the order is fixed
};

// All items an array has at some point of the diff, in their order (an item
// inserted at a position goes directly after the item before it, even one
// that was removed), and which of them it has now. The items form a treap
// ordered by position whose nodes count the present items below them, so
// that every operation costs O(log n) in the number of items. Once the
// order is fixed (the replay, after `reset`, only takes items out and puts
// them back), the presence is kept in a Fenwick tree over the places in the
// order instead, which answers the same questions in contiguous memory.
class ArrayItems {
 public:
  explicit ArrayItems(std::deque<ArrayItem>& arena) : arena_(arena) {}
  // The item at `index` of the array now.
  ArrayItem* at(std::size_t index);
  // A new item inserted at `index` of the array now.
  ArrayItem* insert(std::size_t index);
  // The position the item has now, or would have if it were present.
  std::size_t index_of(const ArrayItem* item) const;
  void add(ArrayItem* item);
  void remove(ArrayItem* item);
  // Back to the items of the source document, with the order fixed until
  // the next item is asked for or inserted.
  void reset();

 private:
  ArrayItem* make(bool initial);
  // Puts `item` directly after `before` in the order, or first for null.
  void link_after(ArrayItem* before, ArrayItem* item);
  void rotate_up(ArrayItem* item);
  void weigh(ArrayItem* item, std::uint32_t present);
  std::size_t present_count() const { return root_ == nullptr ? 0 : root_->count; }
  // Back from the Fenwick tree to the counts of the treap.
  void unrank();

  std::deque<ArrayItem>& arena_;
  ArrayItem* root_ = nullptr;
  ArrayItem* last_ = nullptr;        // the last item in the order
  std::vector<ArrayItem*> all_;      // every item, in the order they were made
  std::vector<std::size_t> ranked_;  // the Fenwick tree of presence while the order is fixed
  std::uint64_t seed_ = 0x9E3779B97F4A7C15ull;
};

// One step of a location: a dict key (`key`, borrowed: the documents hold
// it) or an array item (`item`).
struct Location {
  Location* parent;  // null for a step of the root
  PyObject* key;     // borrowed
  ArrayItem* item;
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
  // The location of `item`, whose array is at `parent`.
  Location* element(Location* parent, ArrayItem* item);
  // The items of a new array.
  ArrayItems* array();
  // Every array back to its source items, for the replay.
  void reset_arrays();

 private:
  std::deque<Location> steps_;
  std::deque<ArrayItem> items_;
  std::deque<ArrayItems> arrays_;
};

}  // namespace brevander
