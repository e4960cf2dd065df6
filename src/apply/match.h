// The equality of a `test` that compares as JSON: numbers by value, `true`
// and `false` only with themselves (not with 1 and 0), arrays and objects
// member by member, and NaN with NaN where the mode says so.
#pragma once

#include <Python.h>

#include <cstdint>

namespace brevander {

// Undecided: a value on the way is not an exact dict, list, str, int,
// float, bool or None, a key is not an exact str, or the values nest deeper
// than the walk goes; the caller hands the test to Python.
enum class Match : std::int8_t { Failed = -1, Undecided = 0, Equal = 1, Unequal = 2 };

// Whether the document's value `actual` matches the tested `expected`.
Match json_match(PyObject* actual, PyObject* expected, bool nan_equals_nan);

}  // namespace brevander
