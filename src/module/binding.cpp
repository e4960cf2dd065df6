// The module definition, its execution step, and the binding of the four
// functions: argument extraction, the conversion of `in_place`, and the
// translation of each call's outcome.
#include <Python.h>

#include <new>
#include <string>
#include <string_view>

#include "apply/apply.h"
#include "copy/copy.h"
#include "diff/diff.h"
#include "module/host.h"
#include "module/ref.h"
#include "validate/validate.h"

namespace brevander {
namespace {

// The package version from pyproject.toml, defined by the build (CMakeLists.txt).
constexpr const char* kVersion = BREVANDER_VERSION;

// ---------------------------------------------------------------------------
// Argument extraction.

// Fills `out[0..count)` with borrowed arguments by the parameter list `params`,
// raising CPython's TypeErrors for every mismatch. Returns false on error.
bool extract(const char* fname, const char* const* params, Py_ssize_t count,
             PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, PyObject** out) {
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  for (Py_ssize_t i = 0; i < count; ++i) out[i] = nullptr;
  if (nargs > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd %s given", fname,
                 count, nargs, nargs == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

  Py_ssize_t nkw = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* name = PyTuple_GetItem(kwnames, k);  // borrowed
    if (name == nullptr) return false;
    std::string_view text;
    Py_ssize_t param = -1;
    if (utf8_text(name, text)) {
      for (Py_ssize_t i = 0; i < count; ++i) {
        if (text == params[i]) {
          param = i;
          break;
        }
      }
    }
    if (param < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", fname, name);
      return false;
    }
    if (out[param] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                   params[param]);
      return false;
    }
    out[param] = args[nargs + k];
  }

  std::string missing;
  Py_ssize_t nmissing = 0;
  for (Py_ssize_t i = 0; i < count; ++i) nmissing += out[i] == nullptr;
  if (nmissing == 0) return true;
  Py_ssize_t seen = 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (out[i] != nullptr) continue;
    ++seen;
    if (seen > 1) {
      if (nmissing > 2) missing += ",";
      missing += seen == nmissing ? " and " : " ";
    }
    missing += "'";
    missing += params[i];
    missing += "'";
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zd required positional %s: %s", fname, nmissing,
               nmissing == 1 ? "argument" : "arguments", missing.c_str());
  return false;
}

// ---------------------------------------------------------------------------
// Conversion of `in_place`.

// True when `type` is numpy's boolean scalar type; lookup errors count as no.
bool is_numpy_bool_type(PyTypeObject* type) {
  PyObject* as_object = reinterpret_cast<PyObject*>(type);
  PyObject* module_name = names::dunder_module();
  if (module_name == nullptr) return (PyErr_Clear(), false);
  Ref module = Ref::steal(PyObject_GetAttr(as_object, module_name));
  if (!module || !PyUnicode_Check(module.get())) return (PyErr_Clear(), false);
  if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
  Ref name = Ref::steal(PyType_GetName(type));
  if (!name) return (PyErr_Clear(), false);
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

// Calls `type(obj).__bool__` bound to `obj`; 1, 0 or -1 with the exception set.
int numpy_bool_value(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  PyObject* bool_name = names::dunder_bool();
  if (bool_name == nullptr) return -1;
  Ref method = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), bool_name));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "object of type '%S' does not define a '__bool__' conversion",
                 reinterpret_cast<PyObject*>(type));
    return -1;
  }
  auto descr_get =
      reinterpret_cast<descrgetfunc>(PyType_GetSlot(Py_TYPE(method.get()), Py_tp_descr_get));
  if (descr_get != nullptr) {
    method = Ref::steal(descr_get(method.get(), obj, reinterpret_cast<PyObject*>(type)));
    if (!method) return -1;
  }
  Ref result = Ref::steal(PyObject_CallNoArgs(method.get()));
  if (!result) return -1;
  if (!is_bool(result.get())) {
    cast_error(result.get(), "bool");
    return -1;
  }
  return result.get() == Py_True;
}

// Attaches `note` to the pending exception; a failure to attach is discarded.
void add_note_to_pending(const char* note) {
  Ref exc = take_exception();
  Ref text = made(PyUnicode_FromString(note));
  PyObject* method = names::add_note();
  if (text && method != nullptr) {
    Ref ignored = call_method1(exc.get(), method, text.get());
  }
  PyErr_Clear();
  restore_exception(std::move(exc));
}

// 1 or 0, or -1 with the exception set (carrying the note on `in_place`).
int convert_in_place(PyObject* obj) {
  if (is_bool(obj)) return obj == Py_True;
  int value = is_numpy_bool_type(Py_TYPE(obj)) ? numpy_bool_value(obj)
                                               : (cast_error(obj, "bool"), -1);
  if (value < 0) add_note_to_pending("while processing 'in_place'");
  return value;
}

