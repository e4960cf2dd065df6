// The changes that apply makes to a document, each made through `Journal`,
// which records how to undo it when the apply is atomic.
//
// An undo step refers to the changed container itself, not to a path: undone
// in reverse order, each container is in the state right after its change
// when its step is undone, so list indices still name the same items. What
// a step removes or replaces is kept as it is (it is detached from the
// document, so restoring it needs no copy). A dict that loses a member gets
// it back at its end; the order of its members before its first removal is
// recorded once, and restored after the steps of the run of native changes
// that removed it are undone. Operations done by Python record their own
// undo object (jsonpatch's journal of that operation), undone in its place.
#pragma once

#include <Python.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/ref.h"

namespace brevander {

class Journal {
 public:
  // A journal that records nothing unless `keeping`: its changes are made
  // directly.
  explicit Journal(bool keeping) noexcept : keeping_(keeping) {}

  bool keeping() const noexcept { return keeping_; }

  // Room for the steps of one operation (two at most: the remove and the
  // add of a move), made before it changes anything, so that recording a
  // change it has made never fails for memory.
  void make_room() {
    if (keeping_ && steps_.capacity() - steps_.size() < kStepsPerOperation) {
      steps_.reserve(2 * steps_.size() + 16);
    }
  }

  // dict[key] = value, for a member that may exist. 0, or -1.
  int set_member(PyObject* dict, PyObject* key, PyObject* value);
  // del dict[key], for a member that exists. 0, or -1.
  int remove_member(PyObject* dict, PyObject* key);
  // list.insert(index, value), index at most the length. 0, or -1.
  int insert_element(PyObject* list, Py_ssize_t index, PyObject* value);
  // list.append(value). 0, or -1.
  int append_element(PyObject* list, PyObject* value);
  // list[index] = value, index below the length. 0, or -1.
  int set_element(PyObject* list, Py_ssize_t index, Ref value);
  // del list[index], index below the length. 0, or -1.
  int remove_element(PyObject* list, Py_ssize_t index);
  // The undo object of an operation done by Python (`undo.rollback()`
  // undoes it); None records nothing. 0, or -1.
  int record_python(PyObject* undo);

  // Undoes every recorded change, the most recent first, with the pending
  // exception kept aside and set again afterwards. When an undo step fails,
  // the rest are still undone and the first failure is raised instead,
  // with the original exception as its context.
  void rollback();

 private:
  enum class Kind : std::uint8_t {
    DelMember,
    SetMember,
    InsertElement,
    DelElement,
    SetElement,
    Python
  };
  struct Undo {
    Kind kind;
    Ref container;
    Ref key;  // the member's key, for the member steps
    Py_ssize_t index = 0;
    Ref value;  // the value to put back, or the undo object of Python
  };
  // A dict's members in their order before its first removal in the run of
  // native changes `run`: a list of its keys. Taking it touches every key
  // of the dict, as jsonpatch's journal does; it is the one cost of an
  // atomic apply that grows with the size of a dict it removes from.
  struct Order {
    std::size_t run;
    Ref dict;
    Ref keys;
  };

  int record_order(PyObject* dict);
  int undo(Undo& step);
  int restore_orders(std::size_t run);

  static constexpr std::size_t kStepsPerOperation = 2;

  bool keeping_;
  std::vector<Undo> steps_;
  std::vector<Order> orders_;
  // The dicts whose order the current run has recorded, by address
  // (borrowed: `orders_` holds them).
  std::unordered_map<PyObject*, std::size_t> ordered_;
  // The run of native changes the next change belongs to: the number of
  // Python steps recorded before it.
  std::size_t run_ = 0;
};

}  // namespace brevander
