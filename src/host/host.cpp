// Host-object helpers: the process-wide constants, the internal error, calls back into Python.
#include "host/host.h"

#include <new>

namespace brevander {

namespace {

PyObject* make_internal_error(const char* name) {
  return PyErr_NewExceptionWithDoc(
      name,
      "An internal failure of brevander's native core (a container changed while it "
      "was walked, an index out of range, a constructor that returned nothing).",
      PyExc_BaseException, nullptr);
}

// The texts of the interned names, in the order of `Name`.
constexpr const char* kNameTexts[Kept::kNames] = {
    "op",       "path",       "from",    "value",    "add",      "remove", "replace",
    "move",     "copy",       "test",    "append",   "deepcopy", "apply",  "rollback",
    "__bool__", "__module__", "__all__", "__name__", "add_note",
};

constexpr const char* kCapsuleName = "brevander.Kept";

// The interpreter whose set was found last, and that set; both null when
// that set has been released.
PyInterpreterState* last_interpreter = nullptr;  // borrowed
Kept* last_kept = nullptr;                       // owned by its interpreter's dict

// The interpreter whose set was released last. Its dict is cleared as it
// ends, but code it still runs afterwards may make it a new dict and a new
// set, which nothing releases: that set is never remembered, so that no
// interpreter made later at the same address could find it. An interpreter
// id is never given twice in a process (but for a main interpreter made
// again after finalisation, which then takes the slower road: a lookup in
// its dict at the start of every call).
PyInterpreterState* dropped_interpreter = nullptr;  // borrowed, possibly gone
std::int64_t dropped_id = -1;

void release_kept(Kept* kept) noexcept {
  for (PyObject* name : kept->names) Ref::steal(name).reset();
  Ref::steal(kept->internal_error).reset();
  for (PyObject* shape : kept->shapes) Ref::steal(shape).reset();
  for (KeptKey& key : kept->keys) Ref::steal(key.key).reset();
  delete kept;
}

// The destructor of the capsule that holds an interpreter's set: runs as
// that interpreter's dict is cleared, with that interpreter running.
void drop_kept(PyObject* capsule) noexcept {
  auto* kept = static_cast<Kept*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (kept == nullptr) {
    PyErr_Clear();
    return;
  }
  if (kept == last_kept) {
    last_interpreter = nullptr;
    last_kept = nullptr;
  }
  dropped_interpreter = kept->interpreter;
  dropped_id = kept->interpreter_id;
  release_kept(kept);
}

// A new set for the running interpreter, every object made; null with the
// exception set. Nothing here raises the internal error, which needs a set.
Kept* make_kept(PyInterpreterState* interpreter, std::int64_t id) {
  auto* kept = new (std::nothrow) Kept{};
  if (kept == nullptr) return (PyErr_NoMemory(), nullptr);
  kept->interpreter = interpreter;
  kept->interpreter_id = id;
  bool complete = true;
  for (std::size_t i = 0; i < Kept::kNames && complete; ++i) {
    kept->names[i] = PyUnicode_InternFromString(kNameTexts[i]);
    complete = kept->names[i] != nullptr;
  }
  if (complete) {
    kept->internal_error = make_internal_error("brevander._core.InternalError");
    complete = kept->internal_error != nullptr;
  }
  if (complete) return kept;
  release_kept(kept);
  return nullptr;
}

// The key of this copy of the engine's set in an interpreter's dict: each
// extension module links a copy of its own, with sets of its own.
Ref kept_key() {
  return Ref::steal(PyUnicode_FromFormat("brevander.kept.%p", static_cast<void*>(&last_kept)));
}

// The set stored in `dict` under `key`, or a new one stored there; null with
// the exception set.
Kept* find_or_store(PyObject* dict, PyObject* key, PyInterpreterState* interpreter,
                    std::int64_t id) {
  PyObject* found = PyDict_GetItemWithError(dict, key);  // borrowed
  if (found != nullptr) return static_cast<Kept*>(PyCapsule_GetPointer(found, kCapsuleName));
  if (PyErr_Occurred() != nullptr) return nullptr;
  Kept* kept = make_kept(interpreter, id);
  if (kept == nullptr) return nullptr;
  Ref capsule = Ref::steal(PyCapsule_New(kept, kCapsuleName, &drop_kept));
  if (!capsule) {
    release_kept(kept);
    return nullptr;
  }
  if (PyDict_SetItem(dict, key, capsule.get()) < 0) {
    // Released here, not as a set whose interpreter has ended.
    PyCapsule_SetDestructor(capsule.get(), nullptr);
    release_kept(kept);
    return nullptr;
  }
  return kept;
}

}  // namespace

namespace detail {

__thread Kept* call_kept = nullptr;

Kept* running_kept() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();  // borrowed
  if (interpreter == last_interpreter) return last_kept;
  PyObject* dict = PyInterpreterState_GetDict(interpreter);  // borrowed
  if (dict == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "brevander: the interpreter has no dict of its own");
    return nullptr;
  }
  std::int64_t id = PyInterpreterState_GetID(interpreter);
  if (id < 0) return nullptr;
  Ref key = kept_key();
  if (!key) return nullptr;
  Kept* kept = find_or_store(dict, key.get(), interpreter, id);
  if (kept == nullptr) return nullptr;
  if (interpreter != dropped_interpreter || id != dropped_id) {
    last_interpreter = interpreter;
    last_kept = kept;
  }
  return kept;
}

}  // namespace detail

std::nullptr_t internal_error(const char* message) {
  PyObject* type = internal_error_type();
  if (type != nullptr) PyErr_SetString(type, message);
  return nullptr;
}

std::nullptr_t null_object() {
  PyObject* pending = PyErr_Occurred();  // borrowed
  if (pending != nullptr && PyErr_GivenExceptionMatches(pending, PyExc_MemoryError)) {
    return nullptr;
  }
  if (pending != nullptr) PyErr_WriteUnraisable(nullptr);
  return internal_error("PyObject pointer is null");
}

std::nullptr_t cast_error(PyObject* obj, const char* target) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
    return nullptr;
  }
  Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (!qualname) return nullptr;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(), target);
  return nullptr;
}

Ref take_exception() {
  Ref exc = Ref::steal(PyErr_GetRaisedException());
  if (exc) return exc;
  PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  return Ref::steal(PyErr_GetRaisedException());
}

Ref call_method1(PyObject* receiver, PyObject* name, PyObject* arg) {
  PyObject* argv[2] = {receiver, arg};
  return Ref::steal(
      PyObject_VectorcallMethod(name, argv, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

namespace {
int compare(PyObject* a, PyObject* b, int op) {
  Ref result = Ref::steal(PyObject_RichCompare(a, b, op));
  if (!result) return -1;
  return PyObject_IsTrue(result.get());
}
}  // namespace

int python_not_equal(PyObject* a, PyObject* b) { return compare(a, b, Py_NE); }
int python_equal(PyObject* a, PyObject* b) { return compare(a, b, Py_EQ); }

}  // namespace brevander
