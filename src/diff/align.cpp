// The alignment of two item sequences: Ukkonen's method, and the linear method beyond its bound.
#include "diff/align.h"

#include <algorithm>
#include <unordered_map>

namespace brevander {
namespace {

// Ukkonen's method keeps, for every cost d and every diagonal k = j - i
// (-d <= k <= d), the furthest row i of the first sequence that an alignment
// of cost d reaches on that diagonal, after following equal items as far as
// they go. The rows of all costs stay, one after the other (cost d starts at
// entry d * d), for the way back.
constexpr std::int32_t kUnreached = -1;

inline std::size_t slot(std::size_t d, std::ptrdiff_t k) {
  return d * d + static_cast<std::size_t>(k + static_cast<std::ptrdiff_t>(d));
}

// Where diagonal k starts at cost d, before equal items are followed, and by
// which edit from cost d - 1: a deletion from diagonal k + 1, an insertion
// from diagonal k - 1 or a substitution on the same diagonal. Ties go in that
// order: a deletion and an insertion of equal items elsewhere become one move.
// kUnreached when none applies.
std::int32_t start(const std::vector<std::int32_t>& rows, std::size_t d, std::ptrdiff_t k,
                   std::int64_t n, std::int64_t m, Edit& how) {
  const auto prev = static_cast<std::ptrdiff_t>(d) - 1;
  std::int32_t best = kUnreached;
  if (k + 1 <= prev) {
    std::int32_t r = rows[slot(d - 1, k + 1)];
    if (r != kUnreached && r < n) {
      best = r + 1;
      how = Edit::Delete;
    }
  }
  if (k - 1 >= -prev) {
    std::int32_t r = rows[slot(d - 1, k - 1)];
    if (r != kUnreached && r + k - 1 < m && r > best) {
      best = r;
      how = Edit::Insert;
    }
  }
  if (k >= -prev && k <= prev) {
    std::int32_t r = rows[slot(d - 1, k)];
    if (r != kUnreached && r < n && r + k < m && r + 1 > best) {
      best = r + 1;
      how = Edit::Substitute;
    }
  }
  return best;
}

}  // namespace

void push_edit(std::vector<EditRun>& script, Edit edit, std::size_t count) {
  if (count == 0) return;
  if (edit == Edit::Keep && !script.empty() && script.back().edit == Edit::Keep) {
    script.back().count += count;
    return;
  }
  if (edit == Edit::Keep) {
    script.push_back({edit, count});
    return;
  }
  for (std::size_t c = 0; c < count; ++c) script.push_back({edit, 1});
}

namespace {

// An item comparison that ended the alignment, as its answer.
inline Aligned ended(Eq same) noexcept {
  return same == Eq::Failed ? Aligned::Failed : Aligned::Undecided;
}

// One segment of the alignment: items i0.. of the first sequence against
// j0.. of the second, until the end of both or until a run of kCommitRun
// equal items is found. Done when the end is reached or a run ends the
// segment (`committed` set, `i0` and `j0` moved past it). The segment's
// steps are appended.
Aligned align_segment(std::size_t& i0, std::size_t& j0, std::size_t n, std::size_t m,
                      ItemPairs& items, std::vector<EditRun>& script,
                      std::vector<std::int32_t>& rows, std::uint64_t budget, std::uint64_t& steps,
                      bool& committed) {
  const auto sn = static_cast<std::int64_t>(n - i0);
  const auto sm = static_cast<std::int64_t>(m - j0);
  const auto goal = static_cast<std::ptrdiff_t>(sm - sn);
  committed = false;
  // Follows equal items along diagonal k from row i: Equal, or the answer
  // that ended it.
  auto slide = [&](std::int64_t i, std::ptrdiff_t k, std::int32_t& out) {
    const std::int64_t from = i;
    while (i < sn && i + k < sm) {
      Eq same = items.same(i0 + static_cast<std::size_t>(i), j0 + static_cast<std::size_t>(i + k));
      if (same == Eq::Different) break;
      if (same != Eq::Equal) return same;
      ++i;
    }
    out = static_cast<std::int32_t>(i);
    if (i - from >= static_cast<std::int64_t>(kCommitRun)) committed = true;
    return Eq::Equal;
  };
  rows.clear();
  rows.resize(1);
  Eq ok = slide(0, 0, rows[0]);
  if (ok != Eq::Equal) return ended(ok);
  std::size_t distance = 0;
  std::ptrdiff_t end = 0;  // the diagonal where the segment ends
  bool done = goal == 0 && rows[0] == sn;
  if (!done && !committed) {
    for (std::size_t d = 1;; ++d) {
      if (d > kMaxDistance) return Aligned::OverBound;
      rows.resize((d + 1) * (d + 1), kUnreached);
      const auto sd = static_cast<std::ptrdiff_t>(d);
      for (std::ptrdiff_t k = -sd; k <= sd && !done && !committed; ++k) {
        ++steps;
        if (k < -sn || k > sm) continue;
        Edit how = Edit::Keep;
        std::int32_t s = start(rows, d, k, sn, sm, how);
        if (s == kUnreached) continue;
        ok = slide(s, k, rows[slot(d, k)]);
        if (ok != Eq::Equal) return ended(ok);
        done = k == goal && rows[slot(d, k)] == sn;
        end = k;
      }
      if (done || committed) {
        distance = d;
        break;
      }
      if (steps + items.work > budget) return Aligned::OverBound;
    }
  }
  if (done) committed = false;

  // The way back, from where the segment ends to its start.
  const std::size_t first = script.size();
  std::ptrdiff_t k = end;
  const std::int32_t last = rows[slot(distance, k)];
  std::int32_t row = last;
  for (std::size_t d = distance; d > 0; --d) {
    Edit how = Edit::Keep;
    std::int32_t s = start(rows, d, k, sn, sm, how);
    script.push_back({Edit::Keep, static_cast<std::size_t>(row - s)});
    script.push_back({how, 1});
    if (how == Edit::Substitute) {
      row = s - 1;
    } else if (how == Edit::Delete) {
      row = s - 1;
      k += 1;
    } else {
      row = s;
      k -= 1;
    }
  }
  script.push_back({Edit::Keep, static_cast<std::size_t>(row)});
  std::reverse(script.begin() + static_cast<std::ptrdiff_t>(first), script.end());
  // Drop the empty runs of kept items.
  script.erase(
      std::remove_if(script.begin() + static_cast<std::ptrdiff_t>(first), script.end(),
                     [](const EditRun& s) { return s.edit == Edit::Keep && s.count == 0; }),
      script.end());
  if (!committed) return Aligned::Done;
  i0 += static_cast<std::size_t>(last);
  j0 += static_cast<std::size_t>(last + end);
  return Aligned::Done;
}

}  // namespace

Aligned align(std::size_t n, std::size_t m, ItemPairs& items, std::vector<EditRun>& script,
              std::vector<std::int32_t>& rows) {
  const std::size_t gap = n > m ? n - m : m - n;
  if (gap > kMaxDistance || n >= (std::size_t{1} << 30) || m >= (std::size_t{1} << 30)) {
    return Aligned::OverBound;
  }
  const std::uint64_t budget = kWorkPerItem * (n + m) + kWorkBase + items.work;
  const std::size_t first = script.size();
  std::uint64_t steps = 0;
  std::size_t i0 = 0;
  std::size_t j0 = 0;
  for (;;) {
    bool committed = false;
    Aligned ok = align_segment(i0, j0, n, m, items, script, rows, budget, steps, committed);
    if (ok == Aligned::Done && committed) continue;
    if (ok == Aligned::OverBound) script.resize(first);
    return ok;
  }
}

namespace {

// Items i0..i1 of the first sequence against j0..j1 of the second, by position.
Aligned pair_by_position(std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
                         ItemPairs& items, std::vector<EditRun>& script) {
  const std::size_t both = std::min(i1 - i0, j1 - j0);
  for (std::size_t k = 0; k < both; ++k) {
    Eq same = items.same(i0 + k, j0 + k);
    if (same != Eq::Equal && same != Eq::Different) return ended(same);
    push_edit(script, same == Eq::Equal ? Edit::Keep : Edit::Substitute);
  }
  push_edit(script, Edit::Delete, i1 - i0 - both);
  push_edit(script, Edit::Insert, j1 - j0 - both);
  return Aligned::Done;
}

}  // namespace

Aligned align_unique_first(std::size_t n, std::size_t m, ItemPairs& items,
                           std::vector<EditRun>& script) {
  // Per hash: how often it occurs on each side, and where it occurs last.
  struct Seen {
    std::size_t count[2] = {0, 0};
    std::size_t at[2] = {0, 0};
  };
  std::unordered_map<std::uint64_t, Seen> seen;
  seen.reserve(n + m);
  std::vector<std::uint64_t> first_hashes(n);
  for (int side = 0; side < 2; ++side) {
    const std::size_t count = side == 0 ? n : m;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t h = 0;
      int ok = items.hash(side == 0, i, h);
      if (ok != 1) return ok < 0 ? Aligned::Failed : Aligned::Undecided;
      Seen& entry = seen[h];
      ++entry.count[side];
      entry.at[side] = i;
      if (side == 0) first_hashes[i] = h;
    }
  }
  // The items unique on both sides, in the order of the first sequence, with
  // their position in the second (a hash that is unique on both sides names
  // one value there, if the two items are equal at all).
  std::vector<std::pair<std::size_t, std::size_t>> unique;
  for (std::size_t i = 0; i < n; ++i) {
    const Seen& entry = seen[first_hashes[i]];
    if (entry.count[0] != 1 || entry.count[1] != 1) continue;
    Eq same = items.same(i, entry.at[1]);
    if (same != Eq::Equal && same != Eq::Different) return ended(same);
    if (same == Eq::Equal) unique.emplace_back(i, entry.at[1]);
  }
  // The longest run increasing in the second sequence (patience sorting):
  // `tails[l]` is the index in `unique` of the smallest end of a run of
  // length l + 1, `back` the element before each in its run.
  std::vector<std::size_t> tails;
  std::vector<std::size_t> back(unique.size());
  for (std::size_t u = 0; u < unique.size(); ++u) {
    auto pos = std::lower_bound(tails.begin(), tails.end(), unique[u].second,
                                [&](std::size_t t, std::size_t j) { return unique[t].second < j; });
    back[u] = pos == tails.begin() ? SIZE_MAX : *(pos - 1);
    if (pos == tails.end()) {
      tails.push_back(u);
    } else {
      *pos = u;
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  for (std::size_t u = tails.empty() ? SIZE_MAX : tails.back(); u != SIZE_MAX; u = back[u]) {
    kept.push_back(unique[u]);
  }
  std::reverse(kept.begin(), kept.end());
  std::size_t i = 0;
  std::size_t j = 0;
  for (const auto& [ki, kj] : kept) {
    Aligned ok = pair_by_position(i, ki, j, kj, items, script);
    if (ok != Aligned::Done) return ok;
    push_edit(script, Edit::Keep);
    i = ki + 1;
    j = kj + 1;
  }
  return pair_by_position(i, n, j, m, items, script);
}

}  // namespace brevander
