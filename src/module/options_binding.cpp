// The module `brevander._options`: the native functions beyond those of `_core`
// (the positional diff of the keys a patch can name, the compact diff, the
// diff by matched runs, and the apply of jsonpatch 1.35 and later), built
// from the same engine as `_core`.
#include <Python.h>

#include <vector>

#include "apply/apply.h"
#include "copy/copy.h"
#include "diff/diff.h"
#include "diff/runs.h"
#include "host/call.h"
#include "host/host.h"
#include "host/ref.h"

namespace brevander {
namespace {

constexpr const char* kUnexpected = "unexpected C++ exception in brevander._options";

// The diffs of the positional walk that take only the keys a patch can
// name: `_core.diff` (`compact` false) or the compact diff.
Ref str_keyed_diff(const char* name, bool compact, PyObject* const* args, Py_ssize_t nargsf,
                   PyObject* kwnames) {
  static const char* const params[] = {"src", "dst"};
  PyObject* a[2];
  if (!extract(name, params, 2, args, nargsf, kwnames, a)) return Ref();
  DiffWays ways;
  ways.compact = compact;
  ways.str_keys_only = true;
  return diff(a[0], a[1], ways);
}

PyObject* positional_diff_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                               PyObject* kwnames) {
  return call_entry(
      kUnexpected, [&] { return str_keyed_diff("positional_diff", false, args, nargsf, kwnames); });
}

PyObject* compact_diff_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                            PyObject* kwnames) {
  return call_entry(kUnexpected,
                    [&] { return str_keyed_diff("compact_diff", true, args, nargsf, kwnames); });
}

// The truth of an optional flag argument (absent: `fallback`): 1, 0 or -1.
int flag(PyObject* arg, bool fallback) { return arg == nullptr ? fallback : PyObject_IsTrue(arg); }

// The operations of `ops` with their values replaced by copies made with one
// memo, as a deep copy of the whole list copies them (values shared between
// operations stay shared), without copying the operation dicts themselves,
// which the diff made new. The operations that hold a value are held: the
// copy looks at the signals, and a handler may change the list `ops`. 1, or
// -1 with the exception set.
int copy_values(PyObject* ops) {
  Ref values = made(PyList_New(0));
  if (!values) return -1;
  std::vector<Ref> holders;
  const Py_ssize_t size = PyList_Size(ops);
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* op = PyList_GetItem(ops, i);                          // borrowed
    PyObject* value = PyDict_GetItemWithError(op, names::value());  // borrowed
    if (value == nullptr && PyErr_Occurred() != nullptr) return -1;
    if (value == nullptr) continue;
    if (PyList_Append(values.get(), value) < 0) return -1;
    holders.push_back(Ref::borrow(op));
  }
  if (holders.empty()) return 1;
  Ref copies = deepcopy(values.get());
  if (!copies) return -1;
  for (std::size_t k = 0; k < holders.size(); ++k) {
    PyObject* copy = PyList_GetItem(copies.get(), static_cast<Py_ssize_t>(k));  // borrowed
    if (copy == nullptr || PyDict_SetItem(holders[k].get(), names::value(), copy) < 0) return -1;
  }
  return 1;
}

PyObject* matched_diff_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                            PyObject* kwnames) {
  static const char* const params[] = {"src", "dst", "moves", "test_ops", "append", "copy"};
  return call_entry(kUnexpected, [&] {
    PyObject* a[6] = {};
    if (!extract("matched_diff", params, 6, args, nargsf, kwnames, a, 2)) return Ref();
    int moves = flag(a[2], true);
    int test_ops = flag(a[3], false);
    int append = flag(a[4], false);
    int copy = flag(a[5], false);
    if (moves < 0 || test_ops < 0 || append < 0 || copy < 0) return Ref();
    RunsOptions options;
    options.moves = moves == 1;
    options.test_ops = test_ops == 1;
    options.append = append == 1;
    Ref ops = diff_matched_runs(a[0], a[1], options);
    if (copy == 1 && ops && ops.get() != Py_None && copy_values(ops.get()) < 0) return Ref();
    return ops;
  });
}

// The bits of the `mode` argument of `apply`.
constexpr long kJsonTest = 1;
constexpr long kNanEqualsNan = 2;
constexpr long kMoveCheckFirst = 4;

