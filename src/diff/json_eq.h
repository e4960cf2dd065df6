// The equality vocabulary of the diff, the kinds of values, and the
// serializability check of containers.
//
// Every equality is named by what it promises:
// - `json_...`: strict JSON equality. Kinds apart (1, 1.0 and True differ,
//   so do "1" and 1), every NaN equal to every NaN, 0.0 and -0.0 apart,
//   dicts by their keys (of the same kind) whatever their order.
// - `python_...`: the interpreter's `==`. It runs the `__eq__` of the values.
// - `..._may_run_python`: an equality that calls the interpreter for values
//   it cannot compare itself (kind Other), so Python code of the values may
//   run. Every other function here runs no Python code.
// - `..._bounded`: reads at most the node limit of its `Reading`
//   (json_hash.h); every other one reads as far as the values go.
// - "alike" (canonical.h): equal as `json.dumps` writes values with sorted
//   members, for the diff by matched runs; plain JSON only.
// Paths are compared by their pointer tokens (`parts_equal`, path.h), which
// is no equality of values.
//
//   function                     meaning   runs Python  bounded  result
//   strs_equal, ints_equal       ==        no           —        1/0/-1
//   json_floats_equal            JSON      no           —        bool
//   str_keys_equal               JSON      no           —        1/0/-1
//   json_leaf_equal              JSON      no           no       Eq
//   json_equal_may_run_python    JSON      may          depth    1/0/-1
//   json_equal_bounded           JSON      no           yes      BoundedEq
//   python_equal (host.h)        ==        yes          no       1/0/-1
//   plain_python_equal           ==        no           depth    Eq
//     (runs_walk.cpp: the interpreter's `==` computed natively for plain
//     JSON; anything else, or nesting past the limit, is Undecided)
//   Canonical::alike             alike     no           no       Eq
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "host/host.h"

namespace brevander {

// The classification of a value by the identity of its type object; a
// subclass is always `Other`, and a bool is never `Int`.
enum class Kind : std::uint8_t { Dict, List, Str, Int, Float, Bool, Null, Other };

inline Kind kind_of(PyObject* o) noexcept {
  PyTypeObject* t = Py_TYPE(o);
  if (t == &PyUnicode_Type) return Kind::Str;
  if (t == &PyDict_Type) return Kind::Dict;
  if (t == &PyList_Type) return Kind::List;
  if (t == &PyLong_Type) return Kind::Int;
  if (t == &PyFloat_Type) return Kind::Float;
  if (t == &PyBool_Type) return Kind::Bool;
  if (o == Py_None) return Kind::Null;
  return Kind::Other;
}

inline bool is_container(Kind k) noexcept { return k == Kind::Dict || k == Kind::List; }

// Containers entered deeper than this are not serializable.
constexpr std::size_t kMaxDiffDepth = 1000;

// The answer of an equality: Undecided for a value that is not JSON (the
// work goes back to the slower road), Failed with the exception set.
enum class Eq : std::int8_t { Failed = -1, Undecided = 0, Different = 1, Equal = 2 };

// Floats: every NaN equals every NaN; otherwise the bit patterns decide, so
// 0.0 and -0.0 differ.
inline bool same_bits(double x, double y) noexcept {
  std::uint64_t bx;
  std::uint64_t by;
  std::memcpy(&bx, &x, sizeof bx);
  std::memcpy(&by, &y, sizeof by);
  return bx == by;
}
inline bool json_doubles_equal(double x, double y) noexcept {
  return (x != x && y != y) || same_bits(x, y);
}
inline bool json_floats_equal(PyObject* a, PyObject* b) noexcept {
  return json_doubles_equal(PyFloat_AsDouble(a), PyFloat_AsDouble(b));
}

// Equality of two exact strs, or of two exact ints: 1, 0, or -1 with the
// exception set. The same answers as the interpreter's ==, by shorter roads.
inline int strs_equal(PyObject* a, PyObject* b) {
  // The str type's own comparison: lengths first, then one memcmp whatever
  // the width of the characters. Its answer is True or False, which are
  // immortal: their references need no release.
  PyObject* result = PyUnicode_RichCompare(a, b, Py_EQ);
  if (result == Py_True) return 1;
  if (result == Py_False) return 0;
  return Ref::steal(result) ? 0 : -1;
}
int ints_equal(PyObject* a, PyObject* b);

// Whether two dict keys at one position of an aligned pair match: the same
// object, or equal exact strs. 1, 0, or -1 with the exception set.
inline int str_keys_equal(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (!is_str(a) || !is_str(b)) return 0;
  return strs_equal(a, b);
}

// Whether every key of `dict` is an exact str: a look-up of an exact str in
// such a dict compares strs only, where a key of another type with the same
// hash would run its own `__eq__`.
inline bool has_str_keys_only(PyObject* dict) noexcept {
  Py_ssize_t pos = 0;
  PyObject* key;    // borrowed
  PyObject* value;  // borrowed
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!is_str(key)) return false;
  }
  return true;
}

