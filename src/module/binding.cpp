// The module `brevander._core`: its definition, its execution step, and the
// binding of the four functions (the conversion of `in_place`; argument
// extraction and the guard are shared with `_options`, call.h).
#include <Python.h>

#include "apply/apply.h"
#include "copy/copy.h"
#include "diff/diff.h"
#include "host/call.h"
#include "host/host.h"
#include "host/ref.h"
#include "validate/validate.h"

namespace brevander {
namespace {

// The package version from pyproject.toml, defined by the build (CMakeLists.txt).
constexpr const char* kVersion = BREVANDER_VERSION;
// Handed to `call_entry` and `exec_functions` alike, since a C++ exception must not unwind into
// the interpreter's C frames.
constexpr const char* kUnexpected = "unexpected C++ exception in brevander._core";

// ---------------------------------------------------------------------------
// Conversion of `in_place`.

// True when `type` is numpy's boolean scalar type; lookup errors count as no.
bool is_numpy_bool_type(PyTypeObject* type) {
  PyObject* as_object = reinterpret_cast<PyObject*>(type);
  PyObject* module_name = names::dunder_module();
  if (module_name == nullptr) return (PyErr_Clear(), false);
  Ref module = Ref::steal(PyObject_GetAttr(as_object, module_name));
  // A class may set `__module__` to anything, and the ASCII comparison below needs a str.
  if (!module || !PyUnicode_Check(module.get())) return (PyErr_Clear(), false);
  if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
  Ref name = Ref::steal(PyType_GetName(type));
  if (!name) return (PyErr_Clear(), false);
  // The scalar type is called `bool_` or `bool` depending on the numpy release.
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

// Calls `type(obj).__bool__` bound to `obj`; 1, 0 or -1 with the exception set.
int numpy_bool_value(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  PyObject* bool_name = names::dunder_bool();
  if (bool_name == nullptr) return -1;
  // Looked up on the type, as Python does for special methods, so a `__bool__` stored on the
  // instance has no effect. What comes back is not yet bound to `obj`.
  Ref method = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), bool_name));
  if (!method) {
    // Only a missing attribute becomes the TypeError below; whatever else the lookup raised goes
    // to the caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "object of type '%S' does not define a '__bool__' conversion",
                 reinterpret_cast<PyObject*>(type));
    return -1;
  }
  // Binding by hand: a plain function or slot wrapper has `tp_descr_get`, which yields a method
  // carrying `obj`. Without this step the call below, which passes no arguments, would lack its
  // self. A callable without the slot is called as it is.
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
  // True and False are singletons, so identity gives the value.
  return result.get() == Py_True;
}

// Attaches `note` to the pending exception; a failure to attach is discarded.
void add_note_to_pending(const char* note) {
  // The exception is taken out of the pending state first, because the calls below may run Python
  // code and must not start with one set.
  Ref exc = take_exception();
  Ref text = made(PyUnicode_FromString(note));
  PyObject* method = names::add_note();
  if (text && method != nullptr) {
    Ref ignored = call_method1(exc.get(), method, text.get());
  }
  // Has to come before the restore: it drops an error from building or attaching the note, and
  // after the restore it would drop the original exception instead.
  PyErr_Clear();
  restore_exception(std::move(exc));
}

// 1 or 0, or -1 with the exception set (carrying the note on `in_place`).
int convert_in_place(PyObject* obj) {
  if (is_bool(obj)) return obj == Py_True;
  // Truthiness is not consulted: an int such as 1, or None, takes the `cast_error` branch and
  // yields -1. Only numpy's boolean scalar gets its `__bool__` called.
  int value =
      is_numpy_bool_type(Py_TYPE(obj)) ? numpy_bool_value(obj) : (cast_error(obj, "bool"), -1);
  if (value < 0) add_note_to_pending("while processing 'in_place'");
  return value;
}

// ---------------------------------------------------------------------------
// Call entries.

PyObject* diff_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  // The order matters: `params[i]` names the argument that lands in `a[i]`.
  static const char* const params[] = {"src", "dst"};
  return call_entry(kUnexpected, [&] {
    PyObject* a[2];
    if (!extract("diff", params, 2, args, nargsf, kwnames, a)) return Ref();
    return diff(a[0], a[1]);
  });
}

PyObject* apply_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"patch", "obj", "in_place", "get_operation", "add_stage"};
  return call_entry(kUnexpected, [&] {
    PyObject* a[5];
    if (!extract("apply", params, 5, args, nargsf, kwnames, a)) return Ref();
    // Converted before `apply` starts, so a refused flag leaves the document untouched. The -1
    // needs its own check, as `in_place == 1` would read it as false.
    int in_place = convert_in_place(a[2]);
    if (in_place < 0) return Ref();
    return apply(a[0], a[1], in_place == 1, a[3], a[4]);
  });
}

PyObject* validate_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"patch", "check"};
  return call_entry(kUnexpected, [&] {
    PyObject* a[2];
    // An empty `Ref` stands for failure, with the exception already set.
    if (!extract("validate", params, 2, args, nargsf, kwnames, a)) return Ref();
    return validate(a[0], a[1]);
  });
}

PyObject* deepcopy_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"x"};
  return call_entry(kUnexpected, [&] {
    PyObject* a[1];
    if (!extract("deepcopy", params, 1, args, nargsf, kwnames, a)) return Ref();
    return deepcopy(a[0]);
  });
}

// ---------------------------------------------------------------------------
// Module definition and execution step.

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// The part of each docstring before `--` is the signature, which CPython splits off as
// `__text_signature__`; it has to start with the function's name and keep the blank line after the
// dashes. `PyModule_AddFunctions` refuses METH_STATIC, so these records go through
// `exec_functions` instead.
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

// Runs once for each module object created, not once per process. A result of -1 makes the import
// fail with the pending exception.
int exec_module(PyObject* module) {
  return exec_functions(module, function_records, kUnexpected, [module] {
    Ref version_name = made(PyUnicode_FromString("__version__"));
    Ref version = made(PyUnicode_FromString(kVersion));
    if (!version_name || !version) return -1;
    return add_pair(module, version_name.get(), version.get());
  });
}

// The interpreter reads the slots up to the entry with id 0, so new ones go before it.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    interpreters_slot(),
    {0, nullptr},
};

// Needs static storage, because modules keep a pointer to their definition.
PyModuleDef module_definition = module_definition_of("_core", "", module_slots);

}  // namespace
}  // namespace brevander

// Multi-phase initialisation: this returns only the definition, and the interpreter then creates
// the module and runs `exec_module` on it. The import system finds the function by name, so the
// suffix must match the last part of `brevander._core`.
PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(&brevander::module_definition); }
