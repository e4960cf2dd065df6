// The items of one list as tokens in one order, for the pending operations
// that all lie in that list: each operation names the tokens it takes out,
// puts in or replaces, and its list positions are counted off the order when
// they are needed, instead of being rewritten on every pairing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brevander {

// A token: one item of the list that some pending operation names. The
// items no operation names stay in runs, one node each, present at every
// point of the patch; the last run stands for as many items as any list can
// have. The order is a treap by position, with the number of items present
// after the last operation in every subtree, so that ranking a token and
// finding the item at a position cost O(log n). New nodes go in as leaves
// and rise by rotations; a token taken out of the order stays as a node that
// stands for no item and stops no look back.
class ListTokens {
 public:
  using Token = std::uint32_t;  // 0: none

  ListTokens();

  // The number of items present after the last operation before `t`.
  std::int64_t rank(Token t) const noexcept;
  // The token of the item at `position` after the last operation; an item
  // of a run becomes a token of its own.
  Token item_at(std::int64_t position);
  // A new token, present, put in by the operation with serial `serial`, at
  // `position` after the last operation: right after the item before that
  // position, ahead of every absent token there.
  Token insert_at(std::int64_t position, std::uint32_t serial);
  // Takes a token out of the order: the item it stands for never existed.
  void erase(Token t);

  // What the pending operations do with a token: the operation (by its
  // serial, from 1) that put it in (0 for an item of the source list),
  // whether one takes it out, and how many replace it.
  struct Uses {
    std::uint32_t created = 0;
    bool removed = false;
    std::uint32_t replaced = 0;
  };
  const Uses& uses(Token t) const noexcept { return facts_[t].uses; }
  bool present(Token t) const noexcept { return facts_[t].present; }
  // Sets whether the token is present after the last operation, and its uses.
  void set(Token t, bool present, const Uses& uses) noexcept;
  // Counts one more replace of the token.
  void replaced(Token t) noexcept { ++facts_[t].uses.replaced; }
  // The nearest token or run before `t` in the order that is, as seen from
  // the operation with serial `serial` on, not simply an item put in later
  // and never taken out: a run, an item of the source list or put in
  // before, or an item taken out. 0 when there is none.
  Token last_stop_before(Token t, std::uint32_t serial) const noexcept;
  // Whether `t` is an item present at every point from the operation with
  // serial `serial` on: an item of the source list or one put in before it,
  // and taken out by none.
  bool present_from(Token t, std::uint32_t serial) const noexcept;

  // The list positions of the pending operations, counted off the order in
  // one pass over them in output order, with the items present at each step
  // in a Fenwick tree: `take` reads a token's position and takes it out,
  // `put` puts it in and reads its position, `read` only reads it.
  class Replay {
   public:
    explicit Replay(const ListTokens& tokens);
    std::int64_t take(Token t) noexcept;
    std::int64_t put(Token t) noexcept;
    std::int64_t read(Token t) const noexcept;

   private:
    void add(std::size_t at, std::int64_t amount) noexcept;
    std::int64_t before(std::size_t at) const noexcept;
    std::vector<std::uint32_t> slot_;  // by token: its place in the order, from 1
    std::vector<std::int64_t> tree_;   // a Fenwick tree of the items present
  };

 private:
  // A node in two parts, kept apart so that the walks of the tree, which
  // read only the links and the counts, touch half as much memory: its place
  // in the tree with what its subtree holds, and the facts of the token.
  struct Link {
    Token left = 0, right = 0, parent = 0;
    std::uint32_t stop = 0;  // the least key of the subtree (`stop_key`)
    std::int64_t own = 0;    // items present that the node stands for
    std::int64_t items = 0;  // items present in the subtree
  };
  // A token stands for one item; a run, always present, for `own`.
  struct Facts {
    std::uint32_t priority = 0;
    Uses uses;
    bool present = true;
    bool run = false;
    bool erased = false;  // out of the order: no item, no stop
  };
  // 0 for a run or an item taken out, otherwise the serial that put it in;
  // the most of all for a token out of the order.
  std::uint32_t stop_key(Token t) const noexcept {
    const Facts& f = facts_[t];
    if (f.erased) return UINT32_MAX;
    return f.run || f.uses.removed ? 0 : f.uses.created;
  }
  Token last_stop_in(Token t, std::uint32_t serial) const noexcept;
  Token make(std::int64_t weight, bool run, bool present);
  void pull(Token t) noexcept;
  std::int64_t own(Token t) const noexcept { return links_[t].own; }
  // The node holding the item at `position`, and its offset in the node.
  Token find(std::int64_t position, std::int64_t& offset) const noexcept;
  // Puts the new leaf `x` right after `t` (0: at the front), counts it in
  // the subtrees above it, and lets it rise.
  void insert_after(Token t, Token x) noexcept;
  // Puts the new leaf `x` right after the run `t`, which gives up the items
  // `x` stands for, and lets it rise.
  void split_off(Token t, Token x) noexcept;
  // Hangs the new leaf `x` right after `t` (0: at the front), with its own
  // items and key.
  void attach_after(Token t, Token x) noexcept;
  // Lets `x` rise by rotations to its place by priority.
  void rise(Token x) noexcept;
  // Counts a change of the items and the key of `t` (from `key_was`) in
  // the subtrees that hold it.
  void change_up(Token t, std::int64_t change, std::uint32_t key_was) noexcept;
  // Turns `x` above its parent.
  void rotate_up(Token x) noexcept;

  std::vector<Link> links_;
  std::vector<Facts> facts_;
  Token root_ = 0;
  std::uint32_t seed_ = 0x9e3779b9u;
};

}  // namespace brevander