// The members of dict `b` beside the members of another dict, met in that
// dict's order: by a cursor on `b`'s members while the keys come in one
// order (as in documents read from the same kind of text), and by look-up
// from the first key that does not. `same(key, other_key)` says whether the
// key of the other dict and the key at the cursor match (1, or 0); it is
// only asked while the cursor keeps up. Keys (exact strs) and values are
// borrowed; nothing here runs Python code.
class MembersBeside {
 public:
  // `find` when `b` holds a key that is not an exact str, which the look-up
  // would compare by its own `__eq__`: the caller declines.
  static constexpr int kOtherKeys = 2;

  explicit MembersBeside(PyObject* b) noexcept : b_(b) {}
  // The value in `b` of the exact str `key`: 1 with `value` set, 0 when `b`
  // has no such key, kOtherKeys, or -1 with the exception set.
  template <typename Same>
  int find(PyObject* key, PyObject*& value, Same&& same) {
    if (aligned_) {
      PyObject* other_key;  // borrowed
      Py_ssize_t at = pos_;
      if (PyDict_Next(b_, &at, &other_key, &value) != 0 && same(key, other_key) == 1) {
        pos_ = at;
        ++paired_;
        return 1;
      }
      aligned_ = false;
      other_keys_ = !has_str_keys_only(b_);
    }
    if (other_keys_) return kOtherKeys;
    value = PyDict_GetItemWithError(b_, key);
    return value != nullptr ? 1 : PyErr_Occurred() != nullptr ? -1 : 0;
  }
  int find(PyObject* key, PyObject*& value) { return find(key, value, str_keys_equal); }
  // How many of `b`'s first members the cursor met.
  Py_ssize_t paired() const noexcept { return paired_; }

 private:
  PyObject* b_;  // borrowed
  Py_ssize_t pos_ = 0;
  Py_ssize_t paired_ = 0;
  bool aligned_ = true;
  bool other_keys_ = false;  // once the cursor has fallen behind: whether `b` has such a key
};

// The slow part of `json_leaf_equal`: pairs that are not one object.
Eq json_leaf_equal_slow(PyObject* src, PyObject* dst, std::size_t depth);

// Equal, different or undecided (something that is not JSON, or a container
// nested beyond the limit), or failed with the exception set. The walk never
// passes two dicts or two lists. No Python code of the values runs here.
inline Eq json_leaf_equal(PyObject* src, PyObject* dst, std::size_t depth) {
  // One scalar object is equal to itself (a NaN too, by the float rule).
  if (src == dst && is_scalar(src)) return Eq::Equal;
  if (is_str(src) && is_str(dst)) {
    int equal = strs_equal(src, dst);
    return equal == 1 ? Eq::Equal : equal == 0 ? Eq::Different : Eq::Failed;
  }
  if (is_float(src) && is_float(dst)) {
    return json_floats_equal(src, dst) ? Eq::Equal : Eq::Different;
  }
  if (is_int(src) && is_int(dst)) {
    int equal = ints_equal(src, dst);
    return equal == 1 ? Eq::Equal : equal == 0 ? Eq::Different : Eq::Failed;
  }
  return json_leaf_equal_slow(src, dst, depth);
}

// 1 when `value` holds JSON values only (dict keys being None or an exact
// bool, float, int or str) and nests no deeper than the limit from `depth`;
// 0 when not; -1 with the exception set.
int serializable(PyObject* value, std::size_t depth);

// 1 when `a` and `b` are the same JSON at every level: the same kind at
// every position, floats by the float rule, dicts of equal size whose keys
// (of the same kind) hold such values, lists item by item, and values of kind
// Other of one exact type and equal for the interpreter. 0 when not, -1 with
// the exception set. Python code of the values may run. `sure` is cleared
// unless a 1 also vouches for the interpreter's equality of the two values
// (no value of kind Other, no two NaN objects, only str keys, no deep
// nesting).
int json_equal_may_run_python(PyObject* a, PyObject* b, bool& sure, std::size_t depth = 0);

}  // namespace brevander
