// Patch validation: classified operations are accepted natively, every
// unusual one goes to the caller's `check`.
#pragma once

#include <Python.h>

#include "host/ref.h"

namespace brevander {

// The module function `validate(patch, check)`: None, or null with the
// exception set.
Ref validate(PyObject* patch, PyObject* check);

}  // namespace brevander
