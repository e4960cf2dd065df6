// The state of the dict walk: the entries of the dict pairs whose keys are
// all exact strs, read and classified before the passes of their general
// walk (dict_walk.cpp) run over them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

namespace brevander {

// One entry of a str-keyed dict, as the classification found it.
struct StrEntry {
  PyObject* key;        // borrowed
  PyObject* value;      // borrowed
  PyObject* other;      // borrowed; for a src entry: the dst value under its key, if any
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

// A stack of frames, one for each such walk in progress. Reading the entries,
// and looking up str keys in dicts whose keys are all exact strs, runs no
// Python code: until something may, nothing can change the dicts or drop
// what the entries point to.
class StrEntries {
 public:
  // Appends the entries of `dict` past the first `skip`; false (with some
  // appended) when a key is not an exact str.
  bool read(PyObject* dict, Py_ssize_t skip);
  // Finds, for the src entries of `frame`, the dst value under their key,
  // and for its dst entries whether they are added. False with the exception
  // set.
  bool classify(PyObject* src, PyObject* dst, const StrFrame& frame);

  const StrEntry& operator[](std::size_t i) const noexcept { return entries_[i]; }
  std::size_t size() const noexcept { return entries_.size(); }
  // Drops the entries from `base` on: the frame of a walk that is done.
  void drop(std::size_t base) { entries_.resize(base); }

 private:
  std::vector<StrEntry> entries_;
};

}  // namespace brevander
