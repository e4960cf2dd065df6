// Canonical JSON values, for the alignment of lists by matched runs: two
// values are alike exactly when `json.dumps` writes them alike once the
// members of every dict are sorted (1, 1.0 and True differ, 0.0 and -0.0
// differ, every NaN is alike, dicts are alike whatever their member order).
//
// Only plain JSON is read: exact dicts with str keys, exact lists, and None,
// bool, int (of 64 bits), float and str (with a UTF-8 text, so no lone
// surrogate) leaves, nested no deeper than the walk's limit. Anything else is
// declined (`Eq::Undecided`, or 0), never looked into: no Python code runs.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "diff/json_eq.h"

namespace brevander {

class Canonical {
 public:
  // The hash of `value` at `depth`, the same for alike values: 1 with *out
  // set, 0 declined, -1 failed. The hash of every list and of every
  // container in a list is kept, so that a list item is read once however
  // many enclosing lists ask for it.
  int hash(PyObject* value, std::size_t depth, std::uint64_t& out);

  // Whether `a` and `b` are alike; reads both in full where they are (and
  // checks that they are plain JSON there).
  Eq alike(PyObject* a, PyObject* b, std::size_t depth);

  // The same for two values whose hashes are known: different hashes are
  // different values.
  Eq alike_hashed(PyObject* a, std::uint64_t ha, PyObject* b, std::uint64_t hb, std::size_t depth) {
    if (ha != hb) return Eq::Different;
    return alike(a, b, depth);
  }

 private:
  int container_hash(PyObject* value, std::size_t depth, std::uint64_t& out);
  // `hash` for a dict member: a dict there is not kept (no list asks for
  // its hash again), a list is, for the lists in it.
  int member_hash(PyObject* value, std::size_t depth, std::uint64_t& out);
  Eq lists_alike(PyObject* a, PyObject* b, std::size_t depth);
  Eq dicts_alike(PyObject* a, PyObject* b, std::size_t depth);
  // Reads `value` in full as `hash` does, for a plain-JSON check.
  Eq checked(PyObject* value, std::size_t depth, Eq answer);

  std::unordered_map<PyObject*, std::uint64_t> hashes_;  // borrowed keys: the documents hold them
};

// Whether two leaves are alike, by the rules above; declined for anything
// that is no plain JSON leaf.
Eq leaves_alike(PyObject* a, PyObject* b);

}  // namespace brevander
