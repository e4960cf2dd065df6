#include "diff/diff.h"

namespace brevander {

Ref diff(PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "diff is not implemented yet");
  return Ref();
}

}  // namespace brevander
