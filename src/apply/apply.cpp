#include "apply/apply.h"

namespace brevander {

Ref apply(PyObject*, PyObject*, bool, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "apply is not implemented yet");
  return Ref();
}

}  // namespace brevander
