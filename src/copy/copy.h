// Deep copy of JSON documents: exact dicts and lists are copied natively (with
// a memo for shared and self-containing containers), the JSON scalars are
// shared, and every other value goes to the standard library's copy.deepcopy.
#pragma once

#include <Python.h>

#include "host/ref.h"

namespace brevander {

// A deep copy of `obj` with a fresh memo; null with the exception set. Also
// the module function `deepcopy(x)`.
Ref deepcopy(PyObject* obj);

}  // namespace brevander
