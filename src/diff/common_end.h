// The common end of two lists, read in blocks that run forwards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "diff/json_eq.h"

namespace brevander {

// The longest block of pairs of a common end read at once.
constexpr std::size_t kEndBlock = 64;

// One pair of a common end compared: its answer, what reading it cost, and
// whether the answer ends the reading at once (a signal handler ran during
// the comparison, and may have changed the lists).
struct EndPair {
  Eq eq;
  std::uint64_t cost;
  bool at_once = false;
};

// The common end of two lists of containers, below their last `rest` pairs.
// `compare(back)` compares the pair `back` places before the ends. The pairs
// are read in blocks from the end, each block from its first pair to its
// last: memory is read forwards, as it was allocated, which is several
// times faster on long lists of records than pair by pair from the end. A
// block is as long as the common end found so far (1, 2, 4, ...), so at
// most about as many pairs as that are compared beyond the first one that
// is not equal. The answer is that of reading pair by pair from the end:
// `common_end` pairs equal, `end_differs` when the next one differs, and
// the Eq of the next one when it is neither equal nor different (Failed,
// whose exception is set, and an answer `at_once`, end the reading where
// they come); `cost` grows by the costs of the pairs that reading pair by
// pair would compare.
template <typename Compare>
Eq common_end_in_blocks(std::size_t rest, std::size_t& common_end, bool& end_differs,
                        std::uint64_t& cost, Compare&& compare) {
  std::uint64_t costs[kEndBlock];
  for (std::size_t block = 1; common_end < rest; block = std::min(2 * block, kEndBlock)) {
    const std::size_t size = std::min(block, rest - common_end);
    std::size_t stop = size;  // the pair nearest the end that is not equal
    Eq stopped = Eq::Equal;
    for (std::size_t k = size; k-- > 0;) {
      EndPair pair = compare(common_end + k);
      if (pair.eq == Eq::Failed || pair.at_once) return pair.eq;
      costs[k] = pair.cost;
      if (pair.eq != Eq::Equal) {
        stop = k;
        stopped = pair.eq;
      }
    }
    for (std::size_t k = 0; k < std::min(stop + 1, size); ++k) cost += costs[k];
    common_end += stop;
    if (stopped == Eq::Different) {
      end_differs = true;
      return Eq::Equal;
    }
    if (stopped != Eq::Equal) return stopped;
  }
  return Eq::Equal;
}

}  // namespace brevander
