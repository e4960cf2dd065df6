// The alignment of two item sequences that minimises insertions, deletions
// and substitutions (a Levenshtein alignment), by Ukkonen's diagonal method,
// and the linear pairing by position that stands in for it when the distance
// is too large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/json_eq.h"

namespace brevander {

// One step of an edit script, read left to right over both sequences: keep
// `count` items of both, substitute the next item of the first by the next of
// the second, delete the next item of the first, or insert the next item of
// the second.
enum class Edit : std::uint8_t { Keep, Substitute, Delete, Insert };
struct EditRun {
  Edit edit;
  std::size_t count;  // items kept; 1 for the other edits
};

// The items of the two sequences, compared by position.
class ItemPairs {
 public:
  // Whether item `i` of the first sequence equals item `j` of the second.
  // Undecided and Failed end the alignment with that answer.
  virtual Eq same(std::size_t i, std::size_t j) = 0;
  // The hash of item `i` of the first sequence (`first`) or of the second:
  // equal items hash alike. 1 with `out` set; 0 and -1 end the alignment as
  // Undecided and Failed do.
  virtual int hash(bool first, std::size_t i, std::uint64_t& out) = 0;
  // Steps of work spent by `same` so far (items and nodes read).
  std::uint64_t work = 0;

 protected:
  ~ItemPairs() = default;
};

// The cost bound of the alignment: it gives up once the edit distance of a
// segment (see kCommitRun) would exceed kMaxDistance, or once its work (one
// step for each diagonal it extends, each item comparison, each node that a
// comparison or a hash reads beyond the first reading of an item found
// equal) would exceed kWorkPerItem steps for every item of both sequences
// plus kWorkBase.
constexpr std::size_t kMaxDistance = 1024;
constexpr std::uint64_t kWorkPerItem = 32;
// A run of this many equal items that the alignment finds is kept, and the
// items after it are aligned afresh: the distance, and the cost, count from
// there. So edits spread over a long list cost about one pass over it, not
// its distance squared; the alignment is then the least one of each segment
// between such runs.
constexpr std::size_t kCommitRun = 64;
constexpr std::uint64_t kWorkBase = std::uint64_t{1} << 20;

// The answer of an alignment: Done with the script appended; OverBound when
// the cost bound was reached (the script as it was); Undecided or Failed when
// a comparison or a hash of the items answered so.
enum class Aligned : std::int8_t { Failed = -1, Undecided = 0, Done = 1, OverBound = 2 };

// Appends to `script` an alignment of the first `n` and the first `m` items
// with the least number of substitutions, deletions and insertions. `rows`
// is scratch, kept by the caller from one call to the next.
Aligned align(std::size_t n, std::size_t m, ItemPairs& items, std::vector<EditRun>& script,
              std::vector<std::int32_t>& rows);

// The linear method that stands in for `align` beyond its bound: the items
// that occur exactly once in each sequence are matched first, as patience
// diff does (the longest run of them in the same order on both sides is
// kept), and the items between two kept ones are paired by position. Time
// O((n + m) log(n + m)) beyond the item comparisons. Never OverBound.
Aligned align_unique_first(std::size_t n, std::size_t m, ItemPairs& items,
                           std::vector<EditRun>& script);

// Appends `count` steps of `edit`, runs of kept items joined into one step.
void push_edit(std::vector<EditRun>& script, Edit edit, std::size_t count = 1);

}  // namespace brevander
