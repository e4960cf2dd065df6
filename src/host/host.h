// Host-object helpers shared by every subsystem: interned constants, the
// internal-error exception, calls back into Python, and the guarded dict walk.
//
// Conventions: a function returning `Ref` returns an empty Ref exactly when a
// Python exception is set. A function returning `int` returns -1 with an
// exception set, otherwise 0 or 1. A result enum (`Walk`, `Eq`, `BoundedEq`,
// `Aligned`, `Emit`, `Classify`, `Lookup`, `Resolve`, `Added`, `Outcome`)
// has the same shape: `Failed = -1` with the exception set, 0 for the answer
// that hands the work back (to Python, or to the slower road), and positive
// values for the answers that go on.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#include "host/ref.h"

namespace brevander {

// ---------------------------------------------------------------------------
// Process-wide constants.

// A constant created once per process on first use and never released. The
// first users create it under the interpreter lock; should the creation let
// the lock go and another thread publish its object first, the later one is
// dropped. Later uses are one atomic load. Nothing here throws: a failed
// creation is a null result with the exception set (MemoryError under a
// memory limit), and the next user tries again.
class Constant {
 public:
  using Maker = PyObject* (*)(const char* text);
  constexpr Constant(const char* text, Maker make) noexcept : text_(text), make_(make) {}
  // Borrowed reference valid for the life of the process, or null with an
  // exception set.
  PyObject* get() {
    PyObject* ready = object_.load(std::memory_order_acquire);
    return ready != nullptr ? ready : create();
  }

