// The list positions of the pending operations while they all lie in one
// list (and the others elsewhere, where no position there moves them): kept
// as tokens of that list (`ListTokens`), so that a pairing costs O(log n)
// instead of re-expressing every later operation. Each position reads as
// `adjust_following` would have left it; where that cannot be shown cheaply,
// the positions are written into the operations, and the re-expression takes
// over for the rest of the diff.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "diff/list_tokens.h"
#include "diff/op_arena.h"
#include "diff/path.h"

namespace brevander {

class ListPositions {
 public:
  // Whether positions are kept as tokens now.
  bool active() const noexcept { return state_ == State::Active; }

  // Operation `j` was just put last. Starts keeping tokens when it is the
  // only pending operation and lies in a list; gives them up (`settle`) when
  // it lies under the list or moves its position (`write_out`).
  void recorded(OpArena& ops, std::size_t j);
  // Whether `path` is a position of the list itself.
  bool in_list(const Path& path) const;
  // Whether the pending operation `i` names tokens.
  bool tracks(std::size_t i) const noexcept { return i < kept_.size() && kept_[i].path != 0; }

  // The pairing of the pending remove `i` with an addition: its item stays
  // where it was; where that is after the last operation.
  std::int64_t keep_removed(std::size_t i);
  // The position of the pending add `i` after the last operation.
  std::int64_t added_position(std::size_t i) const noexcept;
  // Whether the pending add `i` can be paired without the re-expression: no
  // later operation names its item, and no item that a pending remove may
  // bring back lies before it with only absent items between.
  bool can_drop_added(std::size_t i) const noexcept;
  // The pairing of the pending add `i` with a removal: its item never was.
  void drop_added(std::size_t i);

  // Writes every position into the operations and stops keeping tokens.
  void write_out(OpArena& ops);

 private:
  enum class State : std::uint8_t { Unstarted, Active, Off };
  // Where a path lies as seen from the list: one of its positions, away from
  // it, or under or above it (where the re-expression is needed).
  enum class Place : std::uint8_t { Position, Away, Related };
  Place place_of(const Path& path) const;
  void track(std::size_t j, const Op& op);
  void taken_out(ListTokens::Token item) noexcept;

  // The tokens an operation names: `path` for the position of its path,
  // `from` for a move's; 0 for none.
  struct Kept {
    ListTokens::Token path = 0;
    ListTokens::Token from = 0;
  };
  State state_ = State::Unstarted;
  Path base_;              // the path of the list
  std::size_t level_ = 0;  // the level of its positions
  std::unique_ptr<ListTokens> tokens_;
  std::vector<Kept> kept_;  // by arena index
  std::uint32_t serial_ = 0;
};

}  // namespace brevander
