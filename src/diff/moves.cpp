// Added and removed items: a removal and an addition of the same value paired
// into one move (positions.h re-expresses the operations that follow the one
// that is cancelled), or else recorded as a remove or an add.
#include "diff/reports.h"
#include "host/host.h"

namespace brevander {
namespace {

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

[[gnu::always_inline]] inline void Reports::note_report(PyObject* value) {
  // Indexing and pairing an exact scalar runs no Python code; the index
  // tells of itself where pairing an exact dict or list may (where its
  // comparison meets something that is not JSON); anything else hashes and
  // compares by its own methods.
  if (!is_scalar(value) && !is_dict_or_list(value)) runs_.may_run();
}

// The start of every report, inlined into both.
[[gnu::always_inline]] inline int Reports::take_pairing(PyObject* value, Side other,
                                                        ValueIndex::Probe& p, Ref& held,
                                                        std::size_t& found) {
  note_report(value);
  if (!ValueIndex::probe(value, p)) return -1;
  // Only a value that is not a scalar may run Python code, which could drop
  // it.
  if (!p.scalar) held = Ref::borrow(value);
  return index_.take(p, other, found, runs_);
}

bool Reports::item_added(Part part, PyObject* value) {
  // The walk path stands for the path of the item while it is reported.
  Extended extended(path_, std::move(part));
  const Path& path = path_;
  ValueIndex::Probe p;
  Ref held;
  std::size_t i = 0;
  int found = take_pairing(value, Side::Removed, p, held, i);
  if (found < 0) return false;
  if (found == 1 && positions_.active()) {
    if (positions_.tracks(i) && positions_.in_list(path)) {
      pair_removal(i, path);
      return true;
    }
    positions_.write_out(ops_);
  }
  if (found == 1) {
    const Path& position = adjust_following(ops_, i, true, changes_, moved_);
    charge(ops_.size());
    // A move into the item's own descendant is impossible; the pairings
    // after this one may still re-express it, unless such moves are declined:
    // then both are kept.
    const bool inward = proper_prefix(position, path);
    if (!inward || inward_moves_) {
      made_inward_ = made_inward_ || inward;
      apply_changes(ops_, changes_);
      // A move that leaves the item where it is is no operation at all.
      if (same_path(position, path)) {
        ops_.cancel(i);
        return true;
      }
      Path from = take_position(i, position);
      ops_.cancel(i);
      recorded(ops_.insert_move(clone(path), std::move(from)));
      return true;
    }
  }
  std::size_t j = recorded(ops_.insert_copy(Verb::Add, path, Ref::borrow(value)));
  return index_.store(p, j, Side::Added);
}

bool Reports::item_removed(Part part, PyObject* value) {
  Extended extended(path_, std::move(part));
  const Path& path = path_;
  ValueIndex::Probe p;
  Ref held;
  std::size_t n = 0;
  int found = take_pairing(value, Side::Added, p, held, n);
  if (found < 0) return false;
  if (found == 1 && positions_.active()) {
    if (positions_.tracks(n) && positions_.in_list(path) && positions_.can_drop_added(n)) {
      pair_addition(n, path);
      return true;
    }
    positions_.write_out(ops_);
  }
  if (found == 1) {
    const Path& position = adjust_following(ops_, n, false, changes_, moved_);
    charge(ops_.size());
    if (position.empty()) {
      internal_error("empty position of a pending add");
      return false;
    }
    // The move runs from the removal as it reads before the add, to the add
    // as it reads after the removal.
    const Moved from_shift{position.size() - 1, after_removal(path, position)};
    const Moved to_shift{path.size() - 1, after_removal(position, path)};
    const bool inward = proper_prefix(path, position, from_shift, to_shift);
    if (!inward || inward_moves_) {
      made_inward_ = made_inward_ || inward;
      apply_changes(ops_, changes_);
      if (same_path(path, position, from_shift, to_shift)) {
        ops_.cancel(n);
        return true;
      }
      Path from = clone(path);
      shift(from, from_shift.level, from_shift.amount);
      Path to = take_position(n, position);
      shift(to, to_shift.level, to_shift.amount);
      ops_.cancel(n);
      recorded(ops_.insert_move(std::move(to), std::move(from)));
      return true;
    }
    // Both are kept: the removal is recorded at its own path.
  }
  std::size_t j = recorded(ops_.insert_copy(Verb::Remove, path, Ref()));
  return index_.store(p, j, Side::Removed);
}

// The work of one pairing on the tokens, for the look at the signals.
constexpr std::size_t kTokenPairing = 64;

// As the re-expression would leave it: the removed item stays; a move takes
// it from where it then is to `path`, unless it is there already.
void Reports::pair_removal(std::size_t i, const Path& path) {
  charge(kTokenPairing);
  const std::int64_t at = positions_.keep_removed(i);
  if (at == path.back().index()) {
    ops_.cancel(i);
    return;
  }
  Path from = std::move(ops_[i].path);
  from.back().set_index(at);
  ops_.cancel(i);
  recorded(ops_.insert_move(clone(path), std::move(from)));
}

// The added item never was; a move takes the removed one at `path` to where
// the added one is, each read once the other is gone, unless they meet.
void Reports::pair_addition(std::size_t n, const Path& path) {
  charge(kTokenPairing);
  const std::int64_t at = positions_.added_position(n);
  const std::int64_t removed = path.back().index();
  const std::int64_t from = removed > at ? removed - 1 : removed;
  const std::int64_t to = at > removed ? at - 1 : at;
  positions_.drop_added(n);
  if (from == to) {
    ops_.cancel(n);
    return;
  }
  Path source = clone(path);
  source.back().set_index(from);
  Path target = std::move(ops_[n].path);
  target.back().set_index(to);
  ops_.cancel(n);
  recorded(ops_.insert_move(std::move(target), std::move(source)));
}

bool Reports::ends_in_inward_move() const {
  if (!made_inward_) return false;
  for (std::size_t b = ops_.first(); b != 0; b = ops_[b].next) {
    const Op& op = ops_[b];
    if (op.has_from && proper_prefix(op.from, op.path)) return true;
  }
  return false;
}

}  // namespace brevander
