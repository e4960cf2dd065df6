// The equality of a `test` operation, which compares values as JSON.
#include "apply/match.h"

#include <cmath>

#include "host/host.h"
#include "host/stack.h"

namespace brevander {

namespace {

// Values nested deeper than this are left to Python.
constexpr int kMaxMatchDepth = 1000;

bool is_number(PyObject* o) noexcept { return is_int(o) || is_float(o); }

class Matcher {
 public:
  explicit Matcher(bool nan_equals_nan) noexcept : nan_equals_nan_(nan_equals_nan) {}

  Match values(PyObject* a, PyObject* b, int depth) {
    if (is_bool(a) || is_bool(b)) return a == b ? Match::Equal : Match::Unequal;
    if (is_dict(a) && is_dict(b)) return dicts(a, b, depth);
    if (is_list(a) && is_list(b)) return lists(a, b, depth);
    if (!known(a) || !known(b)) return Match::Undecided;
    if (is_float(a) && is_float(b)) {
      double x = PyFloat_AsDouble(a);
      double y = PyFloat_AsDouble(b);
      if (std::isnan(x) && std::isnan(y)) return nan_equals_nan_ ? Match::Equal : Match::Unequal;
      return x == y ? Match::Equal : Match::Unequal;
    }
    if ((is_number(a) && is_number(b)) || (is_str(a) && is_str(b))) {
      // Exact ints, floats and strs compare without running Python code.
      int same = PyObject_RichCompareBool(a, b, Py_EQ);
      if (same < 0) return Match::Failed;
      return same == 1 ? Match::Equal : Match::Unequal;
    }
    // None with None; any other pair of different kinds is unequal.
    return a == b && a == Py_None ? Match::Equal : Match::Unequal;
  }

 private:
  static bool known(PyObject* o) noexcept { return is_scalar(o) || is_dict_or_list(o); }

  Match dicts(PyObject* a, PyObject* b, int depth) {
    if (depth >= kMaxMatchDepth || stack_.reached()) return Match::Undecided;
    if (PyDict_Size(a) != PyDict_Size(b)) return Match::Unequal;
    DictWalk walk(a);
    Ref key;
    Ref item;
    int step;
    while ((step = walk.next_held(key, item)) == 1) {
      if (!is_str(key.get())) return Match::Undecided;
      Ref other = Ref::borrow(PyDict_GetItemWithError(b, key.get()));
      if (!other) return PyErr_Occurred() != nullptr ? Match::Failed : Match::Unequal;
      Match m = values(item.get(), other.get(), depth + 1);
      if (m != Match::Equal) return m;
    }
    return step < 0 ? Match::Failed : Match::Equal;
  }

  Match lists(PyObject* a, PyObject* b, int depth) {
    if (depth >= kMaxMatchDepth || stack_.reached()) return Match::Undecided;
    Py_ssize_t size = PyList_Size(a);
    if (PyList_Size(b) != size) return Match::Unequal;
    for (Py_ssize_t i = 0; i < size; ++i) {
      // Held: nothing here runs Python code, but a list may shrink under a
      // walk that does, and the sizes are read again each step.
      if (i >= PyList_Size(a) || i >= PyList_Size(b)) return Match::Undecided;
      Ref x = Ref::borrow(PyList_GetItem(a, i));
      Ref y = Ref::borrow(PyList_GetItem(b, i));
      Match m = values(x.get(), y.get(), depth + 1);
      if (m != Match::Equal) return m;
    }
    return Match::Equal;
  }

  bool nan_equals_nan_;
  StackFloor stack_;  // where values are left to Python as beyond the depth limit
};

}  // namespace

Match json_match(PyObject* actual, PyObject* expected, bool nan_equals_nan) {
  return Matcher(nan_equals_nan).values(actual, expected, 0);
}

}  // namespace brevander