 private:
  PyObject* create();
  const char* text_;
  Maker make_;
  std::atomic<PyObject*> object_{nullptr};  // owned, never released
};

// Interned strings for every key and method name the module hands to Python.
namespace names {
PyObject* op();
PyObject* path();
PyObject* from();
PyObject* value();
PyObject* add();
PyObject* remove();
PyObject* replace();
PyObject* move();
PyObject* copy();
PyObject* deepcopy();
PyObject* apply();
PyObject* rollback();
PyObject* dunder_bool();
PyObject* dunder_module();
PyObject* dunder_all();
PyObject* dunder_name();
PyObject* add_note();
}  // namespace names

// ---------------------------------------------------------------------------
// Errors.

// The internal-error exception type (derived from BaseException), created once.
PyObject* internal_error_type();
// Raises the internal-error exception with `message` as its only argument.
// Always returns null, so callers can `return internal_error(...)`.
std::nullptr_t internal_error(const char* message);
// A host constructor returned no object. A pending MemoryError (the
// allocation failed) stays pending, as the constructor set it; any other
// pending exception is written out as unraisable and the internal error
// "PyObject pointer is null" raised.
std::nullptr_t null_object();
// Wraps the result of a host constructor: a non-null result is taken over,
// a null one becomes `null_object()`. The one rule: every object made from
// nothing but C values or other objects (`PyDict_New`, `PyList_New`,
// `PyDict_Copy`, `PyList_GetSlice`, `PyTuple_Pack`, `PyUnicode_From...`,
// `PyLong_From...`, `PyCMethod_New`) goes through `made`; a call that may
// run Python code or looks something up (`PyObject_Str`, `PyObject_GetAttr`,
// a vectorcall) is taken with `Ref::steal`, so that its own exception passes
// on unchanged.
inline Ref made(PyObject* p) {
  if (p == nullptr) null_object();
  return Ref::steal(p);
}
// Raises TypeError "'{qualname}' object is not an instance of '{target}'"
// (for None: "'None' is not an instance of '{target}'").
std::nullptr_t cast_error(PyObject* obj, const char* target);
// The pending exception, taken out of the interpreter. When a host call
// reported failure without setting one, a SystemError stands in.
Ref take_exception();
// Sets `exc` back as the pending exception.
inline void restore_exception(Ref exc) { PyErr_SetRaisedException(exc.release()); }

// ---------------------------------------------------------------------------
// Calls back into Python (vectorcall, with the spare argument place in front).

// callable(*args), positional only; new reference or null with the exception set.
template <typename... Args>
Ref call(PyObject* callable, Args*... args) {
  PyObject* argv[1 + sizeof...(Args)] = {nullptr, args...};
  return Ref::steal(PyObject_Vectorcall(
      callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}
// receiver.name(arg)
Ref call_method1(PyObject* receiver, PyObject* name, PyObject* arg);
// The interpreter's `a != b` as a truth value (no shortcut for one object):
// 1, 0, or -1 with the exception set. May run Python code.
int python_not_equal(PyObject* a, PyObject* b);
// The interpreter's `a == b` in the same way.
int python_equal(PyObject* a, PyObject* b);

// ---------------------------------------------------------------------------
// Dict walk with the dict-walk guard.
//
// Walks a dict with PyDict_Next in its own order and, before every step,
// checks that the dict has not changed under the walk (Python code run during
// the walk may change it). Keys and values come out borrowed: a caller that
// runs Python code while it uses them takes a Ref first.
class DictWalk {
 public:
  explicit DictWalk(PyObject* dict) noexcept : DictWalk(dict, PyDict_Size(dict)) {}
  // For a caller that has just read the size of `dict`.
  DictWalk(PyObject* dict, Py_ssize_t size) noexcept : dict_(dict), size_(size), expected_(size) {}
  // A walk that goes on from where another one, begun on a dict of `size`
  // entries, stood after delivering `delivered` entries (at `position`).
  DictWalk(PyObject* dict, Py_ssize_t size, Py_ssize_t position, Py_ssize_t delivered) noexcept
      : dict_(dict), size_(size), expected_(size - delivered), pos_(position) {}
  // 1: an entry in *key and *value; 0: the walk is over; -1: the dict changed
  // (the internal-error exception is set). A caller that knows no Python code
  // has run since the previous step may leave out the size test
  // (`test_size`), which would pass.
  int next(PyObject** key, PyObject** value, bool test_size = true) {
    if (test_size && PyDict_Size(dict_) != size_) {
      internal_error("dictionary changed size during iteration");
      return -1;
    }
    if (expected_ == -1) {
      internal_error("dictionary keys changed during iteration");
      return -1;
    }
    if (!PyDict_Next(dict_, &pos_, key, value)) return 0;
    --expected_;
    return 1;
  }
  // The same, each entry with a strong reference to its key and its value:
  // for walks that call code which may run Python, and so change the dict,
  // while they use an entry. The previous entry is let go first, so that the
  // step's test sees whatever letting it go did.
  int next_held(Ref& key, Ref& value, bool test_size = true) {
    key.reset();
    value.reset();
    PyObject* k;  // borrowed
    PyObject* v;  // borrowed
    int step = next(&k, &v, test_size);
    if (step == 1) {
      key = Ref::borrow(k);
      value = Ref::borrow(v);
    }
    return step;
  }
  // Where the walk stands, as PyDict_Next counts: a walk of its own resumes
  // from here.
  Py_ssize_t position() const noexcept { return pos_; }

 private:
  PyObject* dict_;  // borrowed
  Py_ssize_t size_;
  Py_ssize_t expected_;
  Py_ssize_t pos_ = 0;
};

// The UTF-8 text of the str `s`, held by the str itself. False, with nothing
// raised, when it has none (a lone surrogate, or `s` is no str).
inline bool utf8_text(PyObject* s, std::string_view& text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return false;
  }
  text = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// ---------------------------------------------------------------------------
// Exact-type tests: pointer comparisons with the built-in type objects.

inline bool is_dict(PyObject* o) noexcept { return Py_TYPE(o) == &PyDict_Type; }
inline bool is_list(PyObject* o) noexcept { return Py_TYPE(o) == &PyList_Type; }
inline bool is_str(PyObject* o) noexcept { return Py_TYPE(o) == &PyUnicode_Type; }
inline bool is_int(PyObject* o) noexcept { return Py_TYPE(o) == &PyLong_Type; }
inline bool is_float(PyObject* o) noexcept { return Py_TYPE(o) == &PyFloat_Type; }
inline bool is_bool(PyObject* o) noexcept { return Py_TYPE(o) == &PyBool_Type; }
// An exact dict or an exact list: the containers the native code walks.
inline bool is_dict_or_list(PyObject* o) noexcept { return is_dict(o) || is_list(o); }
// None, or an exact bool, float, str or int: the immutable JSON scalars.
inline bool is_scalar(PyObject* o) noexcept {
  PyTypeObject* t = Py_TYPE(o);
  return o == Py_None || t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type ||
         t == &PyBool_Type;
}

}  // namespace brevander
