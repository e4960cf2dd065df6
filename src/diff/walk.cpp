// The comparison walk: values, lists, and the settling of the walk before
// anything it cannot take back.
#include <algorithm>

#include "diff/builder.h"
#include "diff/json_eq.h"
#include "host/host.h"

namespace brevander {
namespace {

// Exact strs and ints: items that the walk and the index of pending
// operations both compare by plain equality, without running Python code.
bool plain(PyObject* o) noexcept { return is_str(o) || is_int(o); }

// Whether two plain items are equal: 1, 0, or -1 with the exception set.
int plain_items_equal(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (is_str(a) != is_str(b)) return 0;
  return is_str(a) ? strs_equal(a, b) : ints_equal(a, b);
}

// The list pair from position `i` on (within the first `n` positions of
// both), where `src[i]` and `dst[i]` are plain and differ: how far it reads
// as one plain item moved, with every position on the way differing. Exact
// lists are read in range while no Python code runs, so the reads cannot
// fail. 1 when the moved item is found, with the move's positions; 0 when
// not, with `end`, the first position that does not fit; -1 with the
// exception set. b below is the first position after i that holds the moved
// item.
//
// Moved later: dst[i..b-1] is src[i+1..b] and dst[b] is src[i].
int moved_later(PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n, Py_ssize_t& from,
                Py_ssize_t& to, Py_ssize_t& end) {
  PyObject* first = PyList_GetItem(src, i);
  for (Py_ssize_t j = i;; ++j) {
    end = j;
    PyObject* x = PyList_GetItem(src, j);
    PyObject* y = PyList_GetItem(dst, j);
    if (!plain(x) || !plain(y)) return 0;
    if (j > i) {
      int eq = plain_items_equal(y, first);
      if (eq != 0) {
        from = i;
        to = j;
        return eq;
      }
      // src[j] is dst[j-1]: the position must still differ.
      if ((eq = plain_items_equal(x, y)) != 0) return eq < 0 ? -1 : 0;
    }
    if (j + 1 >= n) return 0;
    PyObject* next = PyList_GetItem(src, j + 1);
    if (!plain(next)) return 0;
    int eq = plain_items_equal(y, next);
    if (eq != 1) return eq;
  }
}

// Moved earlier: dst[i] is src[b] and dst[i+1..b] is src[i..b-1]. A swap of
// neighbours reads as moved later.
int moved_earlier(PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n, Py_ssize_t& from,
                  Py_ssize_t& to, Py_ssize_t& end) {
  PyObject* moved = PyList_GetItem(dst, i);
  for (Py_ssize_t j = i + 1; j < n; ++j) {
    end = j;
    PyObject* x = PyList_GetItem(src, j);
    PyObject* y = PyList_GetItem(dst, j);
    if (!plain(x) || !plain(y)) return 0;
    int eq = plain_items_equal(y, PyList_GetItem(src, j - 1));
    if (eq != 1) return eq;
    if ((eq = plain_items_equal(x, y)) != 0) return eq < 0 ? -1 : 0;
    if ((eq = plain_items_equal(x, moved)) != 0) {
      if (eq < 0 || j == i + 1) return eq < 0 ? -1 : 0;
      from = j;
      to = i;
      return 1;
    }
  }
  end = n;
  return 0;
}

}  // namespace

Path joined(const Path& base, Part part) {
  Path path = clone(base);
  path.push_back(std::move(part));
  return path;
}

Walk Builder::checked_signals(bool now) {
  if (!now && !signals_.pending()) return Walk::Done;
  Walk settled = settle();
  if (settled != Walk::Done) return settled;
  runs_.may_run();
  return PyErr_CheckSignals() < 0 ? Walk::Failed : Walk::Done;
}

Walk Builder::outcome(Eq eq) { return eq == Eq::Failed ? Walk::Failed : undecided(); }

// The two steps of every value pair, written once and inlined where they are
// used: they run for every value of both documents.
[[gnu::always_inline]] inline Walk Builder::compare_pair(const Level& level, bool dicts) {
  walk_.enter(level);
  Walk result = dicts ? compare_dicts(level.src, level.dst) : compare_lists(level.src, level.dst);
  walk_.leave();
  return result;
}

[[gnu::always_inline]] inline Walk Builder::compare_leaves(PyObject* src, PyObject* dst,
                                                           bool& changed) {
  Eq eq = json_leaf_equal(src, dst, walk_.depth());
  changed = eq == Eq::Different;
  if (eq == Eq::Equal) return Walk::Done;
  return changed ? settle() : outcome(eq);
}

[[gnu::always_inline]] inline bool Builder::item_replaced(Py_ssize_t i, PyObject* a, PyObject* b) {
  // The report of a scalar runs no Python code; any other may drop b.
  Ref held_b = is_scalar(a) ? Ref() : Ref::borrow(b);
  return item_removed(Part::of_index(i), a) && item_added(Part::of_index(i), b);
}

[[gnu::always_inline]] inline Walk Builder::compare_leaf_items(Py_ssize_t i, PyObject* a,
                                                               PyObject* b) {
  bool changed = false;
  Walk result = compare_leaves(a, b, changed);
  if (result != Walk::Done || !changed) return result;
  return item_replaced(i, a, b) ? Walk::Done : Walk::Failed;
}

Walk Builder::compare_values(PyObject* key, PyObject* src, PyObject* dst) {
  PyTypeObject* type = Py_TYPE(src);
  if (type == Py_TYPE(dst) && (type == &PyDict_Type || type == &PyList_Type)) {
    // At the root there is no key: the caller holds both documents.
    if (key == nullptr)
      return type == &PyDict_Type ? compare_dicts(src, dst) : compare_lists(src, dst);
    return compare_pair({key, 0, src, dst}, type == &PyDict_Type);
  }
  Eq eq = json_leaf_equal(src, dst, walk_.depth());
  if (eq == Eq::Equal) return Walk::Done;
  if (eq != Eq::Different) return outcome(eq);
  Walk settled = settle();
  if (settled != Walk::Done) return settled;
  const Path& here = walk_.path();
  Path path = key != nullptr ? joined(here, Part::of_key(Ref::borrow(key))) : clone(here);
  reports_.replaced(std::move(path), dst);
  return Walk::Done;
}

bool PositionalAlignment::pend(Builder& walk, Verb verb, Py_ssize_t index, PyObject* item,
                               Side side) {
  return walk.reports_.pend(verb, joined(walk.walk_.path(), Part::of_index(index)), item, side);
}

int PositionalAlignment::shifted_run(Builder& walk, PyObject* src, PyObject* dst, Py_ssize_t i,
                                     Py_ssize_t n, Py_ssize_t& last) {
  Py_ssize_t from = 0;
  Py_ssize_t to = 0;
  Py_ssize_t later = i;
  Py_ssize_t earlier = i;
  int found = moved_later(src, dst, i, n, from, to, later);
  if (found == 0) found = moved_earlier(src, dst, i, n, from, to, earlier);
  if (found < 0) return -1;
  if (found == 1) {
    const Path& path = walk.walk_.path();
    walk.reports_.moved(joined(path, Part::of_index(to)), joined(path, Part::of_index(from)));
    last = std::max(from, to);
    return 1;
  }
  if (earlier > i + 1) {
    // Shifted right without the moved item (an item inserted at i): the
    // add of dst[i] at i, and the remove of the last item of the run, as
    // re-expressed after the add.
    if (!pend(walk, Verb::Add, i, PyList_GetItem(dst, i), Side::Added)) return -1;
    PyObject* last_item = PyList_GetItem(src, earlier - 1);
    if (!pend(walk, Verb::Remove, earlier, last_item, Side::Removed)) return -1;
    last = earlier - 1;
    return 1;
  }
  if (later > i) {
    // Shifted left without the moved item (an item removed at i): the
    // remove of src[i] at i, and the add of the last item of the run.
    if (!pend(walk, Verb::Remove, i, PyList_GetItem(src, i), Side::Removed)) return -1;
    if (!pend(walk, Verb::Add, later - 1, PyList_GetItem(dst, later - 1), Side::Added)) return -1;
    last = later - 1;
    return 1;
  }
  return 0;
}

Walk Builder::compare_lists(PyObject* src, PyObject* dst) {
  if (walk_.depth() > kMaxDiffDepth || stack_.reached()) return undecided();
  // The list alignment of this diff (list_alignment.h).
  return lists_.compare(*this, src, dst);
}

Walk PositionalAlignment::compare(Builder& walk, PyObject* src, PyObject* dst) {
  Py_ssize_t ns = PyList_Size(src);
  Py_ssize_t nd = PyList_Size(dst);
  Py_ssize_t n = ns > nd ? ns : nd;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Walk polled = walk.poll();
    if (polled != Walk::Done) return polled;
    if (i < ns && i < nd) {
      PyObject* a = PyList_GetItem(src, i);  // borrowed
      if (a == nullptr) return Walk::Failed;
      PyObject* b = PyList_GetItem(dst, i);  // borrowed
      if (b == nullptr) return Walk::Failed;
      if (a == b && is_scalar(a)) continue;
      PyTypeObject* type = Py_TYPE(a);
      Walk result;
      if (type == Py_TYPE(b) && (type == &PyDict_Type || type == &PyList_Type)) {
        result = walk.compare_pair({nullptr, i, a, b}, type == &PyDict_Type);
      } else if (plain(a) && plain(b) && walk.reports_.no_pending_scalars()) {
        result = compare_plain_items(walk, src, dst, a, b, std::min(ns, nd), i);
      } else {
        result = walk.compare_leaf_items(i, a, b);
      }
      if (result != Walk::Done) return result;
      continue;
    }
    Walk settled = walk.settle();
    if (settled != Walk::Done) return settled;
    if (i >= nd) {
      PyObject* a = PyList_GetItem(src, i);  // borrowed
      if (a == nullptr) return Walk::Failed;
      if (!walk.item_removed(Part::of_index(nd), a)) return Walk::Failed;
    } else {
      PyObject* b = PyList_GetItem(dst, i);  // borrowed
      if (b == nullptr) return Walk::Failed;
      if (!walk.item_added(Part::of_index(i), b)) return Walk::Failed;
    }
  }
  return Walk::Done;
}

Walk Builder::compare_item(Py_ssize_t index, PyObject* a, PyObject* b) {
  PyTypeObject* type = Py_TYPE(a);
  if (type == Py_TYPE(b) && (type == &PyDict_Type || type == &PyList_Type)) {
    return compare_pair({nullptr, index, a, b}, type == &PyDict_Type);
  }
  return compare_leaf_items(index, a, b);
}

Walk PositionalAlignment::compare_plain_items(Builder& walk, PyObject* src, PyObject* dst,
                                              PyObject* a, PyObject* b, Py_ssize_t n,
                                              Py_ssize_t& i) {
  bool changed = false;
  Walk result = walk.compare_leaves(a, b, changed);
  if (result != Walk::Done || !changed) return result;
  Py_ssize_t live = std::min({n, PyList_Size(src), PyList_Size(dst)});
  Py_ssize_t last = i;
  int taken = shifted_run(walk, src, dst, i, live, last);
  if (taken < 0) return Walk::Failed;
  if (taken == 1) {
    i = last;
    return Walk::Done;
  }
  return walk.item_replaced(i, a, b) ? Walk::Done : Walk::Failed;
}

}  // namespace brevander
