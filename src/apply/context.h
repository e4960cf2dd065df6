// The native add and the two ways back to Python: the caller's `add_stage`
// for the add step of a move or copy, and `get_operation` (or
// `run_operation`) for a whole operation.
#pragma once

#include <Python.h>

#include "apply/apply.h"
#include "apply/journal.h"
#include "apply/slot.h"
#include "host/ref.h"
#include "model/pointer.h"

namespace brevander {

enum class Added : std::int8_t { Failed = -1, Declined = 0, Placed = 1 };

// Adds `value` at `path` in `doc`, the change made through `journal`.
// Placed: `result` holds the resulting document and `value` has been
// consumed. Declined: `value` is left as it was, still owned by the caller.
// Failed: `value` has been released. Keys are taken from `keys`.
Added add_fast(PyObject* doc, const TokenList& path, KeyCache& keys, Journal& journal, Ref& value,
               Ref& result);

// The callables of one `apply` call (borrowed), its mode, its keys and its
// journal.
class ApplyContext {
 public:
  ApplyContext(PyObject* get_operation, PyObject* add_stage, PyObject* run_operation,
               const ApplyMode& mode) noexcept
      : get_operation_(get_operation),
        add_stage_(add_stage),
        run_operation_(run_operation),
        mode_(mode),
        journal_(mode.atomic) {}

  // `add_fast`, and when it declines, the add stage: `add_stage(doc,
  // op["path"], value)`, or in the journaled mode `add_stage(doc, op,
  // value)`. `op` is an exact dict; the resulting document, or null.
  Ref add(PyObject* doc, PyObject* op, const TokenList& path, Ref value);

  // `get_operation(op).apply(doc)`, or in the journaled mode
  // `run_operation(op, doc)`: the resulting document, or null.
  Ref delegate(PyObject* op, PyObject* doc);

  // `get_operation(op)`, for its exception only.
  bool screen(PyObject* op);

  KeyCache& keys() noexcept { return keys_; }
  Journal& journal() noexcept { return journal_; }
  const ApplyMode& mode() const noexcept { return mode_; }

 private:
  // The document of a pair (document, undo) that a journaled call answered,
  // its undo object recorded; null for a failed call or a malformed answer.
  Ref journaled(Ref answer);

  KeyCache keys_;
  PyObject* get_operation_;  // borrowed
  PyObject* add_stage_;      // borrowed
  PyObject* run_operation_;  // borrowed, or null
  ApplyMode mode_;
  Journal journal_;
};

}  // namespace brevander
