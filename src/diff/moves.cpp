// Added and removed items: pairing a removal with an addition of the same
// value into one move, and re-expressing the list positions of the pending
// operations that follow the one that is cancelled.
#include <algorithm>

#include "diff/builder.h"
#include "module/host.h"

namespace brevander {
namespace {

// A site read with its list position at `level` moved by `amount` (which
// is then a position), without copying it.
struct Moved {
  std::size_t level = 0;
  int amount = 0;
};

// The site's list position at `j`, as moved.
std::int64_t site_index(const Path& site, std::size_t j, Moved moved) {
  return site[j].index() + (moved.amount != 0 && j == moved.level ? moved.amount : 0);
}

// Whether `path` lies in the list of the non-empty site `site`: the site's
// last component is a list position, and `path` runs through the same list
// (equal components above it, a position at its level).
bool lies_in_list(const Path& path, const Path& site, Moved moved = {}) {
  if (site.empty()) return false;
  std::size_t k = site.size() - 1;
  if (!site[k].is_index() || path.size() <= k || !path[k].is_index()) return false;
  for (std::size_t j = 0; j < k; ++j) {
    if (moved.amount != 0 && j == moved.level) {
      if (!path[j].is_index() || path[j].index() != site_index(site, j, moved)) return false;
    } else if (!parts_equal(path[j], site[j])) {
      return false;
    }
  }
  return true;
}

// By how much the list position of `path` at the site's level moves when an
// item is inserted at `site`: one when it lies at or after the site, except
// that another insertion position (`target`) at the very same place stays.
int after_insertion(const Path& path, const Path& site, bool target, Moved moved = {}) {
  if (!lies_in_list(path, site, moved)) return 0;
  std::size_t k = site.size() - 1;
  std::int64_t p = path[k].index();
  std::int64_t s = site_index(site, k, moved);
  if (p > s) return 1;
  if (p == s && !(target && path.size() == site.size())) return 1;
  return 0;
}

// By how much the list position of `path` at the site's level moves when the
// item at `site` is removed: down by one when it lies after the site.
int after_removal(const Path& path, const Path& site, Moved moved = {}) {
  if (!lies_in_list(path, site, moved)) return 0;
  std::size_t k = site.size() - 1;
  return path[k].index() > site_index(site, k, moved) ? -1 : 0;
}

// The move of `path` after an insertion (`inserted`) or a removal at `site`.
int item_after(const Path& path, const Path& site, bool inserted, Moved moved = {}) {
  return inserted ? after_insertion(path, site, false, moved) : after_removal(path, site, moved);
}

// Moves the list position at `level` of `path` by `amount`.
void shift(Path& path, std::size_t level, int amount) {
  if (amount != 0) path[level].set_index(path[level].index() + amount);
}

bool proper_prefix(const Path& a, const Path& b) {
  if (a.size() >= b.size()) return false;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (!parts_equal(a[j], b[j])) return false;
  }
  return true;
}

bool has_index(const Path& path) {
  return std::any_of(path.begin(), path.end(), [](const Part& p) { return p.is_index(); });
}

}  // namespace

Path Builder::adjust_following(std::size_t i, bool inserted,
                               std::vector<Change>& changes) const {
  Path position = clone(ops_[i].path);
  if (!has_index(position)) return position;
  for (std::size_t b = ops_[i].next; b != 0; b = ops_[b].next) {
    const Op& op = ops_[b];
    for (int which = op.has_from ? 0 : 1; which < 2; ++which) {
      bool is_from = which == 0;
      const Path& location = is_from ? op.from : op.path;
      bool target = !is_from && (op.verb == Verb::Add || op.verb == Verb::Move);
      std::size_t level = position.size() - 1;
      int amount = inserted ? after_insertion(location, position, target)
                            : after_removal(location, position);
      if (amount != 0) {
        changes.push_back({b, level, location[level].index() + amount, is_from});
      }
      if (op.verb == Verb::Replace) continue;
      if (inserted && amount != 0) {
        // The position moves past the re-expressed location.
        shift(position, location.size() - 1,
              item_after(position, location, target, Moved{level, amount}));
      } else {
        shift(position, location.size() - 1, item_after(position, location, target));
      }
    }
  }
  return position;
}

void Builder::apply_changes(const std::vector<Change>& changes) noexcept {
  for (const Change& change : changes) {
    Op& op = ops_[change.index];
    Path& path = change.is_from ? op.from : op.path;
    path[change.level].set_index(change.position);
  }
}

void Builder::pair_into_move(const std::vector<Change>& changes, std::size_t cancelled,
                             Path path, Path from) {
  apply_changes(changes);
  unlink(cancelled);
  // A move that leaves the item where it is is no operation at all.
  if (!paths_equal(from, path)) insert_move(std::move(path), std::move(from));
}

bool Builder::item_added(Part part, Ref value) {
  Path path = joined(path_, std::move(part));
  std::size_t i = 0;
  int found = take_index(value.get(), Side::Removed, i);
  if (found < 0) return false;
  if (found == 1) {
    std::vector<Change>& changes = changes_;
    changes.clear();
    Path position = adjust_following(i, true, changes);
    // A move into the item's own descendant is impossible: keep both.
    if (!proper_prefix(position, path)) {
      pair_into_move(changes, i, std::move(path), std::move(position));
      return true;
    }
  }
  std::size_t j = insert(Verb::Add, std::move(path), value.dup());
  return store_index(value.get(), j, Side::Added);
}

bool Builder::item_removed(Part part, Ref value) {
  Path path = joined(path_, std::move(part));
  std::size_t n = 0;
  int found = take_index(value.get(), Side::Added, n);
  if (found < 0) return false;
  if (found == 1) {
    std::vector<Change>& changes = changes_;
    changes.clear();
    Path position = adjust_following(n, false, changes);
    if (position.empty()) {
      internal_error("empty position of a pending add");
      return false;
    }
    // The removal as it reads before the add, and the add after the removal,
    // shifted in place.
    const std::size_t from_level = position.size() - 1;
    const std::size_t to_level = path.size() - 1;
    const int from_shift = after_removal(path, position);
    const int to_shift = after_removal(position, path);
    Path from = std::move(path);
    shift(from, from_level, from_shift);
    Path to = std::move(position);
    shift(to, to_level, to_shift);
    if (!proper_prefix(from, to)) {
      pair_into_move(changes, n, std::move(to), std::move(from));
      return true;
    }
    // Both are kept: the removal is recorded at its own path.
    path = std::move(from);
    shift(path, from_level, -from_shift);
  }
  std::size_t j = insert(Verb::Remove, std::move(path), Ref());
  return store_index(value.get(), j, Side::Removed);
}

}  // namespace brevander
