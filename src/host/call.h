// What the bindings of both extension modules share: argument extraction
// with CPython's messages, the one place where C++ exceptions end
// (`guarded`), and the execution step and definition of a module.
#pragma once

#include <Python.h>

#include <cstddef>
#include <new>

#include "host/host.h"
#include "host/ref.h"

namespace brevander {

// Fills `out[0..count)` with borrowed arguments by the parameter list `params`,
// raising CPython's TypeErrors for every mismatch. The first `required`
// parameters must be given (all of them when it is negative); the others are
// left null when they are not. Returns false on error.
bool extract(const char* fname, const char* const* params, Py_ssize_t count, PyObject* const* args,
             Py_ssize_t nargsf, PyObject* kwnames, PyObject** out, Py_ssize_t required = -1);

// Runs `body` and turns any C++ exception into a Python one, so that none
// ever crosses into the interpreter; `failed` is what the caller returns
// then, and `unexpected` the message of the internal error that stands for
// an exception other than std::bad_alloc (it names the module). The one
// place where C++ exceptions end.
template <typename R, typename F>
R guarded(const char* unexpected, R failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    internal_error(unexpected);
  }
  return failed;
}

// Runs a call (argument extraction included: building a message allocates)
// under `guarded`, in the scope of its interpreter's kept objects
// (`KeptScope`); its result, or null with the exception set.
template <typename F>
PyObject* call_entry(const char* unexpected, F&& body) noexcept {
  KeptScope kept;
  if (!kept.found()) return nullptr;
  return guarded<PyObject*>(unexpected, nullptr, [&] {
    Ref result = body();
    if (!result && PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return result.release();
  });
}

template <typename F>
PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// Appends `name` to the module's __all__ (creating it when missing) and sets
// the attribute. 0 or -1.
int add_pair(PyObject* module, PyObject* name, PyObject* value);

// Makes the function of `record`, bound to `module`, and adds it under its
// own name with `add_pair`. 0 or -1.
int add_function(PyObject* module, PyMethodDef& record);

// The execution step of a module: adds the functions of `records`, then runs
// `more` (which adds the rest, 0 or -1), under `guarded`. 0 or -1.
template <std::size_t N, typename F>
int exec_functions(PyObject* module, PyMethodDef (&records)[N], const char* unexpected,
                   F&& more) noexcept {
  return guarded(unexpected, -1, [&] {
    for (PyMethodDef& record : records) {
      if (add_function(module, record) < 0) return -1;
    }
    return more();
  });
}

// The slot of both modules about interpreters: a module runs in every
// interpreter that shares the interpreter lock of the main one, as the
// objects it keeps between calls are kept per interpreter (host.h), and an
// interpreter with a lock of its own refuses it with ImportError.
inline PyModuleDef_Slot interpreters_slot() {
  return {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED};
}

// The definition of a module with multi-phase initialisation by `slots`.
inline PyModuleDef module_definition_of(const char* name, const char* doc,
                                        PyModuleDef_Slot* slots) {
  return {PyModuleDef_HEAD_INIT, name, doc, 0, nullptr, slots, nullptr, nullptr, nullptr};
}

}  // namespace brevander