// An exact bool: 1 or 0; -1 with TypeError otherwise.
int exact_bool(PyObject* obj) {
  if (!is_bool(obj)) return (cast_error(obj, "bool"), -1);
  return obj == Py_True;
}

PyObject* apply_call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  static const char* const params[] = {"patch", "obj",           "in_place",      "atomic",
                                       "mode",  "get_operation", "run_operation", "add_stage"};
  return call_entry(kUnexpected, [&] {
    PyObject* a[8];
    if (!extract("apply", params, 8, args, nargsf, kwnames, a)) return Ref();
    int in_place = exact_bool(a[2]);
    int atomic = in_place < 0 ? -1 : exact_bool(a[3]);
    if (atomic < 0) return Ref();
    if (!is_int(a[4])) return Ref::steal(cast_error(a[4], "int"));
    long bits = PyLong_AsLong(a[4]);
    if (bits == -1 && PyErr_Occurred() != nullptr) return Ref();
    ApplyMode mode;
    mode.json_test = (bits & kJsonTest) != 0;
    mode.nan_equals_nan = (bits & kNanEqualsNan) != 0;
    mode.move_check_first = (bits & kMoveCheckFirst) != 0;
    mode.atomic = atomic == 1;
    mode.journaled_calls = true;
    return apply(a[0], a[1], in_place == 1, a[5], a[7], mode, a[6]);
  });
}

// CPython rejects METH_STATIC in a module definition's own method table, so the records go through
// `exec_functions` instead.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

PyMethodDef function_records[] = {
    {"positional_diff", as_cfunction(&positional_diff_call), kFlags,
     "positional_diff(src, dst)\n--\n\n`_core.diff(src, dst)`, but `None` where a dict key "
     "that is not a str would\nenter a path: jsonpatch looks up every key of a path as a str, "
     "so such a patch\nwould not turn `src` into `dst`."},
    {"compact_diff", as_cfunction(&compact_diff_call), kFlags,
     "compact_diff(src, dst)\n--\n\nOperations turning `src` into `dst` with lists aligned by "
     "the least number of\ninsertions, deletions and substitutions of items (the compact "
     "diff), in the\nformat of `_core.diff`; `None` where the native walk declines the "
     "documents,\nand where a dict key that is not a str would enter a path."},
    {"matched_diff", as_cfunction(&matched_diff_call), kFlags,
     "matched_diff(src, dst, moves=True, test_ops=False, append=False, copy=False)\n--\n\nThe "
     "operations "
     "of jsonpatch 1.35 and later turning `src` into `dst`: lists\naligned by matched runs of "
     "alike items, moves of alike values unless\n`moves` is false, a test before each remove "
     "and replace with `test_ops`,\nand an append for a grown str of a dict member with "
     "`append`. The values are\nthe documents' own objects, or with `copy` deep copies made with "
     "one memo,\nas a deep copy of the whole list makes them. `None` where the documents are "
     "not\nplain JSON."},
    {"apply", as_cfunction(&apply_call), kFlags,
     "apply(patch, obj, in_place, atomic, mode, get_operation, run_operation, add_stage)\n--\n\n"
     "`JsonPatch.apply` of jsonpatch 1.35 and later for the default operation classes and\n"
     "pointer class. `mode` holds the bits 1 (test compares as JSON), 2 (NaN matches NaN)\n"
     "and 4 (a move into its own child is refused first). `run_operation(op, doc)` and\n"
     "`add_stage(doc, op, value)` answer (document, undo), the undo object's `rollback()`\n"
     "undoing their changes, or None. With `atomic` and `in_place`, a failure undoes every\n"
     "change before the exception is raised."},
};

// Runs for each module object created from the definition; the callback has nothing to add and
// returns 0.
int exec_module(PyObject* module) {
  return exec_functions(module, function_records, kUnexpected, [] { return 0; });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    interpreters_slot(),
    {0, nullptr},
};

PyModuleDef module_definition = module_definition_of(
    "_options",
    "The native functions of brevander beyond those of _core: the positional diff of the keys\n"
    "a patch can name, the compact diff, the diff by matched runs and the apply of jsonpatch\n"
    "1.35 and later.",
    module_slots);

}  // namespace
}  // namespace brevander

// Multi-phase initialisation: only the definition is returned here, and the import machinery then
// creates the module and runs `exec_module`.
PyMODINIT_FUNC PyInit__options(void) { return PyModuleDef_Init(&brevander::module_definition); }