// ---------------------------------------------------------------------------
// Call entries.

// Runs `body` and turns any C++ exception into a Python one, so that none
// ever crosses into the interpreter; `failed` is what the caller returns
// then. The one place where C++ exceptions end.
template <typename R, typename F>
R guarded(R failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    internal_error("unexpected C++ exception in brevander._core");
  }
  return failed;
}

// Runs a call (argument extraction included: building a message allocates)
// under `guarded`; its result, or null with the exception set.
template <typename F>
PyObject* call_entry(F&& body) noexcept {
  return guarded<PyObject*>(nullptr, [&] {
    Ref result = body();
    if (!result && PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return result.release();
  });
}

PyObject* diff_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"src", "dst"};
  return call_entry([&] {
    PyObject* a[2];
    if (!extract("diff", params, 2, args, nargsf, kwnames, a)) return Ref();
    return diff(a[0], a[1]);
  });
}

PyObject* apply_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"patch", "obj", "in_place", "get_operation", "add_stage"};
  return call_entry([&] {
    PyObject* a[5];
    if (!extract("apply", params, 5, args, nargsf, kwnames, a)) return Ref();
    int in_place = convert_in_place(a[2]);
    if (in_place < 0) return Ref();
    return apply(a[0], a[1], in_place == 1, a[3], a[4]);
  });
}

PyObject* validate_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"patch", "check"};
  return call_entry([&] {
    PyObject* a[2];
    if (!extract("validate", params, 2, args, nargsf, kwnames, a)) return Ref();
    return validate(a[0], a[1]);
  });
}

PyObject* deepcopy_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"x"};
  return call_entry([&] {
    PyObject* a[1];
    if (!extract("deepcopy", params, 1, args, nargsf, kwnames, a)) return Ref();
    return deepcopy(a[0]);
  });
}

// ---------------------------------------------------------------------------
// Module definition and execution step.

template <typename F>
PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

PyMethodDef function_records[] = {
    {"diff", as_cfunction(&diff_call), kFlags,
     "diff(src, dst)\n--\n\nOperations turning `src` into `dst`, as "
     "`jsonpatch.make_patch(src, dst).patch`\nwould produce them; `None` when the reference "
     "implementation must be used."},
    {"apply", as_cfunction(&apply_call), kFlags,
     "apply(patch, obj, in_place, get_operation, add_stage)\n--\n\n`JsonPatch.apply` for the "
     "default operation classes and pointer class."},
    {"validate", as_cfunction(&validate_call), kFlags,
     "validate(patch, check)\n--\n\nCheck every operation like `JsonPatch.__init__`; unusual "
     "ones go to `check(op)`."},
    {"deepcopy", as_cfunction(&deepcopy_call), kFlags, "deepcopy(x)\n--\n\n"},
};

// Appends `name` to the module's __all__ (creating it when missing) and sets
// the attribute. 0 or -1.
int add_pair(PyObject* module, PyObject* name, PyObject* value) {
  PyObject* all_name = names::dunder_all();
  if (all_name == nullptr) return -1;
  Ref all = Ref::steal(PyObject_GetAttr(module, all_name));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = made(PyList_New(0));
    if (!all || PyObject_SetAttr(module, all_name, all.get()) < 0) return -1;
  }
  if (!PyList_Check(all.get())) return (cast_error(all.get(), "list"), -1);
  if (PyList_Append(all.get(), name) < 0) {
    PyErr_Clear();
    return (internal_error("could not append __name__ to __all__"), -1);
  }
  return PyObject_SetAttr(module, name, value);
}

int exec_module(PyObject* module) {
  return guarded(-1, [&] {
    for (PyMethodDef& record : function_records) {
      Ref module_name = Ref::steal(PyModule_GetNameObject(module));
      if (!module_name) return -1;
      Ref function = made(PyCMethod_New(&record, module, module_name.get(), nullptr));
      if (!function) return -1;
      PyObject* name_key = names::dunder_name();
      if (name_key == nullptr) return -1;
      Ref name = Ref::steal(PyObject_GetAttr(function.get(), name_key));
      if (!name) return -1;
      if (!PyUnicode_Check(name.get())) return (cast_error(name.get(), "str"), -1);
      if (add_pair(module, name.get(), function.get()) < 0) return -1;
    }
    Ref version_name = made(PyUnicode_FromString("__version__"));
    Ref version = made(PyUnicode_FromString(kVersion));
    if (!version_name || !version) return -1;
    return add_pair(module, version_name.get(), version.get());
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace brevander

PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(&brevander::module_definition); }
