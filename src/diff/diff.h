// Patch generation: the operations turning one document into another, with
// move detection.
#pragma once

#include <Python.h>

#include "host/ref.h"

namespace brevander {

// The module function `diff(src, dst)`: a new list of operation dicts, None
// when the reference implementation must decide, or null with the exception set.
// With `compact`, the compact diff of `_options.compact_diff`: lists are
// aligned by a Levenshtein alignment of their items instead of by position.
Ref diff(PyObject* src, PyObject* dst, bool compact = false);

struct RunsOptions;
// The diff by matched runs, with the operations of jsonpatch 1.35 and later
// (`_options.matched_diff`): a new list of operation dicts, None where the
// documents are not plain JSON, or null with the exception set.
Ref diff_matched_runs(PyObject* src, PyObject* dst, const RunsOptions& options);

}  // namespace brevander
