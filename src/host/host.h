// Host-object helpers shared by every subsystem: the objects kept for each
// interpreter (the interned names among them), the internal-error exception,
// calls back into Python, and the guarded dict walk.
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

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/ref.h"

namespace brevander {

// ---------------------------------------------------------------------------
// What the module keeps between calls, one set per interpreter.
//
// Every Python object the module keeps from one call to the next (the
// interned names, the internal-error type, the operation templates of diff,
// the str keys of apply) belongs to the interpreter that made it: its memory
// may come from that interpreter's own allocator, and a str interned there
// may be in that interpreter's own table of interned strings (as in the
// subinterpreters of CPython 3.12.1 and 3.13.0), which is emptied as that
// interpreter ends, whatever the reference counts.
// So no such object is shared between interpreters: each one that runs the
// module has a `Kept` of its own, made on first use, kept in the
// interpreter's own dict (`PyInterpreterState_GetDict`) and released when
// that dict is cleared, as the interpreter ends.
//
// A call of a module function finds its interpreter's set once, as it
// begins (`KeptScope`, in `call_entry`), and leaves it in a variable of its
// thread, so that every later use in the call is one load. A call that runs
// Python code which enters the module again, perhaps in another interpreter,
// finds that one's set, and the outer call's comes back as the inner call
// returns. Outside calls (the execution step of a module), a use asks for
// the running interpreter. The interpreter and the set found last are
// remembered, read and written only under the interpreter lock, which every
// interpreter that imports the module shares: the modules declare
// (`Py_mod_multiple_interpreters`) that they support the subinterpreters that
// share the lock, and those with a lock of their own refuse them.

// The interned names, as indexes into `Kept::names`.
enum class Name : std::uint8_t {
  Op,
  Path,
  From,
  Value,
  Add,
  Remove,
  Replace,
  Move,
  Copy,
  Test,
  Append,
  Deepcopy,
  Apply,
  Rollback,
  DunderBool,
  DunderModule,
  DunderAll,
  DunderName,
  AddNote,
  Count
};

// A str and its UTF-8 text, held by the str itself.
struct KeptKey {
  PyObject* key;  // owned, or null
  std::string_view text;
};

// The objects one interpreter keeps, and the interpreter.
struct Kept {
  PyInterpreterState* interpreter;  // borrowed: the interpreter the set belongs to
  std::int64_t interpreter_id;
  static constexpr std::size_t kNames = static_cast<std::size_t>(Name::Count);
  static constexpr std::size_t kShapes = 16;  // the four verbs diff writes, four shapes each
  static constexpr std::size_t kKeys = 1024;
  PyObject* names[kNames];    // owned interned strings, by `Name`
  PyObject* internal_error;   // owned: the internal-error exception type
  PyObject* shapes[kShapes];  // owned or null: diff's operation templates (diff.cpp)
  KeptKey keys[kKeys];        // apply's str keys by token text (slot.cpp)
};

namespace detail {
// The set of the call that runs on this thread, or null outside calls; of
// the initial-exec model: a load at a fixed offset from the thread pointer.
extern __thread Kept* call_kept __attribute__((tls_model("initial-exec")));
// The set of the running interpreter, found in its dict or made there; null
// with the exception set.
Kept* running_kept();
}  // namespace detail

// The objects kept for the running interpreter; null with the exception set
// (MemoryError when they cannot be made).
inline Kept* kept() {
  Kept* in_call = detail::call_kept;
  return in_call != nullptr ? in_call : detail::running_kept();
}

// For its life, the set of the running interpreter is the one of this
// thread's call; the set that was before comes back at its end.
class KeptScope {
 public:
  KeptScope() noexcept : outer_(detail::call_kept) { detail::call_kept = detail::running_kept(); }
  ~KeptScope() { detail::call_kept = outer_; }
  KeptScope(const KeptScope&) = delete;
  KeptScope& operator=(const KeptScope&) = delete;
  // False, with the exception set, when the set could not be had.
  bool found() const noexcept { return detail::call_kept != nullptr; }

 private:
  Kept* outer_;
};

// The interned str of `name` in the running interpreter: borrowed, valid
// while the interpreter lives, or null with the exception set.
inline PyObject* kept_name(Name name) {
  Kept* k = kept();
  return k != nullptr ? k->names[static_cast<std::size_t>(name)] : nullptr;
}

// Interned strings for every key and method name the module hands to Python.
namespace names {
inline PyObject* op() { return kept_name(Name::Op); }
inline PyObject* path() { return kept_name(Name::Path); }
inline PyObject* from() { return kept_name(Name::From); }
inline PyObject* value() { return kept_name(Name::Value); }
inline PyObject* add() { return kept_name(Name::Add); }
inline PyObject* remove() { return kept_name(Name::Remove); }
inline PyObject* replace() { return kept_name(Name::Replace); }
inline PyObject* move() { return kept_name(Name::Move); }
inline PyObject* copy() { return kept_name(Name::Copy); }
inline PyObject* test() { return kept_name(Name::Test); }
inline PyObject* append() { return kept_name(Name::Append); }
inline PyObject* deepcopy() { return kept_name(Name::Deepcopy); }
inline PyObject* apply() { return kept_name(Name::Apply); }
inline PyObject* rollback() { return kept_name(Name::Rollback); }
inline PyObject* dunder_bool() { return kept_name(Name::DunderBool); }
inline PyObject* dunder_module() { return kept_name(Name::DunderModule); }
inline PyObject* dunder_all() { return kept_name(Name::DunderAll); }
inline PyObject* dunder_name() { return kept_name(Name::DunderName); }
inline PyObject* add_note() { return kept_name(Name::AddNote); }
}  // namespace names

// ---------------------------------------------------------------------------
// Errors.

// The internal-error exception type (derived from BaseException) of the
// running interpreter; borrowed, or null with the exception set.
inline PyObject* internal_error_type() {
  Kept* k = kept();
  return k != nullptr ? k->internal_error : nullptr;
}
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
  return Ref::steal(PyObject_Vectorcall(callable, argv + 1,
                                        sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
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
