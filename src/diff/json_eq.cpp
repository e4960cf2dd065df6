// JSON equality of leaf pairs, the serializability check, and the sameness of whole values.
#include "diff/json_eq.h"

namespace brevander {
namespace {

// `json_equal_may_run_python` gives up (answers "not the same") below this depth, to bound its
// recursion; the values then only fail to pair.
constexpr std::size_t kSameDepth = 2000;
// Below this depth it no longer vouches for the interpreter's equality, whose
// own recursion limit might be reached.
constexpr std::size_t kSureDepth = 200;

bool is_json_key(PyObject* key) noexcept { return is_scalar(key); }

// The interpreter's equality as containers compare their items: the same
// object is equal without a call. 1, 0 or -1; may run Python code.
int python_equal_identity_first(PyObject* a, PyObject* b) {
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

int lists_equal_may_run_python(PyObject* a, PyObject* b, bool& sure, std::size_t depth) {
  Py_ssize_t size = PyList_Size(a);
  if (size != PyList_Size(b)) return 0;
  for (Py_ssize_t i = 0; i < size; ++i) {
    // An __eq__ run for an earlier item may have shortened either list: the
    // two are then no longer known to be the same.
    if (PyList_Size(a) != size || PyList_Size(b) != size) return 0;
    PyObject* x = PyList_GetItem(a, i);  // borrowed
    if (x == nullptr) return -1;
    PyObject* y = PyList_GetItem(b, i);  // borrowed
    if (y == nullptr) return -1;
    if (x == y && is_scalar(x)) continue;
    int same;
    if (is_scalar(x)) {
      same = json_equal_may_run_python(x, y, sure, depth + 1);  // runs no Python code
    } else {
      Ref held_x = Ref::borrow(x);
      Ref held_y = Ref::borrow(y);
      same = json_equal_may_run_python(x, y, sure, depth + 1);
    }
    if (same != 1) return same;
  }
  return 1;
}

// The value of `dict` under the key that is the same JSON as `key` (of the
// same kind, so that 1, 1.0 and True are told apart), found by a scan.
// 1 with the value in *found, 0 when there is none, -1 with the exception set.
int find_json_key_may_run_python(PyObject* dict, PyObject* key, Ref& found) {
  DictWalk walk(dict);
  Ref held_key;
  Ref held_value;
  int step;
  while ((step = walk.next_held(held_key, held_value)) == 1) {
    bool sure = true;
    int same = json_equal_may_run_python(key, held_key.get(), sure);
    if (same < 0) return -1;
    if (same == 1) {
      found = std::move(held_value);
      return 1;
    }
  }
  return step;
}

int dicts_equal_may_run_python(PyObject* a, PyObject* b, bool& sure, std::size_t depth) {
  if (PyDict_Size(a) != PyDict_Size(b)) return 0;
  DictWalk walk(a);
  Ref held_key;
  Ref held_value;
  int step;
  while ((step = walk.next_held(held_key, held_value)) == 1) {
    PyObject* k = held_key.get();
    Ref other;
    if (is_str(k)) {
      PyObject* found = PyDict_GetItemWithError(b, k);  // borrowed
      if (found == nullptr) return PyErr_Occurred() != nullptr ? -1 : 0;
      other = Ref::borrow(found);
    } else {
      sure = false;
      int found = find_json_key_may_run_python(b, k, other);
      if (found != 1) return found;
    }
    int same = json_equal_may_run_python(held_value.get(), other.get(), sure, depth + 1);
    if (same != 1) return same;
  }
  return step < 0 ? -1 : 1;
}

}  // namespace

int ints_equal(PyObject* a, PyObject* b) {
  // The int type's own comparison, taken once: one call for the pair, and
  // its answer is True or False, which are immortal.
  static const auto compare =
      reinterpret_cast<richcmpfunc>(PyType_GetSlot(&PyLong_Type, Py_tp_richcompare));
  PyObject* result = compare(a, b, Py_EQ);
  if (result == Py_True) return 1;
  if (result == Py_False) return 0;
  return Ref::steal(result) ? 0 : -1;
}

Eq json_leaf_equal_slow(PyObject* src, PyObject* dst, std::size_t depth) {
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
      return json_floats_equal(src, dst) ? Eq::Equal : Eq::Different;
    default: {
      int equal = ks == Kind::Str ? strs_equal(src, dst) : ints_equal(src, dst);
      if (equal < 0) return Eq::Failed;
      return equal == 1 ? Eq::Equal : Eq::Different;
    }
  }
}

int serializable(PyObject* value, std::size_t depth) {
  if (depth > kMaxDiffDepth) return 0;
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

int json_equal_may_run_python(PyObject* a, PyObject* b, bool& sure, std::size_t depth) {
  if (depth > kSameDepth) return 0;
  if (depth > kSureDepth) sure = false;
  Kind ka = kind_of(a);
  if (ka != kind_of(b)) return 0;
  switch (ka) {
    case Kind::Null:
      return 1;
    case Kind::Bool:
      return a == b ? 1 : 0;
    case Kind::Float: {
      double x = PyFloat_AsDouble(a);
      double y = PyFloat_AsDouble(b);
      if (x != x && y != y) {
        // Two NaN objects: the interpreter calls them different.
        if (a != b) sure = false;
        return 1;
      }
      return same_bits(x, y) ? 1 : 0;
    }
    case Kind::Str:
      return strs_equal(a, b);
    case Kind::Int:
      return ints_equal(a, b);
    case Kind::List:
      return lists_equal_may_run_python(a, b, sure, depth);
    case Kind::Dict:
      return dicts_equal_may_run_python(a, b, sure, depth);
    case Kind::Other:
      break;
  }
  sure = false;
  if (Py_TYPE(a) != Py_TYPE(b)) return 0;
  return python_equal_identity_first(a, b);
}

}  // namespace brevander
