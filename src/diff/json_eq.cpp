#include "diff/json_eq.h"

namespace brevander {
namespace {

// `json_same` gives up (answers "not the same") below this depth, to bound its
// recursion; the values then only fail to pair.
constexpr std::size_t kSameDepth = 2000;

bool is_json_key(PyObject* key) noexcept { return is_scalar(key); }

// 1, 0 or -1 from the interpreter's equality.
int python_equal(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_EQ); }

int lists_same(PyObject* a, PyObject* b, std::size_t depth) {
  Py_ssize_t size = PyList_Size(a);
  if (size != PyList_Size(b)) return 0;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* x = PyList_GetItem(a, i);  // borrowed
    if (x == nullptr) return -1;
    PyObject* y = PyList_GetItem(b, i);  // borrowed
    if (y == nullptr) return -1;
    Ref held_x = Ref::borrow(x);
    Ref held_y = Ref::borrow(y);
    int same = json_same(x, y, depth + 1);
    if (same != 1) return same;
  }
  return 1;
}

// The value of `dict` under the key that is the same JSON as `key` (of the
// same kind, so that 1, 1.0 and True are told apart), found by a scan.
// 1 with the value in *found, 0 when there is none, -1 with the exception set.
int find_same_key(PyObject* dict, PyObject* key, Ref& found) {
  DictWalk walk(dict);
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  int step;
  while ((step = walk.next(&k, &v)) == 1) {
    Ref held_key = Ref::borrow(k);
    Ref held_value = Ref::borrow(v);
    int same = json_same(key, k);
    if (same < 0) return -1;
    if (same == 1) {
      found = std::move(held_value);
      return 1;
    }
  }
  return step;
}

int dicts_same(PyObject* a, PyObject* b, std::size_t depth) {
  if (PyDict_Size(a) != PyDict_Size(b)) return 0;
  DictWalk walk(a);
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  int step;
  while ((step = walk.next(&k, &v)) == 1) {
    Ref held_key = Ref::borrow(k);
    Ref held_value = Ref::borrow(v);
    Ref other;
    if (is_str(k)) {
      PyObject* found = PyDict_GetItemWithError(b, k);  // borrowed
      if (found == nullptr) return PyErr_Occurred() != nullptr ? -1 : 0;
      other = Ref::borrow(found);
    } else {
      int found = find_same_key(b, k, other);
      if (found != 1) return found;
    }
    int same = json_same(v, other.get(), depth + 1);
    if (same != 1) return same;
  }
  return step < 0 ? -1 : 1;
}

}  // namespace

Eq json_eq_distinct(PyObject* src, PyObject* dst, std::size_t depth) {
  Kind ks = kind_of(src);
  Kind kd = kind_of(dst);
  if (ks == Kind::Other || kd == Kind::Other) return Eq::Undecided;
  if (is_container(ks) || is_container(kd)) {
    if (is_container(ks)) {
      int ok = serializable(src, depth);
      if (ok <= 0) return ok < 0 ? Eq::Failed : Eq::Undecided;
    }
    if (!is_container(kd)) return Eq::Different;
    int ok = serializable(dst, depth);
    if (ok <= 0) return ok < 0 ? Eq::Failed : Eq::Undecided;
    return Eq::Different;
  }
  if (ks != kd) return Eq::Different;
  switch (ks) {
    case Kind::Null:
      return Eq::Equal;
    case Kind::Bool:
      return src == dst ? Eq::Equal : Eq::Different;
    case Kind::Float:
      return floats_equal(src, dst) ? Eq::Equal : Eq::Different;
    default: {
      int equal = python_equal(src, dst);
      if (equal < 0) return Eq::Failed;
      return equal == 1 ? Eq::Equal : Eq::Different;
    }
  }
}

int serializable(PyObject* value, std::size_t depth) {
  if (depth > kMaxDepth) return 0;
  switch (kind_of(value)) {
    case Kind::Dict: {
      DictWalk walk(value);
      PyObject* k;  // borrowed
      PyObject* v;  // borrowed
      int step;
      while ((step = walk.next(&k, &v)) == 1) {
        if (!is_json_key(k)) return 0;
        int ok = serializable(v, depth + 1);
        if (ok != 1) return ok;
      }
      return step < 0 ? -1 : 1;
    }
    case Kind::List: {
      Py_ssize_t size = PyList_Size(value);
      for (Py_ssize_t i = 0; i < size && i < PyList_Size(value); ++i) {
        PyObject* item = PyList_GetItem(value, i);  // borrowed
        if (item == nullptr) return -1;
        int ok = serializable(item, depth + 1);
        if (ok != 1) return ok;
      }
      return 1;
    }
    case Kind::Other:
      return 0;
    default:
      return 1;
  }
}

int json_same(PyObject* a, PyObject* b, std::size_t depth) {
  if (depth > kSameDepth) return 0;
  Kind ka = kind_of(a);
  if (ka != kind_of(b)) return 0;
  switch (ka) {
    case Kind::Null:
      return 1;
    case Kind::Bool:
      return a == b ? 1 : 0;
    case Kind::Float:
      return floats_equal(a, b) ? 1 : 0;
    case Kind::Str:
    case Kind::Int:
      return python_equal(a, b);
    case Kind::List:
      return lists_same(a, b, depth);
    case Kind::Dict:
      return dicts_same(a, b, depth);
    case Kind::Other:
      break;
  }
  if (Py_TYPE(a) != Py_TYPE(b)) return 0;
  return python_equal(a, b);
}

}  // namespace brevander
