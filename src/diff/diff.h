// Patch generation: the operations turning one document into another, with
// move detection.
#pragma once

#include <Python.h>

#include "host/ref.h"

namespace brevander {

// How the walk of `diff` goes beyond the module function `_core.diff`.
struct DiffWays {
  // Lists aligned by a Levenshtein alignment of their items instead of by
  // position: the compact diff of `_options.compact_diff`.
  bool compact = false;
  // None where a dict key that is not an exact str would enter a path:
  // jsonpatch looks every key of a path up as a str, so such a patch would
  // not apply to src (or would change a str key of the same text).
  bool str_keys_only = false;
};

// The module function `diff(src, dst)`: a new list of operation dicts, None
// when the reference implementation must decide, or null with the exception set.
Ref diff(PyObject* src, PyObject* dst, DiffWays ways = DiffWays());

struct RunsOptions;
// The diff by matched runs, with the operations of jsonpatch 1.35 and later
// (`_options.matched_diff`): a new list of operation dicts, None where the
// documents are not plain JSON, or null with the exception set.
Ref diff_matched_runs(PyObject* src, PyObject* dst, const RunsOptions& options);

}  // namespace brevander
