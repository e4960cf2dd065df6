// The opcodes of Python's difflib.SequenceMatcher (isjunk None) over two
// sequences of item classes: the matching blocks found by the longest match
// first, with difflib's "popular item" rule when `autojunk` is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brevander {

// One opcode of `get_opcodes`, only the ones that are not "equal":
// a[i1:i2] is replaced by b[j1:j2] (a delete when j1 == j2, an insert when
// i1 == i2).
struct Opcode {
  std::size_t i1, i2, j1, j2;
};

// The non-equal opcodes of SequenceMatcher(None, a, b, autojunk).get_opcodes(),
// in order. Items are equal when their classes are; `classes` is one more
// than the largest class of either sequence.
std::vector<Opcode> differing_opcodes(const std::vector<std::uint32_t>& a,
                                      const std::vector<std::uint32_t>& b, std::uint32_t classes,
                                      bool autojunk);

}  // namespace brevander
