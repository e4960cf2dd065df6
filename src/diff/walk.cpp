// The comparison walk: values, lists, and the settling of the walk before
// anything it cannot take back.
#include <algorithm>

#include "diff/builder.h"
#include "diff/json_eq.h"
#include "module/host.h"

namespace brevander {
namespace {

// Whether two keys at one position match: the same object, or equal exact
// strs. 1, 0, or -1 with the exception set.
int keys_match(PyObject* ks, PyObject* kd) {
  if (ks == kd) return 1;
  if (!is_str(ks) || !is_str(kd)) return 0;
  return strs_equal(ks, kd);
}

// 1 when the keys of both dicts match position by position from the given
// PyDict_Next positions on, 0 when not, -1 with the exception set.
int keys_aligned(PyObject* src, PyObject* dst, Py_ssize_t ps, Py_ssize_t pd) {
  PyObject* ks;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* value;
  while (PyDict_Next(src, &ps, &ks, &value)) {
    if (!PyDict_Next(dst, &pd, &kd, &value)) return 0;
    int match = keys_match(ks, kd);
    if (match != 1) return match;
  }
  return 1;
}

// Exact strs and ints: items that the walk and the index of pending
// operations both compare by plain equality, without running Python code.
bool plain(PyObject* o) noexcept { return is_str(o) || is_int(o); }

// Whether two plain items are equal: 1, 0, or -1 with the exception set.
int plain_equal(PyObject* a, PyObject* b) {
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
      int eq = plain_equal(y, first);
      if (eq != 0) {
        from = i;
        to = j;
        return eq;
      }
      // src[j] is dst[j-1]: the position must still differ.
      if ((eq = plain_equal(x, y)) != 0) return eq < 0 ? -1 : 0;
    }
    if (j + 1 >= n) return 0;
    PyObject* next = PyList_GetItem(src, j + 1);
    if (!plain(next)) return 0;
    int eq = plain_equal(y, next);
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
    int eq = plain_equal(y, PyList_GetItem(src, j - 1));
    if (eq != 1) return eq;
    if ((eq = plain_equal(x, y)) != 0) return eq < 0 ? -1 : 0;
    if ((eq = plain_equal(x, moved)) != 0) {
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

void Builder::hold() {
  if (held_.capacity() == 0) {
    held_.reserve(2 * levels_.capacity());
    path_.reserve(levels_.capacity());
  }
  for (std::size_t j = path_.size(); j < levels_.size(); ++j) {
    const Level& level = levels_[j];
    held_.push_back(Ref::borrow(level.src));
    held_.push_back(Ref::borrow(level.dst));
    path_.push_back(level.key != nullptr ? Part::key(Ref::borrow(level.key))
                                         : Part::index(level.index));
  }
}

Walk Builder::settle_open() {
  Walk result = Walk::Done;
  for (const OpenPair& pair : open_) {
    int aligned = keys_aligned(pair.src, pair.dst, pair.pos_src, pair.pos_dst);
    if (aligned == 1) continue;
    if (aligned == 0) restart_ = pair.id;
    result = aligned == 0 ? Walk::Restart : Walk::Failed;
    break;
  }
  open_.clear();
  return result;
}

// The two steps of every value pair, written once and inlined where they are
// used: they run for every value of both documents.
[[gnu::always_inline]] inline Walk Builder::compare_pair(const Level& level, bool dicts) {
  enter(level);
  Walk result = dicts ? compare_dicts(level.src, level.dst) : compare_lists(level.src, level.dst);
  leave();
  return result;
}

[[gnu::always_inline]] inline Walk Builder::compare_leaves(PyObject* src, PyObject* dst,
                                                           bool& changed) {
  Eq eq = json_eq(src, dst, levels_.size());
  changed = eq == Eq::Different;
  if (eq == Eq::Equal) return Walk::Done;
  return changed ? settle() : outcome(eq);
}

[[gnu::always_inline]] inline bool Builder::item_replaced(Py_ssize_t i, PyObject* a,
                                                          PyObject* b) {
  // The report of a scalar runs no Python code; any other may drop b.
  Ref held_b = is_scalar(a) ? Ref() : Ref::borrow(b);
  return item_removed(Part::index(i), a) && item_added(Part::index(i), b);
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
    if (key == nullptr) return type == &PyDict_Type ? compare_dicts(src, dst) : compare_lists(src, dst);
    return compare_pair({key, 0, src, dst}, type == &PyDict_Type);
  }
  Eq eq = json_eq(src, dst, levels_.size());
  if (eq == Eq::Equal) return Walk::Done;
  if (eq != Eq::Different) return outcome(eq);
  Walk settled = settle();
  if (settled != Walk::Done) return settled;
  Path path = key != nullptr ? joined(path_, Part::key(Ref::borrow(key))) : clone(path_);
  recorded(ops_.insert(Verb::Replace, std::move(path), Ref::borrow(dst)));
  return Walk::Done;
}

bool Builder::pend(Verb verb, Py_ssize_t index, PyObject* item, Side side) {
  ValueIndex::Probe p;
  if (!ValueIndex::probe(item, p)) return false;
  Ref value = verb == Verb::Add ? Ref::borrow(item) : Ref();
  std::size_t j = recorded(ops_.insert(verb, joined(path_, Part::index(index)), std::move(value)));
  return index_.store(p, j, side);
}

int Builder::shifted_run(PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n,
                         Py_ssize_t& last) {
  Py_ssize_t from = 0;
  Py_ssize_t to = 0;
  Py_ssize_t later = i;
  Py_ssize_t earlier = i;
  int found = moved_later(src, dst, i, n, from, to, later);
  if (found == 0) found = moved_earlier(src, dst, i, n, from, to, earlier);
  if (found < 0) return -1;
  if (found == 1) {
    recorded(ops_.insert_move(joined(path_, Part::index(to)), joined(path_, Part::index(from))));
    last = std::max(from, to);
    return 1;
  }
  if (earlier > i + 1) {
    // Shifted right without the moved item (an item inserted at i): the
    // add of dst[i] at i, and the remove of the last item of the run, as
    // re-expressed after the add.
    if (!pend(Verb::Add, i, PyList_GetItem(dst, i), Side::Added)) return -1;
    if (!pend(Verb::Remove, earlier, PyList_GetItem(src, earlier - 1), Side::Removed)) return -1;
    last = earlier - 1;
    return 1;
  }
  if (later > i) {
    // Shifted left without the moved item (an item removed at i): the
    // remove of src[i] at i, and the add of the last item of the run.
    if (!pend(Verb::Remove, i, PyList_GetItem(src, i), Side::Removed)) return -1;
    if (!pend(Verb::Add, later - 1, PyList_GetItem(dst, later - 1), Side::Added)) return -1;
    last = later - 1;
    return 1;
  }
  return 0;
}

Walk Builder::compare_lists(PyObject* src, PyObject* dst) {
  if (levels_.size() > kMaxDiffDepth) return undecided();
  // The choice of the list algorithm: by position, or the alignment of the
  // two lists of the compact diff. Each walks the pair's items that it pairs
  // up in place, and reports the others through `item_removed` and
  // `item_added` (after a `settle`), so that every pending operation goes
  // through the same index and pairing into moves.
  if (compact_) return compare_lists_compact(src, dst);
  return compare_by_position(src, dst);
}

Walk Builder::compare_by_position(PyObject* src, PyObject* dst) {
  Py_ssize_t ns = PyList_Size(src);
  Py_ssize_t nd = PyList_Size(dst);
  Py_ssize_t n = ns > nd ? ns : nd;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Walk polled = poll();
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
        result = compare_pair({nullptr, i, a, b}, type == &PyDict_Type);
      } else if (plain(a) && plain(b) && index_.no_pending_scalars()) {
        result = compare_plain_items(src, dst, a, b, std::min(ns, nd), i);
      } else {
        result = compare_leaf_items(i, a, b);
      }
      if (result != Walk::Done) return result;
      continue;
    }
    Walk settled = settle();
    if (settled != Walk::Done) return settled;
    if (i >= nd) {
      PyObject* a = PyList_GetItem(src, i);  // borrowed
      if (a == nullptr) return Walk::Failed;
      if (!item_removed(Part::index(nd), a)) return Walk::Failed;
    } else {
      PyObject* b = PyList_GetItem(dst, i);  // borrowed
      if (b == nullptr) return Walk::Failed;
      if (!item_added(Part::index(i), b)) return Walk::Failed;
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

Walk Builder::compare_plain_items(PyObject* src, PyObject* dst, PyObject* a, PyObject* b,
                                  Py_ssize_t n, Py_ssize_t& i) {
  bool changed = false;
  Walk result = compare_leaves(a, b, changed);
  if (result != Walk::Done || !changed) return result;
  Py_ssize_t live = std::min({n, PyList_Size(src), PyList_Size(dst)});
  Py_ssize_t last = i;
  int taken = shifted_run(src, dst, i, live, last);
  if (taken < 0) return Walk::Failed;
  if (taken == 1) {
    i = last;
    return Walk::Done;
  }
  return item_replaced(i, a, b) ? Walk::Done : Walk::Failed;
}


}  // namespace brevander
