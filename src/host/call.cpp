// What both modules' bindings share: argument extraction, and adding functions to a module.
#include "host/call.h"

#include <string>
#include <string_view>

namespace brevander {

// Positional arguments fill `out` first, then keywords are matched to `params` by their UTF-8
// text, and last the gaps among the required ones are reported together. After a false return
// `out` may be partly filled.
bool extract(const char* fname, const char* const* params, Py_ssize_t count, PyObject* const* args,
             Py_ssize_t nargsf, PyObject* kwnames, PyObject** out, Py_ssize_t required) {
  // `nargsf` may carry the vectorcall offset flag in its top bit, so it is no count until that is
  // masked off.
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  // Null means "not given" to both the duplicate test and the missing count below.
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
    // A name without UTF-8 text, such as one with a lone surrogate, also ends here, its encoding
    // error already cleared.
    if (param < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", fname, name);
      return false;
    }
    if (out[param] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                   params[param]);
      return false;
    }
    // Vectorcall puts keyword values right after the positional ones: with two positionals, the
    // first keyword's value is `args[2]`.
    out[param] = args[nargs + k];
  }

  std::string missing;
  Py_ssize_t nmissing = 0;
  if (required < 0) required = count;
  for (Py_ssize_t i = 0; i < required; ++i) nmissing += out[i] == nullptr;
  if (nmissing == 0) return true;
  Py_ssize_t seen = 0;
  for (Py_ssize_t i = 0; i < required; ++i) {
    if (out[i] != nullptr) continue;
    ++seen;
    // Two missing names read "'a' and 'b'"; three read "'a', 'b', and 'c'".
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

int add_pair(PyObject* module, PyObject* name, PyObject* value) {
  PyObject* all_name = names::dunder_all();
  if (all_name == nullptr) return -1;
  Ref all = Ref::steal(PyObject_GetAttr(module, all_name));
  if (!all) {
    // Only a missing attribute leads to a new list; any other failure of the lookup passes on
    // unchanged.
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

// The function object keeps a pointer to `record`, not a copy, so the record must outlive it.
int add_function(PyObject* module, PyMethodDef& record) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  Ref function = made(PyCMethod_New(&record, module, module_name.get(), nullptr));
  if (!function) return -1;
  PyObject* name_key = names::dunder_name();
  if (name_key == nullptr) return -1;
  Ref name = Ref::steal(PyObject_GetAttr(function.get(), name_key));
  if (!name) return -1;
  if (!PyUnicode_Check(name.get())) return (cast_error(name.get(), "str"), -1);
  return add_pair(module, name.get(), function.get());
}

}  // namespace brevander
