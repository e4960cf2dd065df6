// Patch application: common operations on plain documents natively, every
// other operation through the caller's callables.
#pragma once

#include <Python.h>

#include "module/ref.h"

namespace brevander {

// The module function `apply(patch, obj, in_place, get_operation, add_stage)`:
// the resulting document, or null with the exception set.
Ref apply(PyObject* patch, PyObject* obj, bool in_place, PyObject* get_operation,
          PyObject* add_stage);

}  // namespace brevander
