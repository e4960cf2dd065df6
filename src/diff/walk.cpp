// The comparison walk: descends into pairs of dicts and pairs of lists and
// reports every difference to the Builder.
#include "diff/builder.h"
#include "diff/json_eq.h"
#include "module/host.h"

namespace brevander {
namespace {

Walk outcome(Eq eq) {
  return eq == Eq::Failed ? Walk::Failed : Walk::Undecided;
}

// The text under which a dict key enters a path: the key itself when it is
// an exact str, str(key) otherwise. Empty with the exception set.
Ref key_text(PyObject* key) {
  if (is_str(key)) return Ref::borrow(key);
  return Ref::steal(PyObject_Str(key));
}

// 1 when both dicts (of one size) hold keys that match position by position:
// the same object, or equal exact strs. 0 when not, -1 with the exception set.
int keys_aligned(PyObject* src, PyObject* dst) {
  Py_ssize_t ps = 0;
  Py_ssize_t pd = 0;
  PyObject* ks;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* value;
  while (PyDict_Next(src, &ps, &ks, &value)) {
    if (!PyDict_Next(dst, &pd, &kd, &value)) return 0;
    if (ks == kd) continue;
    if (!is_str(ks) || !is_str(kd)) return 0;
    int equal = PyObject_RichCompareBool(ks, kd, Py_EQ);
    if (equal != 1) return equal;
  }
  return 1;
}

}  // namespace

Walk Builder::compare_values(PyObject* key, PyObject* src, PyObject* dst) {
  PyTypeObject* type = Py_TYPE(src);
  if (type == Py_TYPE(dst) && (type == &PyDict_Type || type == &PyList_Type)) {
    // Python code run below may drop the parents' references.
    Ref held_src = Ref::borrow(src);
    Ref held_dst = Ref::borrow(dst);
    if (key != nullptr) path_.push_back(Part::key(Ref::borrow(key)));
    Walk result = type == &PyDict_Type ? compare_dicts(src, dst) : compare_lists(src, dst);
    if (key != nullptr) path_.pop_back();
    return result;
  }
  Eq eq = json_eq(src, dst, path_.size());
  if (eq == Eq::Equal) return Walk::Done;
  if (eq != Eq::Different) return outcome(eq);
  Path path = key != nullptr ? joined(path_, Part::key(Ref::borrow(key))) : clone(path_);
  insert(Verb::Replace, std::move(path), Ref::borrow(dst));
  return Walk::Done;
}

Walk Builder::compare_dicts(PyObject* src, PyObject* dst) {
  if (path_.size() > kMaxDepth) return Walk::Undecided;
  if (PyDict_Size(src) == PyDict_Size(dst)) {
    int aligned = keys_aligned(src, dst);
    if (aligned < 0) return Walk::Failed;
    if (aligned == 1) return compare_dicts_aligned(src, dst);
  }
  return compare_dicts_general(src, dst);
}

Walk Builder::compare_dicts_aligned(PyObject* src, PyObject* dst) {
  DictWalk walk_src(src);
  DictWalk walk_dst(dst);
  PyObject* ks;  // borrowed
  PyObject* vs;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* vd;  // borrowed
  for (;;) {
    int step_src = walk_src.next(&ks, &vs);
    if (step_src < 0) return Walk::Failed;
    int step_dst = walk_dst.next(&kd, &vd);
    if (step_dst < 0) return Walk::Failed;
    if (step_src != step_dst) {
      // One dict delivered an entry more than the other: Python code run
      // during the walk changed it.
      (step_src == 1 ? walk_src : walk_dst).next(&ks, &vs);
      if (PyErr_Occurred() == nullptr) internal_error("dictionary keys changed during iteration");
      return Walk::Failed;
    }
    if (step_src == 0) return Walk::Done;
    Walk result;
    if (is_str(ks)) {
      result = compare_values(ks, vs, vd);
    } else {
      Ref held_key = Ref::borrow(ks);
      Ref held_src = Ref::borrow(vs);
      Ref held_dst = Ref::borrow(vd);
      Ref text = key_text(ks);
      if (!text) return Walk::Failed;
      result = compare_values(text.get(), vs, vd);
    }
    if (result != Walk::Done) return result;
  }
}

Walk Builder::compare_dicts_general(PyObject* src, PyObject* dst) {
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  int step;
  // Keys only in src, then keys only in dst: removals and additions.
  for (int pass = 0; pass < 2; ++pass) {
    PyObject* from = pass == 0 ? src : dst;
    PyObject* other = pass == 0 ? dst : src;
    DictWalk walk(from);
    while ((step = walk.next(&k, &v)) == 1) {
      Ref held_key = Ref::borrow(k);
      Ref held_value = Ref::borrow(v);
      int present = PyDict_Contains(other, k);
      if (present < 0) return Walk::Failed;
      if (present == 1) continue;
      Ref text = key_text(k);
      if (!text) return Walk::Failed;
      Part part = Part::key(std::move(text));
      bool ok = pass == 0 ? item_removed(std::move(part), std::move(held_value))
                          : item_added(std::move(part), std::move(held_value));
      if (!ok) return Walk::Failed;
    }
    if (step < 0) return Walk::Failed;
  }
  // Keys on both sides, in src order.
  DictWalk walk(src);
  while ((step = walk.next(&k, &v)) == 1) {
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
  if (path_.size() > kMaxDepth) return Walk::Undecided;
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
        Ref held_a = Ref::borrow(a);
        Ref held_b = Ref::borrow(b);
        path_.push_back(Part::index(i));
        Walk result = type == &PyDict_Type ? compare_dicts(a, b) : compare_lists(a, b);
        path_.pop_back();
        if (result != Walk::Done) return result;
        continue;
      }
      Eq eq = json_eq_distinct(a, b, path_.size());
      if (eq == Eq::Equal) continue;
      if (eq != Eq::Different) return outcome(eq);
      Ref held_b = Ref::borrow(b);
      if (!item_removed(Part::index(i), Ref::borrow(a))) return Walk::Failed;
      if (!item_added(Part::index(i), std::move(held_b))) return Walk::Failed;
    } else if (i >= nd) {
      PyObject* a = PyList_GetItem(src, i);  // borrowed
      if (a == nullptr) return Walk::Failed;
      if (!item_removed(Part::index(nd), Ref::borrow(a))) return Walk::Failed;
    } else {
      PyObject* b = PyList_GetItem(dst, i);  // borrowed
      if (b == nullptr) return Walk::Failed;
      if (!item_added(Part::index(i), Ref::borrow(b))) return Walk::Failed;
    }
  }
  return Walk::Done;
}

}  // namespace brevander
