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

// An item that an array has at some point of the diff.
struct ArrayItem {
  ArrayItems* array;
  std::int64_t label;
  bool initial;              // the item is one of the source document's
  Location* here = nullptr;  // the location of the item, once asked for
};

// All items an array has at some point of the diff and the ones it has now,
// both ordered by their labels (an item inserted at a position goes directly
// after the item before it, even one that was removed).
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
  // Back to the items of the source document.
  void reset();

 private:
  static constexpr std::int64_t kStep = std::int64_t{1} << 16;
  static constexpr std::int64_t kGap = std::int64_t{1} << 32;
  ArrayItem* make(std::int64_t label, bool initial);
  void relabel();

  std::deque<ArrayItem>& arena_;
  std::vector<ArrayItem*> items_;  // every item, by label
  std::vector<std::int64_t> labels_;
  std::vector<ArrayItem*> present_;  // the items the array has now, by label
  std::vector<std::int64_t> present_labels_;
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
