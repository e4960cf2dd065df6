// The key pairs that matched in aligned dict pairs of one diff, and the
// dict keys that the compact list walk found equal (json_hash.h).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "diff/json_eq.h"
#include "host/host.h"

namespace brevander {

// Whether the keys at one position of an aligned pair match: the same object,
// or equal exact strs (1, 0, or -1 with the exception set). Key strings recur
// across the dicts of one document, so the pairs that matched are remembered
// with the mark of `PythonRuns` they were compared at, and count only while
// no Python code may have run since.
//
// The table is left unset when it is made (a small diff would otherwise spend
// much of its time clearing it); a bit per cell tells the cells written since.
class MatchedKeys {
 public:
  int match(PyObject* ks, PyObject* kd, std::uint64_t mark) {
    if (ks == kd) return 1;
    if (!is_str(ks) || !is_str(kd)) return 0;
    auto bits = reinterpret_cast<std::uintptr_t>(ks);
    const std::size_t j = (bits >> 4 ^ bits >> 12) % kCells;
    std::uint64_t& written = written_[j / 64];
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    Cell& cell = cells_[j];
    if ((written & bit) != 0 && cell.src == ks && cell.dst == kd && cell.mark == mark) return 1;
    int match = strs_equal(ks, kd);
    if (match == 1) {
      cell = {ks, kd, mark};
      written |= bit;
    }
    return match;
  }

 private:
  struct Cell {
    PyObject* src;  // borrowed, compared by address only
    PyObject* dst;  // borrowed, compared by address only
    std::uint64_t mark;
  };
  // Room for the key pairs of a real data set (hundreds of distinct keys,
  // such as the browser versions of caniuse); 24 KB.
  static constexpr std::size_t kCells = 1024;
  Cell cells_[kCells];
  std::uint64_t written_[kCells / 64] = {};
};

}  // namespace brevander
