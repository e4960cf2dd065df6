// Added and removed items: pairing a removal with an addition of the same
// value into one move, and re-expressing the list positions of the pending
// operations that follow the one that is cancelled.
#include <algorithm>

#include "diff/builder.h"
#include "module/host.h"

namespace brevander {
namespace {

// A path read with its list position at `level` moved by `amount`, without
// copying it.
struct Moved {
  std::size_t level = 0;
  int amount = 0;
};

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

// By how much the list position of `path` at the site's level moves when the
// item at `site` is removed: down by one when it lies after the site.
int after_removal(const Path& path, const Path& site) {
  if (!lies_in_list(path, site)) return 0;
  std::size_t k = site.size() - 1;
  return path[k].index() > site[k].index() ? -1 : 0;
}

// The move of `path` after an insertion (`inserted`) or a removal at `site`.
int item_after(const Path& path, const Path& site, bool inserted) {
  return inserted ? after_insertion(path, site, false) : after_removal(path, site);
}

// Moves the list position at `level` of `path` by `amount`.
void shift(Path& path, std::size_t level, int amount) {
  if (amount != 0) path[level].set_index(path[level].index() + amount);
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

// Whether `a` as moved is a proper prefix of `b` as moved.
bool proper_prefix(const Path& a, const Path& b, Moved ma = {}, Moved mb = {}) {
  return a.size() < b.size() && match_along(a, ma, b, mb);
}

// Whether `a` as moved equals `b` as moved.
bool same_path(const Path& a, const Path& b, Moved ma = {}, Moved mb = {}) {
  return a.size() == b.size() && match_along(a, ma, b, mb);
}

bool has_index(const Path& path) {
  return std::any_of(path.begin(), path.end(), [](const Part& p) { return p.is_index(); });
}

// The walk path extended by the part of one report, for as long as the
// report is handled.
class Extended {
 public:
  Extended(Path& path, Part part) : path_(path) { path_.push_back(std::move(part)); }
  ~Extended() { path_.pop_back(); }
  Extended(const Extended&) = delete;
  Extended& operator=(const Extended&) = delete;

 private:
  Path& path_;
};

}  // namespace

void Builder::cancel(std::size_t i) {
  unlink(i);
  Op& op = ops_[i];
  // Exact strs and scalars are freed without running Python code.
  if (op.value && !is_scalar(op.value.get())) return;
  for (const Part& part : op.path) {
    if (part.is_key() && !is_str(part.key())) return;
  }
  op.value = Ref();
  op.path.clear();
  free_.push_back(i);
}

const Path& Builder::adjust_following(std::size_t i, bool inserted, Changes& changes,
                                      Path& moved) const {
  const Path* position = &ops_[i].path;
  if (!has_index(*position)) {
    changes.none();
    return *position;
  }
  const std::size_t size = position->size();
  const std::size_t level = size - 1;
  // Each later operation has at most two locations.
  changes.start(2 * ops_.size(), level);
  // Shifting the position changes list positions only, so whether it ends
  // in a list position stays the same throughout.
  const bool in_list = (*position)[level].is_index();
  for (std::size_t b = ops_[i].next; b != 0; b = ops_[b].next) {
    const Op& op = ops_[b];
    const bool replace = op.verb == Verb::Replace;
    const bool targets = op.verb == Verb::Add || op.verb == Verb::Move;
    for (int which = op.has_from ? 0 : 1; which < 2; ++which) {
      const bool is_from = which == 0;
      const Path& location = is_from ? op.from : op.path;
      const bool target = !is_from && targets;
      int step = 0;
      if (location.size() == size) {
        // The common case, worked out once for both directions: both lie
        // in one list, or neither moves the other.
        const Part& at = location[level];
        if (!in_list || !at.is_index() || !same_parts_below(location, *position, level)) continue;
        const std::int64_t p = at.index();
        const std::int64_t s = (*position)[level].index();
        const int amount = inserted ? (p > s || (p == s && !target) ? 1 : 0) : (p > s ? -1 : 0);
        if (amount != 0) changes.add(b, p + amount, is_from);
        if (replace) continue;
        // After an insertion the position moves past the location as
        // re-expressed.
        const std::int64_t site = inserted ? p + amount : p;
        step = target ? (s >= site ? 1 : 0) : (s > site ? -1 : 0);
      } else if (location.size() > size) {
        // A deeper location may move; it cannot move the position.
        const int amount = inserted ? after_insertion(location, *position, target)
                                    : after_removal(location, *position);
        if (amount != 0) changes.add(b, location[level].index() + amount, is_from);
        continue;
      } else {
        // A shallower location may move the position; it does not move.
        if (replace) continue;
        step = item_after(*position, location, target);
      }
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

void Builder::apply_changes(const Changes& changes) noexcept {
  for (std::size_t c = 0; c < changes.size(); ++c) {
    const Change& change = changes[c];
    Op& op = ops_[change.index];
    Path& path = change.is_from ? op.from : op.path;
    path[changes.level()].set_index(change.position);
  }
}

bool Builder::item_added(Part part, PyObject* value) {
  // The walk path stands for the path of the item while it is reported.
  Extended extended(path_, std::move(part));
  const Path& path = path_;
  Probe p;
  if (!probe(value, p)) return false;
  // Only a value that is not a scalar may run Python code, which could drop
  // it.
  Ref held = p.scalar ? Ref() : Ref::borrow(value);
  std::size_t i = 0;
  int found = take(p, Side::Removed, i);
  if (found < 0) return false;
  if (found == 1) {
    const Path& position = adjust_following(i, true, changes_, moved_);
    // A move into the item's own descendant is impossible: keep both.
    if (!proper_prefix(position, path)) {
      apply_changes(changes_);
      // A move that leaves the item where it is is no operation at all.
      if (same_path(position, path)) {
        cancel(i);
        return true;
      }
      Path from = take_position(i, position);
      cancel(i);
      insert_move(clone(path), std::move(from));
      return true;
    }
  }
  std::size_t j = insert_copy(Verb::Add, path, Ref::borrow(value));
  return store(p, j, Side::Added);
}

bool Builder::item_removed(Part part, PyObject* value) {
  Extended extended(path_, std::move(part));
  const Path& path = path_;
  Probe p;
  if (!probe(value, p)) return false;
  // Only a value that is not a scalar may run Python code, which could drop
  // it.
  Ref held = p.scalar ? Ref() : Ref::borrow(value);
  std::size_t n = 0;
  int found = take(p, Side::Added, n);
  if (found < 0) return false;
  if (found == 1) {
    const Path& position = adjust_following(n, false, changes_, moved_);
    if (position.empty()) {
      internal_error("empty position of a pending add");
      return false;
    }
    // The move runs from the removal as it reads before the add, to the add
    // as it reads after the removal.
    const Moved from_shift{position.size() - 1, after_removal(path, position)};
    const Moved to_shift{path.size() - 1, after_removal(position, path)};
    if (!proper_prefix(path, position, from_shift, to_shift)) {
      apply_changes(changes_);
      if (same_path(path, position, from_shift, to_shift)) {
        cancel(n);
        return true;
      }
      Path from = clone(path);
      shift(from, from_shift.level, from_shift.amount);
      Path to = take_position(n, position);
      shift(to, to_shift.level, to_shift.amount);
      cancel(n);
      insert_move(std::move(to), std::move(from));
      return true;
    }
    // Both are kept: the removal is recorded at its own path.
  }
  std::size_t j = insert_copy(Verb::Remove, path, Ref());
  return store(p, j, Side::Removed);
}

}  // namespace brevander
