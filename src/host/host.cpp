// Host-object helpers: the process-wide constants, the internal error, calls back into Python.
#include "host/host.h"

namespace brevander {

namespace {

PyObject* make_internal_error(const char* name) {
  return PyErr_NewExceptionWithDoc(
      name,
      "An internal failure of brevander's native core (a container changed while it "
      "was walked, an index out of range, a constructor that returned nothing).",
      PyExc_BaseException, nullptr);
}

}  // namespace

PyObject* Constant::create() {
  PyObject* made_object = make_(text_);
  if (made_object == nullptr) return nullptr;
  PyObject* published = nullptr;
  if (object_.compare_exchange_strong(published, made_object, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    return made_object;
  }
  Ref::steal(made_object).reset();  // another thread's object came first
  return published;
}

namespace names {
#define BREVANDER_NAME(fn, text)                                \
  PyObject* fn() {                                              \
    static Constant constant{text, &PyUnicode_InternFromString}; \
    return constant.get();                                        \
  }
BREVANDER_NAME(op, "op")
BREVANDER_NAME(path, "path")
BREVANDER_NAME(from, "from")
BREVANDER_NAME(value, "value")
BREVANDER_NAME(add, "add")
BREVANDER_NAME(remove, "remove")
BREVANDER_NAME(replace, "replace")
BREVANDER_NAME(move, "move")
BREVANDER_NAME(copy, "copy")
BREVANDER_NAME(deepcopy, "deepcopy")
BREVANDER_NAME(apply, "apply")
BREVANDER_NAME(rollback, "rollback")
BREVANDER_NAME(dunder_bool, "__bool__")
BREVANDER_NAME(dunder_module, "__module__")
BREVANDER_NAME(dunder_all, "__all__")
BREVANDER_NAME(dunder_name, "__name__")
BREVANDER_NAME(add_note, "add_note")
#undef BREVANDER_NAME
}  // namespace names

PyObject* internal_error_type() {
  static Constant constant{"brevander._core.InternalError", &make_internal_error};
  return constant.get();
}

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
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(),
               target);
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
