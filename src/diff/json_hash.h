// Reading JSON values for the alignment of lists: a hash of a value that
// depends on its JSON value only (never on the interpreter's hash seed), strict
// JSON equality, and estimates of the JSON text size of a value.
//
// Everything here only reads. No Python code of the values runs: a value that
// is not JSON (kind Other, a dict key that is no JSON scalar, nesting beyond
// the depth limit) is reported as such instead of being looked at.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "diff/json_eq.h"
#include "diff/matched_keys.h"

namespace brevander {

// The answer of a bounded equality: those of `Eq`, and OverLimit when the
// reading has read as many nodes as it may (see `Reading::limit`) before it
// could tell. Undecided: a value is not JSON.
enum class BoundedEq : std::int8_t {
  Failed = -1,
  Undecided = 0,
  Different = 1,
  Equal = 2,
  OverLimit = 3,
};

// The answer of a reading without a limit, which is never OverLimit.
inline Eq unbounded(BoundedEq e) noexcept {
  return e == BoundedEq::OverLimit ? Eq::Undecided : static_cast<Eq>(e);
}
// 1, 0 or -1 (strs_equal, ints_equal) as a bounded answer.
inline BoundedEq bounded_answer(int equal) noexcept {
  return equal > 0 ? BoundedEq::Equal : equal == 0 ? BoundedEq::Different : BoundedEq::Failed;
}

// What one reading of values shares: the nodes read so far, and the key
// pairs known equal (optional) with the mark of `PythonRuns` that the
// reading runs at (no Python code runs during a reading).
struct Reading {
  std::uint64_t work = 0;
  MatchedKeys* keys = nullptr;
  std::uint64_t mark = 0;
  // A comparison that reads more nodes than this in all stops with OverLimit.
  std::uint64_t limit = UINT64_MAX;
};

// The hash of `value` found at `depth` (the length of its path: a container
// deeper than the limit of the walk is not JSON). Containers `levels` deep
// and more below `value` contribute only their kind and length, and long
// lists only their first and last items, so the hash of a big value costs a
// bounded walk; equal JSON values always hash alike (dicts whatever their
// order, every NaN alike, 0.0 and -0.0 apart, 1, 1.0 and True apart).
// `reading.work` grows by the nodes read. 1 with `out` set, 0 when `value`
// is not JSON, -1 with the exception set.
int json_hash(PyObject* value, std::size_t depth, int levels, std::uint64_t& out, Reading& reading);

// Strict JSON equality of `a` and `b` found at `depth`: the rules of
// `json_leaf_equal` at every level, dicts by their keys (of the same kind) whatever
// their order. `reading.work` grows by the nodes read; when the values are equal and
// `size` is given, it grows by the JSON text size of `b` (see
// `json_text_size`).
BoundedEq json_equal_bounded_slow(PyObject* a, PyObject* b, std::size_t depth, Reading& reading,
                                  std::uint64_t* size);
inline BoundedEq json_equal_bounded(PyObject* a, PyObject* b, std::size_t depth, Reading& reading,
                                    std::uint64_t* size = nullptr) {
  // Lists of strs, ints and floats are the common case, worked out here.
  if (size == nullptr && Py_TYPE(a) == Py_TYPE(b) && reading.work < reading.limit) {
    if (is_str(a)) {
      ++reading.work;
      return a == b ? BoundedEq::Equal : bounded_answer(strs_equal(a, b));
    }
    if (is_int(a)) {
      ++reading.work;
      return a == b ? BoundedEq::Equal : bounded_answer(ints_equal(a, b));
    }
    if (is_float(a)) {
      ++reading.work;
      return json_floats_equal(a, b) ? BoundedEq::Equal : BoundedEq::Different;
    }
  }
  return json_equal_bounded_slow(a, b, depth, reading, size);
}

// The length of the JSON text that `json.dumps` writes for a scalar or a key
// (an estimate for floats and for strs that need escapes).
std::uint64_t json_text_size(PyObject* scalar);
// The same for a dict key, which json.dumps writes as a str.
std::uint64_t json_key_size(PyObject* key);

// Decimal digits of a list position.
inline std::uint64_t index_digits(std::uint64_t index) {
  std::uint64_t digits = 1;
  while (index >= 10) {
    index /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace brevander
