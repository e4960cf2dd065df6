// Patch application: common operations on plain documents natively, every
// other operation through the caller's callables.
#pragma once

#include <Python.h>

#include "host/ref.h"

namespace brevander {

// The behaviour of one apply call: that of jsonpatch 1.33 by default, or of
// the later releases, which the caller names.
struct ApplyMode {
  // `test` compares as JSON (`match.h`) rather than with Python's `!=`.
  bool json_test = false;
  // ... and a NaN matches a NaN.
  bool nan_equals_nan = false;
  // A move into a child of its own "from" is handed to Python before
  // anything is resolved (rather than after "from" is found, and only for
  // object members).
  bool move_check_first = false;
  // In place, every change is recorded and undone when an operation fails.
  bool atomic = false;
  // The callables that apply an operation, or the add step of a move or
  // copy, answer a pair (document, undo object or None), and the add step
  // is given the operation rather than its path.
  bool journaled_calls = false;
};

// The module function `apply(patch, obj, in_place, get_operation, add_stage)`:
// the resulting document, or null with the exception set. `run_operation`
// (null in the default mode, where `get_operation(op).apply(doc)` runs an
// operation) applies a whole operation in the journaled mode.
Ref apply(PyObject* patch, PyObject* obj, bool in_place, PyObject* get_operation,
          PyObject* add_stage, const ApplyMode& mode = ApplyMode(),
          PyObject* run_operation = nullptr);

}  // namespace brevander
