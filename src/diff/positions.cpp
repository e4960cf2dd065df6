// List positions: how a path reads after an insertion or removal, and the re-expression.
#include "diff/positions.h"

#include <algorithm>

namespace brevander {
namespace {

// The list position at `j` of `path`, as moved.
std::int64_t index_at(const Path& path, std::size_t j, Moved moved) {
  return path[j].index() + (moved.amount != 0 && j == moved.level ? moved.amount : 0);
}

// Whether the first `k` parts of `a` and `b` agree.
inline bool same_parts_below(const Path& a, const Path& b, std::size_t k) {
  for (std::size_t j = 0; j < k; ++j) {
    if (!parts_equal(a[j], b[j])) return false;
  }
  return true;
}

// Whether `path` lies in the list of the non-empty site `site`: the site's
// last component is a list position, and `path` runs through the same list
// (equal components above it, a position at its level).
bool lies_in_list(const Path& path, const Path& site) {
  if (site.empty()) return false;
  std::size_t k = site.size() - 1;
  return site[k].is_index() && path.size() > k && path[k].is_index() &&
         same_parts_below(path, site, k);
}

// By how much the list position of `path` at the site's level moves when an
// item is inserted at `site`: one when it lies at or after the site, except
// that another insertion position (`target`) at the very same place stays.
int after_insertion(const Path& path, const Path& site, bool target) {
  if (!lies_in_list(path, site)) return 0;
  std::size_t k = site.size() - 1;
  std::int64_t p = path[k].index();
  std::int64_t s = site[k].index();
  if (p > s) return 1;
  if (p == s && !(target && path.size() == site.size())) return 1;
  return 0;
}

// The move of `path` after an insertion (`inserted`) or a removal at `site`.
int item_after(const Path& path, const Path& site, bool inserted) {
  return inserted ? after_insertion(path, site, false) : after_removal(path, site);
}

// Whether `a` and `b`, each with its list position at one level moved, agree
// at level `j`.
bool parts_match(const Path& a, Moved ma, const Path& b, Moved mb, std::size_t j) {
  bool shifted_a = ma.amount != 0 && j == ma.level;
  bool shifted_b = mb.amount != 0 && j == mb.level;
  if (!shifted_a && !shifted_b) return parts_equal(a[j], b[j]);
  return a[j].is_index() && b[j].is_index() && index_at(a, j, ma) == index_at(b, j, mb);
}

// Whether `a` and `b`, each as moved, agree at every level of `a`.
bool match_along(const Path& a, Moved ma, const Path& b, Moved mb) {
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (!parts_match(a, ma, b, mb, j)) return false;
  }
  return true;
}

bool has_index(const Path& path) {
  return std::any_of(path.begin(), path.end(), [](const Part& p) { return p.is_index(); });
}

}  // namespace

int after_removal(const Path& path, const Path& site) {
  if (!lies_in_list(path, site)) return 0;
  std::size_t k = site.size() - 1;
  return path[k].index() > site[k].index() ? -1 : 0;
}

bool proper_prefix(const Path& a, const Path& b, Moved ma, Moved mb) {
  return a.size() < b.size() && match_along(a, ma, b, mb);
}

bool same_path(const Path& a, const Path& b, Moved ma, Moved mb) {
  return a.size() == b.size() && match_along(a, ma, b, mb);
}

namespace {

// The pairing in progress: the item at `position` (its list position at
// `level`) is taken back, `inserted` when it was a removal.
struct Pairing {
  const Path& position;
  std::size_t level;
  bool in_list;  // whether `position` ends in a list position
  bool inserted;
};

// One location of the later operation `b`, as it reads once the pairing
// is made: its re-expression goes into `changes`. Returns by how much the
// location, as it stands, moves the position at its own last level (0: not
// at all).
[[gnu::always_inline]] inline int follow_location(const Pairing& pairing, const Path& location,
                                                  std::size_t b, bool is_from, bool target,
                                                  bool replace, Changes& changes) {
  const Path& position = pairing.position;
  const std::size_t level = pairing.level;
  if (location.size() == position.size()) {
    // The common case, worked out once for both directions: both lie in one
    // list, or neither moves the other.
    const Part& at = location[level];
    if (!pairing.in_list || !at.is_index() || !same_parts_below(location, position, level))
      return 0;
    const std::int64_t p = at.index();
    const std::int64_t s = position[level].index();
    const int amount = pairing.inserted ? (p > s || (p == s && !target) ? 1 : 0) : (p > s ? -1 : 0);
    if (amount != 0) changes.add(b, p + amount, is_from);
    if (replace) return 0;
    // After an insertion the position moves past the location as
    // re-expressed.
    const std::int64_t site = pairing.inserted ? p + amount : p;
    return target ? (s >= site ? 1 : 0) : (s > site ? -1 : 0);
  }
  if (location.size() > position.size()) {
    // A deeper location may move; it cannot move the position.
    const int amount = pairing.inserted ? after_insertion(location, position, target)
                                        : after_removal(location, position);
    if (amount != 0) changes.add(b, location[level].index() + amount, is_from);
    return 0;
  }
  // A shallower location may move the position; it does not move.
  return replace ? 0 : item_after(position, location, target);
}

}  // namespace

const Path& adjust_following(const OpArena& ops, std::size_t i, bool inserted, Changes& changes,
                             Path& moved) {
  const Path* position = &ops[i].path;
  if (!has_index(*position)) {
    changes.none();
    return *position;
  }
  const std::size_t level = position->size() - 1;
  // Each later operation has at most two locations.
  changes.start(2 * ops.size(), level);
  // Shifting the position changes list positions only, so whether it ends
  // in a list position stays the same throughout.
  const bool in_list = (*position)[level].is_index();
  for (std::size_t b = ops[i].next; b != 0; b = ops[b].next) {
    const Op& op = ops[b];
    const bool replace = op.verb == Verb::Replace;
    const bool targets = op.verb == Verb::Add || op.verb == Verb::Move;
    for (int which = op.has_from ? 0 : 1; which < 2; ++which) {
      const bool is_from = which == 0;
      const Path& location = is_from ? op.from : op.path;
      const Pairing pairing{*position, level, in_list, inserted};
      const int step =
          follow_location(pairing, location, b, is_from, !is_from && targets, replace, changes);
      if (step == 0) continue;
      if (position != &moved) {
        copy_into(moved, *position);
        position = &moved;
      }
      shift(moved, location.size() - 1, step);
    }
  }
  return *position;
}

void apply_changes(OpArena& ops, const Changes& changes) noexcept {
  for (std::size_t c = 0; c < changes.size(); ++c) {
    const Change& change = changes[c];
    Op& op = ops[change.index];
    Path& path = change.is_from ? op.from : op.path;
    path[changes.level()].set_index(change.position);
  }
}

}  // namespace brevander
