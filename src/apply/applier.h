// The native add and the two ways back to Python: the caller's `add_stage`
// for the add step of a move or copy, and `get_operation` for a whole
// operation.
#pragma once

#include <Python.h>

#include "apply/slot.h"
#include "model/pointer.h"
#include "module/ref.h"

namespace brevander {

enum class Added : std::int8_t { Failed = -1, Declined = 0, Placed = 1 };

// Adds `value` at `path` in `doc`. Placed: `result` holds the resulting
// document and `value` has been consumed. Declined: `value` is left as it
// was, still owned by the caller. Failed: `value` has been released. Keys
// are taken from `keys`.
Added add_fast(PyObject* doc, const TokenList& path, KeyCache& keys, Ref& value, Ref& result);

// The two callables of one `apply` call (borrowed), and its keys.
class Applier {
 public:
  Applier(PyObject* get_operation, PyObject* add_stage) noexcept
      : get_operation_(get_operation), add_stage_(add_stage) {}

  // `add_fast`, and when it declines, `add_stage(doc, op["path"], value)`.
  // `op` is an exact dict; the resulting document, or null.
  Ref add(PyObject* doc, PyObject* op, const TokenList& path, Ref value);

  // `get_operation(op).apply(doc)`: the resulting document, or null.
  Ref delegate(PyObject* op, PyObject* doc);

  // `get_operation(op)`, for its exception only.
  bool screen(PyObject* op);

  KeyCache& keys() noexcept { return keys_; }

 private:
  KeyCache keys_;
  PyObject* get_operation_;  // borrowed
  PyObject* add_stage_;      // borrowed
};

}  // namespace brevander
