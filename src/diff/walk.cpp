// The comparison walk: descends into pairs of dicts and pairs of lists and
// reports every difference to the Builder.
#include "diff/builder.h"
#include "diff/json_eq.h"
#include "module/host.h"

namespace brevander {
namespace {

// The text under which a dict key enters a path: the key itself when it is
// an exact str, str(key) otherwise. Empty with the exception set.
Ref key_text(PyObject* key) {
  if (is_str(key)) return Ref::borrow(key);
  return Ref::steal(PyObject_Str(key));
}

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

}  // namespace

int Builder::aligned_keys_match(PyObject* ks, PyObject* kd) {
  if (ks == kd) return 1;
  if (!is_str(ks) || !is_str(kd)) return 0;
  auto bits = reinterpret_cast<std::uintptr_t>(ks);
  MatchedKeys& slot = matched_[(bits >> 4 ^ bits >> 12) % kMatchedSlots];
  if (slot.src == ks && slot.dst == kd && slot.epoch == epoch_) return 1;
  int match = strs_equal(ks, kd);
  if (match == 1) slot = {ks, kd, epoch_};
  return match;
}

Walk Builder::outcome(Eq eq) { return eq == Eq::Failed ? Walk::Failed : undecided(); }

void Builder::hold() {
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

Walk Builder::compare_values(PyObject* key, PyObject* src, PyObject* dst) {
  PyTypeObject* type = Py_TYPE(src);
  if (type == Py_TYPE(dst) && (type == &PyDict_Type || type == &PyList_Type)) {
    // At the root there is no key: the caller holds both documents.
    if (key == nullptr) return type == &PyDict_Type ? compare_dicts(src, dst) : compare_lists(src, dst);
    enter({key, 0, src, dst});
    Walk result = type == &PyDict_Type ? compare_dicts(src, dst) : compare_lists(src, dst);
    leave();
    return result;
  }
  Eq eq = json_eq(src, dst, levels_.size());
  if (eq == Eq::Equal) return Walk::Done;
  if (eq != Eq::Different) return outcome(eq);
  Walk settled = settle();
  if (settled != Walk::Done) return settled;
  Path path = key != nullptr ? joined(path_, Part::key(Ref::borrow(key))) : clone(path_);
  insert(Verb::Replace, std::move(path), Ref::borrow(dst));
  return Walk::Done;
}

Walk Builder::compare_dicts(PyObject* src, PyObject* dst) {
  if (levels_.size() > kMaxDepth) return undecided();
  Py_ssize_t size = PyDict_Size(src);
  if (size != PyDict_Size(dst)) return compare_dicts_general(src, dst);
  // Two empty dicts: nothing to walk.
  if (size == 0) return Walk::Done;
  return compare_dicts_aligned(src, dst, size);
}

Walk Builder::compare_dicts_aligned(PyObject* src, PyObject* dst, Py_ssize_t size) {
  const std::uint64_t id = ++serial_;
  const std::size_t slot = open_.size();
  open_.push_back({src, dst, 0, 0, id});
  auto is_open = [&] { return slot < open_.size() && open_[slot].id == id; };
  DictWalk walk_src(src, size);
  DictWalk walk_dst(dst, size);
  // The size test of the guard is needed only once Python code may have run.
  std::uint64_t seen = epoch_;
  PyObject* ks;  // borrowed
  PyObject* vs;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* vd;  // borrowed
  // Entries walked to the end while the pair was open: their keys match and
  // their values are equal, since any operation would have been preceded by
  // a settle, which ends the pair's open state or unwinds to it.
  Py_ssize_t completed = 0;
  for (;;) {
    bool test_size = seen != epoch_;
    seen = epoch_;
    int step_src = walk_src.next(&ks, &vs, test_size);
    if (step_src < 0) return Walk::Failed;
    int step_dst = walk_dst.next(&kd, &vd, test_size);
    if (step_dst < 0) return Walk::Failed;
    if (step_src != step_dst) {
      // One dict delivered an entry more than the other: Python code run
      // during the walk changed it.
      (step_src == 1 ? walk_src : walk_dst).next(&ks, &vs);
      if (PyErr_Occurred() == nullptr) internal_error("dictionary keys changed during iteration");
      return Walk::Failed;
    }
    if (step_src == 0) break;
    if (is_open()) {
      int match = aligned_keys_match(ks, kd);
      if (match < 0) return Walk::Failed;
      if (match == 0) {
        // Nothing has been done inside this pair but reading.
        open_.resize(slot);
        return compare_dicts_general(src, dst, completed);
      }
      open_[slot].pos_src = walk_src.position();
      open_[slot].pos_dst = walk_dst.position();
    }
    Walk result;
    if (is_str(ks)) {
      result = compare_values(ks, vs, vd);
    } else {
      Ref held_key = Ref::borrow(ks);
      Ref held_src = Ref::borrow(vs);
      Ref held_dst = Ref::borrow(vd);
      result = settle();  // str() may run Python code
      Ref text;
      if (result == Walk::Done) {
        text = key_text(ks);
        result = text ? compare_values(text.get(), vs, vd) : Walk::Failed;
      }
    }
    if (result == Walk::Restart && restart_ == id) return compare_dicts_general(src, dst, completed);
    if (result != Walk::Done) return result;
    if (is_open()) ++completed;
  }
  if (is_open()) open_.resize(slot);
  return Walk::Done;
}

Walk Builder::compare_dicts_general(PyObject* src, PyObject* dst, Py_ssize_t equal_first) {
  // Lookups run the hashing and equality of keys, which may be Python code.
  Walk settled = settle();
  if (settled != Walk::Done) return settled;
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  int step;
  // Keys only in src, then keys only in dst: removals and additions.
  for (int pass = 0; pass < 2; ++pass) {
    PyObject* from = pass == 0 ? src : dst;
    PyObject* other = pass == 0 ? dst : src;
    DictWalk walk(from);
    Py_ssize_t known = equal_first;  // entries whose key is in `other` too
    while ((step = walk.next(&k, &v)) == 1) {
      if (known > 0) {
        --known;
        continue;
      }
      Ref held_key = Ref::borrow(k);
      Ref held_value = Ref::borrow(v);
      int present = PyDict_Contains(other, k);
      if (present < 0) return Walk::Failed;
      if (present == 1) continue;
      Ref text = key_text(k);
      if (!text) return Walk::Failed;
      Part part = Part::key(std::move(text));
      bool ok = pass == 0 ? item_removed(std::move(part), v) : item_added(std::move(part), v);
      if (!ok) return Walk::Failed;
    }
    if (step < 0) return Walk::Failed;
  }
  // Keys on both sides, in src order.
  DictWalk walk(src);
  Py_ssize_t known = equal_first;
  while ((step = walk.next(&k, &v)) == 1) {
    if (known > 0) {
      --known;
      continue;
    }
    Ref held_key = Ref::borrow(k);
    Ref held_src = Ref::borrow(v);
    PyObject* found = PyDict_GetItemWithError(dst, k);  // borrowed
    if (found == nullptr) {
      if (PyErr_Occurred() != nullptr) return Walk::Failed;
      continue;
    }
    Ref held_dst = Ref::borrow(found);
    Ref text = key_text(k);
    if (!text) return Walk::Failed;
    Walk result = compare_values(text.get(), v, found);
    if (result != Walk::Done) return result;
  }
  return step < 0 ? Walk::Failed : Walk::Done;
}

Walk Builder::compare_lists(PyObject* src, PyObject* dst) {
  if (levels_.size() > kMaxDepth) return undecided();
  Py_ssize_t ns = PyList_Size(src);
  Py_ssize_t nd = PyList_Size(dst);
  Py_ssize_t n = ns > nd ? ns : nd;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i < ns && i < nd) {
      PyObject* a = PyList_GetItem(src, i);  // borrowed
      if (a == nullptr) return Walk::Failed;
      PyObject* b = PyList_GetItem(dst, i);  // borrowed
      if (b == nullptr) return Walk::Failed;
      if (a == b && is_scalar(a)) continue;
      PyTypeObject* type = Py_TYPE(a);
      if (type == Py_TYPE(b) && (type == &PyDict_Type || type == &PyList_Type)) {
        enter({nullptr, i, a, b});
        Walk result = type == &PyDict_Type ? compare_dicts(a, b) : compare_lists(a, b);
        leave();
        if (result != Walk::Done) return result;
        continue;
      }
      Eq eq = json_eq(a, b, levels_.size());
      if (eq == Eq::Equal) continue;
      if (eq != Eq::Different) return outcome(eq);
      Walk settled = settle();
      if (settled != Walk::Done) return settled;
      // The report of a scalar runs no Python code; any other may drop b.
      Ref held_b = is_scalar(a) ? Ref() : Ref::borrow(b);
      if (!item_removed(Part::index(i), a)) return Walk::Failed;
      if (!item_added(Part::index(i), b)) return Walk::Failed;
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

}  // namespace brevander
