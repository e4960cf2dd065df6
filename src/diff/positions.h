// List positions of pending operations: how a path reads once an item is
// inserted or removed elsewhere in a list, and the re-expression of every
// operation that follows a cancelled one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "diff/op_arena.h"
#include "diff/path.h"

namespace brevander {

// One re-expressed location: the list position, at the level of the
// pairing, of operation `index`'s `from` (is_from) or `path` becomes
// `position`.
struct Change {
  std::size_t index;
  std::int64_t position;
  bool is_from;
};

// The re-expressed locations of the pairing in progress, all at one level.
// The buffer is kept from one pairing to the next and only its first `size()`
// entries are live, so recording a change is a plain store; a pairing that
// needs more room gets a new buffer, since nothing in the old one is live.
class Changes {
 public:
  // Begins a pairing that may record up to `most` changes.
  void start(std::size_t most, std::size_t at) {
    if (room_ < most) {
      // The room grows only once the new buffer is there: a failed
      // allocation leaves the old buffer with its own room.
      const std::size_t room = most > 2 * room_ ? most : 2 * room_;
      buffer_.reset(new Change[room]);
      room_ = room;
    }
    count_ = 0;
    level_ = at;
  }
  // Begins a pairing that records nothing.
  void none() noexcept { count_ = 0; }
  void add(std::size_t index, std::int64_t position, bool is_from) noexcept {
    buffer_[count_++] = Change{index, position, is_from};
  }
  std::size_t size() const noexcept { return count_; }
  const Change& operator[](std::size_t i) const noexcept { return buffer_[i]; }
  std::size_t level() const noexcept { return level_; }

 private:
  std::unique_ptr<Change[]> buffer_;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
  std::size_t level_ = 0;
};

// Re-expresses the operations after `i` for a document in which `i` never
// happened; `inserted`: `i` removed an item that now stays. Fills `changes`
// and returns where the item of `i` ends up: the path of `i` itself when
// no later operation moves it, otherwise `moved`.
const Path& adjust_following(const OpArena& ops, std::size_t i, bool inserted, Changes& changes,
                             Path& moved);
// Writes the re-expressed locations into the operations.
void apply_changes(OpArena& ops, const Changes& changes) noexcept;

// A path read with its list position at `level` moved by `amount`, without
// copying it.
struct Moved {
  std::size_t level = 0;
  int amount = 0;
};

// By how much the list position of `path` at the site's level moves when the
// item at `site` is removed: down by one when it lies after the site.
int after_removal(const Path& path, const Path& site);

// Moves the list position at `level` of `path` by `amount`.
inline void shift(Path& path, std::size_t level, int amount) {
  if (amount != 0) path[level].set_index(path[level].index() + amount);
}

// Whether `a` as moved is a proper prefix of `b` as moved.
bool proper_prefix(const Path& a, const Path& b, Moved ma = {}, Moved mb = {});
// Whether `a` as moved equals `b` as moved.
bool same_path(const Path& a, const Path& b, Moved ma = {}, Moved mb = {});

}  // namespace brevander
