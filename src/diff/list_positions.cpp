// Where the pending operations lie as seen from the one list whose positions
// are kept as tokens, the pairings on those tokens, and the writing out of
// the positions.
#include "diff/list_positions.h"

#include <cstdint>

namespace brevander {
namespace {

// Whether the first `k` parts of `path` and `base` agree.
bool agrees_below(const Path& path, const Path& base, std::size_t k) {
  for (std::size_t j = 0; j < k; ++j) {
    if (!parts_equal(path[j], base[j])) return false;
  }
  return true;
}

}  // namespace

// A path of the list's own size is one of its positions or lies elsewhere;
// a longer one through a position lies under the list, and a shorter one
// whose last part is a position on the way to the list moves the list
// itself. Every other path is one that no position of the list moves, nor
// it any.
ListPositions::Place ListPositions::place_of(const Path& path) const {
  const std::size_t level = level_;
  if (path.size() >= level + 1) {
    if (!path[level].is_index() || !agrees_below(path, base_, level)) return Place::Away;
    return path.size() == level + 1 ? Place::Position : Place::Related;
  }
  if (path.empty()) return Place::Away;
  const std::size_t k = path.size() - 1;
  return path[k].is_index() && base_[k].is_index() && agrees_below(path, base_, k) ? Place::Related
                                                                                   : Place::Away;
}

bool ListPositions::in_list(const Path& path) const { return place_of(path) == Place::Position; }

void ListPositions::recorded(OpArena& ops, std::size_t j) {
  if (state_ == State::Off) return;
  const Op& op = ops[j];
  if (state_ == State::Unstarted) {
    // Only an operation that is the first one pending, at a list position,
    // starts the tokens: the list is the one of its path.
    if (ops.first() != j || op.next != 0 || op.path.empty() || !op.path.back().is_index()) {
      state_ = State::Off;
      return;
    }
    level_ = op.path.size() - 1;
    base_.clear();
    for (std::size_t k = 0; k < level_; ++k) base_.push_back(op.path[k].clone());
    tokens_ = std::make_unique<ListTokens>();
    state_ = State::Active;
  }
  track(j, op);
  if (state_ == State::Off) write_out(ops);
}

void ListPositions::track(std::size_t j, const Op& op) {
  if (kept_.size() <= j) kept_.resize(j + 1);
  kept_[j] = Kept{};
  const Place path = place_of(op.path);
  const Place from = op.has_from ? place_of(op.from) : Place::Away;
  if (path == Place::Related || from == Place::Related) {
    state_ = State::Off;
    return;
  }
  // Serials are 32 bits: a diff of more operations gives the tokens up.
  if (serial_ == UINT32_MAX - 1) {
    state_ = State::Off;
    return;
  }
  Kept kept;
  ++serial_;
  ListTokens& tokens = *tokens_;
  // A move takes its item out, then puts it in at its path.
  if (from == Place::Position) {
    kept.from = tokens.item_at(op.from[level_].index());
    taken_out(kept.from);
  }
  if (path == Place::Position) {
    const std::int64_t at = op.path[level_].index();
    switch (op.verb) {
      case Verb::Remove:
        kept.path = tokens.item_at(at);
        taken_out(kept.path);
        break;
      case Verb::Replace:
        kept.path = tokens.item_at(at);
        tokens.replaced(kept.path);
        break;
      case Verb::Add:
      case Verb::Move:
        kept.path = tokens.insert_at(at, serial_);
        break;
      default:
        state_ = State::Off;
        return;
    }
  }
  kept_[j] = kept;
}

void ListPositions::taken_out(ListTokens::Token item) noexcept {
  ListTokens::Uses uses = tokens_->uses(item);
  uses.removed = true;
  tokens_->set(item, false, uses);
}

std::int64_t ListPositions::keep_removed(std::size_t i) {
  const ListTokens::Token item = kept_[i].path;
  ListTokens::Uses uses = tokens_->uses(item);
  uses.removed = false;
  tokens_->set(item, true, uses);
  kept_[i] = Kept{};
  return tokens_->rank(item);
}

std::int64_t ListPositions::added_position(std::size_t i) const noexcept {
  return tokens_->rank(kept_[i].path);
}

// The re-expression after an add that is taken back reads each later
// position against the item's place, with one tie: an insertion at the place
// of an absent item goes before it. The order keeps that true as long as no
// item that a pending remove may still bring back lies right before the
// add's token, with only absent items between: otherwise the insertions
// after the token would meet that item at its place, and the tie would go
// the other way. The look goes back over the items put in after the add and
// never taken out, to the first item present throughout.
bool ListPositions::can_drop_added(std::size_t i) const noexcept {
  const ListTokens& tokens = *tokens_;
  const ListTokens::Token item = kept_[i].path;
  const ListTokens::Uses& uses = tokens.uses(item);
  if (uses.removed || uses.replaced != 0) return false;
  const ListTokens::Token before = tokens.last_stop_before(item, uses.created);
  return before == 0 || tokens.present_from(before, uses.created);
}

void ListPositions::drop_added(std::size_t i) {
  tokens_->erase(kept_[i].path);
  kept_[i] = Kept{};
}

void ListPositions::write_out(OpArena& ops) {
  if (tokens_ != nullptr) {
    ListTokens::Replay replay(*tokens_);
    for (std::size_t b = ops.first(); b != 0; b = ops[b].next) {
      Op& op = ops[b];
      const Kept kept = b < kept_.size() ? kept_[b] : Kept{};
      if (kept.from != 0) op.from[level_].set_index(replay.take(kept.from));
      if (kept.path == 0) continue;
      Part& at = op.path[level_];
      switch (op.verb) {
        case Verb::Remove:
          at.set_index(replay.take(kept.path));
          break;
        case Verb::Replace:
          at.set_index(replay.read(kept.path));
          break;
        default:
          at.set_index(replay.put(kept.path));
          break;
      }
    }
  }
  state_ = State::Off;
  tokens_.reset();
  kept_.clear();
}

}  // namespace brevander
