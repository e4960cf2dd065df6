// difflib.SequenceMatcher, item for item: the b2j index with its popular
// items taken out, find_longest_match with its tie rules and its extension
// over popular neighbours, the queue of get_matching_blocks, and get_opcodes.
#include "diff/sequence_matcher.h"

#include <algorithm>
#include <tuple>

namespace brevander {
namespace {

struct Match {
  std::size_t i, j, size;
};

class Matcher {
 public:
  Matcher(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
          std::uint32_t classes, bool autojunk)
      : a_(a), b_(b), start_(classes, 0), count_(classes, 0) {
    // b2j as one array: the positions of class c in b are
    // where_[start_[c] .. start_[c] + count_[c]), ascending, as difflib
    // appends them.
    for (std::uint32_t c : b_) ++count_[c];
    std::size_t offset = 0;
    for (std::size_t c = 0; c < count_.size(); ++c) {
      start_[c] = offset;
      offset += count_[c];
    }
    where_.resize(b_.size());
    std::vector<std::size_t> fill(start_);
    for (std::size_t j = 0; j < b_.size(); ++j) where_[fill[b_[j]]++] = j;
    // Popular items (more than 1% of a b of 200 or more) anchor no match.
    if (autojunk && b_.size() >= 200) {
      std::size_t ntest = b_.size() / 100 + 1;
      for (std::size_t c = 0; c < count_.size(); ++c) {
        if (count_[c] > ntest) count_[c] = 0;
      }
    }
    // When every class anchors at most one position of b, as in lists of
    // distinct items, the matches ending at a[i] are one at most, and a
    // longest match is a scan of a with one running length.
    unique_ = std::all_of(count_.begin(), count_.end(), [](std::size_t c) { return c <= 1; });
    if (unique_) {
      in_b_.resize(a_.size());
      for (std::size_t i = 0; i < a_.size(); ++i) {
        in_b_[i] = count_[a_[i]] == 0 ? kNowhere : where_[start_[a_[i]]];
      }
    } else {
      j2len_.assign(b_.size() + 1, 0);
      stamp_.assign(b_.size() + 1, 0);
    }
  }

  std::vector<Match> matching_blocks() {
    std::vector<Match> blocks;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue;
    queue.emplace_back(0, a_.size(), 0, b_.size());
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      Match m = longest_match(alo, ahi, blo, bhi);
      if (m.size == 0) continue;
      blocks.push_back(m);
      if (alo < m.i && blo < m.j) queue.emplace_back(alo, m.i, blo, m.j);
      if (m.i + m.size < ahi && m.j + m.size < bhi) {
        queue.emplace_back(m.i + m.size, ahi, m.j + m.size, bhi);
      }
    }
    std::sort(blocks.begin(), blocks.end(), [](const Match& x, const Match& y) {
      return std::tie(x.i, x.j, x.size) < std::tie(y.i, y.j, y.size);
    });
    std::vector<Match> joined;
    Match run{0, 0, 0};
    for (const Match& m : blocks) {
      if (run.i + run.size == m.i && run.j + run.size == m.j) {
        run.size += m.size;
      } else {
        if (run.size != 0) joined.push_back(run);
        run = m;
      }
    }
    if (run.size != 0) joined.push_back(run);
    joined.push_back({a_.size(), b_.size(), 0});
    return joined;
  }

 private:
  // The positions in b of class c that anchor matches (none for a popular one).
  std::pair<const std::size_t*, const std::size_t*> positions(std::uint32_t c) const {
    const std::size_t* first = where_.data() + start_[c];
    return {first, first + count_[c]};
  }

  Match longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    Match best = unique_ ? longest_unique(alo, ahi, blo, bhi) : longest_any(alo, ahi, blo, bhi);
    return extended(best, alo, ahi, blo, bhi);
  }

  // difflib's scan with at most one position of b per item of a: the
  // match ending at (i, j) extends the one ending at (i - 1, j - 1) when
  // a[i - 1] is at j - 1 within the range, and starts anew otherwise.
  Match longest_unique(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    std::size_t run = 0;
    std::size_t previous = kNowhere;
    for (std::size_t i = alo; i < ahi; ++i) {
      std::size_t j = in_b_[i];
      if (j == kNowhere || j < blo || j >= bhi) {
        previous = kNowhere;
        continue;
      }
      run = previous != kNowhere && previous + 1 == j ? run + 1 : 1;
      previous = j;
      if (run > bestsize) {
        besti = i + 1 - run;
        bestj = j + 1 - run;
        bestsize = run;
      }
    }
    return {besti, bestj, bestsize};
  }

  Match longest_any(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    // j2len of difflib: the length of the match ending at a[i-1], b[j], kept
    // in an array indexed by j + 1 and told current by a stamp per row. A
    // row is walked from its last position to its first, so that what it
    // writes (at j + 1) is never what it reads later (at a smaller j); a tie
    // within the row then goes to the smaller j, as difflib's ascending walk
    // finds it first.
    ++row_;
    for (std::size_t i = alo; i < ahi; ++i) {
      std::uint64_t previous = row_;
      std::uint64_t current = ++row_;
      bool best_in_row = false;
      auto [first, p] = positions(a_[i]);
      while (p != first) {
        std::size_t j = *--p;
        if (j >= bhi) continue;
        if (j < blo) break;
        std::size_t k = (j > 0 && stamp_[j] == previous ? j2len_[j] : 0) + 1;
        j2len_[j + 1] = k;
        stamp_[j + 1] = current;
        if (k > bestsize || (k == bestsize && best_in_row)) {
          besti = i + 1 - k;
          bestj = j + 1 - k;
          bestsize = k;
          best_in_row = true;
        }
      }
    }
    return {besti, bestj, bestsize};
  }

  // Extends a match over equal neighbours, popular ones included (no item is junk).
  Match extended(Match m, std::size_t alo, std::size_t ahi, std::size_t blo,
                 std::size_t bhi) const {
    std::size_t besti = m.i, bestj = m.j, bestsize = m.size;
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a_[besti + bestsize] == b_[bestj + bestsize]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  static constexpr std::size_t kNowhere = SIZE_MAX;

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  std::vector<std::size_t> start_;
  std::vector<std::size_t> count_;
  std::vector<std::size_t> where_;
  std::vector<std::size_t> j2len_;
  std::vector<std::uint64_t> stamp_;
  std::uint64_t row_ = 0;
  bool unique_ = false;
  std::vector<std::size_t> in_b_;  // with unique_, the position of a[i] in b, or kNowhere
};

}  // namespace

std::vector<Opcode> differing_opcodes(const std::vector<std::uint32_t>& a,
                                      const std::vector<std::uint32_t>& b, std::uint32_t classes,
                                      bool autojunk) {
  Matcher matcher(a, b, classes, autojunk);
  std::vector<Opcode> out;
  std::size_t i = 0, j = 0;
  for (const Match& m : matcher.matching_blocks()) {
    if (i < m.i || j < m.j) out.push_back({i, m.i, j, m.j});
    i = m.i + m.size;
    j = m.j + m.size;
  }
  return out;
}

}  // namespace brevander
