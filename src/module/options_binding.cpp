// The module `brevander._options`: the native half of the diff options,
// built from the same engine as `_core`.
#include <Python.h>

#include "diff/diff.h"
#include "module/call.h"
#include "module/host.h"
#include "module/ref.h"

namespace brevander {
namespace {

constexpr const char* kUnexpected = "unexpected C++ exception in brevander._options";

PyObject* compact_diff_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                            PyObject* kwnames) {
  static const char* const params[] = {"src", "dst"};
  return call_entry(kUnexpected, [&] {
    PyObject* a[2];
    // Leaves before `diff` could read the unfilled `a`; the empty Ref reports the exception
    // already set.
    if (!extract("compact_diff", params, 2, args, nargsf, kwnames, a)) return Ref();
    return diff(a[0], a[1], true);
  });
}

// CPython rejects METH_STATIC in a module definition's own method table, so the records go through
// `exec_functions` instead.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// Static storage is needed here: a function object made from a record keeps a pointer to it, not a
// copy.
PyMethodDef function_records[] = {
    {"compact_diff", as_cfunction(&compact_diff_call), kFlags,
     "compact_diff(src, dst)\n--\n\nOperations turning `src` into `dst` with lists aligned by "
     "the least number of\ninsertions, deletions and substitutions of items (the compact "
     "diff), in the\nformat of `_core.diff`; `None` where the native walk declines the "
     "documents."},
};

// Runs for each module object created from the definition; the callback has nothing to add and
// returns 0.
int exec_module(PyObject* module) {
  return exec_functions(module, function_records, kUnexpected, [] { return 0; });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = module_definition_of(
    "_options", "The native half of the diff options of brevander: the compact diff.", module_slots);

}  // namespace
}  // namespace brevander

// Multi-phase initialisation: only the definition is returned here, and the import machinery then
// creates the module and runs `exec_module`.
PyMODINIT_FUNC PyInit__options(void) { return PyModuleDef_Init(&brevander::module_definition); }
