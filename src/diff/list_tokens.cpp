// The token order of one list: a treap by position, with parent links for
// ranking a token from below.
#include "diff/list_tokens.h"

#include <algorithm>

namespace brevander {
namespace {

// As many items as any list can have: the run at the end of the order.
constexpr std::int64_t kEndless = std::int64_t{1} << 40;

}  // namespace

ListTokens::ListTokens() : links_(1), facts_(1) {
  // Node 0 is the empty subtree.
  facts_[0].present = false;
  links_[0].stop = UINT32_MAX;
  root_ = make(kEndless, true, true);
}

ListTokens::Token ListTokens::make(std::int64_t weight, bool run, bool present) {
  Facts facts;
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  facts.priority = seed_;
  facts.run = run;
  facts.present = present;
  Link link;
  link.own = link.items = present ? weight : 0;
  link.stop = 0;  // the key of a run, and of an item not yet put in
  links_.push_back(link);
  facts_.push_back(facts);
  return static_cast<Token>(links_.size() - 1);
}

void ListTokens::pull(Token t) noexcept {
  Link& n = links_[t];
  n.items = own(t) + links_[n.left].items + links_[n.right].items;
  n.stop = std::min({stop_key(t), links_[n.left].stop, links_[n.right].stop});
}

void ListTokens::rotate_up(Token x) noexcept {
  const Token p = links_[x].parent;
  const Token g = links_[p].parent;
  Token inner = 0;
  if (links_[p].left == x) {
    inner = links_[x].right;
    links_[p].left = inner;
    links_[x].right = p;
  } else {
    inner = links_[x].left;
    links_[p].right = inner;
    links_[x].left = p;
  }
  if (inner != 0) links_[inner].parent = p;
  links_[p].parent = x;
  links_[x].parent = g;
  if (g == 0) {
    root_ = x;
  } else if (links_[g].left == p) {
    links_[g].left = x;
  } else {
    links_[g].right = x;
  }
  // The subtree that `p` headed keeps its items and keys, now under `x`.
  links_[x].items = links_[p].items;
  links_[x].stop = links_[p].stop;
  pull(p);
}

// The leaf place right after `t` is its right child, or else the front of
// its right subtree; the front of the order is the front of the tree.
void ListTokens::attach_after(Token t, Token x) noexcept {
  Token parent = t;
  bool left = false;
  Token at = t == 0 ? root_ : links_[t].right;
  if (at != 0) {
    while (links_[at].left != 0) at = links_[at].left;
    parent = at;
    left = true;
  }
  (left ? links_[parent].left : links_[parent].right) = x;
  Link& leaf = links_[x];
  leaf.parent = parent;
  leaf.items = own(x);
  leaf.stop = stop_key(x);
}

void ListTokens::rise(Token x) noexcept {
  const Link& n = links_[x];
  const std::uint32_t priority = facts_[x].priority;
  while (n.parent != 0 && facts_[n.parent].priority < priority) rotate_up(x);
}

void ListTokens::insert_after(Token t, Token x) noexcept {
  attach_after(t, x);
  const Link& leaf = links_[x];
  for (Token u = leaf.parent; u != 0; u = links_[u].parent) {
    Link& n = links_[u];
    n.items += leaf.items;
    n.stop = std::min(n.stop, leaf.stop);
  }
  rise(x);
}

// The subtree of `t` keeps its items and its least key (0, that of a run and
// of an item of the source list): only the nodes between it and the leaf
// count the leaf.
void ListTokens::split_off(Token t, Token x) noexcept {
  links_[t].own -= links_[x].own;
  attach_after(t, x);
  const Link& leaf = links_[x];
  for (Token u = leaf.parent; u != t; u = links_[u].parent) {
    Link& n = links_[u];
    n.items += leaf.items;
    n.stop = 0;
  }
  rise(x);
}

std::int64_t ListTokens::rank(Token t) const noexcept {
  std::int64_t at = links_[links_[t].left].items;
  for (Token p = links_[t].parent; p != 0; t = p, p = links_[p].parent) {
    if (links_[p].right == t) at += links_[links_[p].left].items + own(p);
  }
  return at;
}

ListTokens::Token ListTokens::find(std::int64_t position, std::int64_t& offset) const noexcept {
  Token t = root_;
  for (;;) {
    const Link& n = links_[t];
    const std::int64_t left = links_[n.left].items;
    if (position < left) {
      t = n.left;
      continue;
    }
    position -= left;
    if (position < own(t)) {
      offset = position;
      return t;
    }
    position -= own(t);
    t = n.right;
  }
}

ListTokens::Token ListTokens::item_at(std::int64_t position) {
  std::int64_t offset = 0;
  const Token t = find(position, offset);
  if (!facts_[t].run) return t;
  const std::int64_t rest = links_[t].own - offset - 1;
  // The rest of the run after the item follows it as a run of its own.
  if (rest > 0) split_off(t, make(rest, true, true));
  if (offset == 0) {
    // The run's first item: the node itself becomes the token (both keys
    // are 0).
    facts_[t].run = false;
    return t;
  }
  // The run keeps the items before; the token follows it.
  const Token item = make(1, false, true);
  split_off(t, item);
  return item;
}

ListTokens::Token ListTokens::insert_at(std::int64_t position, std::uint32_t serial) {
  const Token item = make(1, false, true);
  facts_[item].uses.created = serial;
  if (position == 0) {
    insert_after(0, item);
    return item;
  }
  std::int64_t offset = 0;
  const Token t = find(position - 1, offset);
  const std::int64_t rest = links_[t].own - offset - 1;
  // Inside a run: the run keeps the items up to the position.
  if (rest > 0) split_off(t, make(rest, true, true));
  // Right after the node that ends with the item before the position.
  insert_after(t, item);
  return item;
}

// The node stays where it is, standing for no item, with no key.
void ListTokens::erase(Token t) {
  const std::int64_t was = own(t);
  const std::uint32_t key_was = stop_key(t);
  facts_[t].erased = true;
  facts_[t].present = false;
  links_[t].own = 0;
  change_up(t, -was, key_was);
}

void ListTokens::set(Token t, bool present, const Uses& uses) noexcept {
  const std::int64_t was = own(t);
  const std::uint32_t key_was = stop_key(t);
  facts_[t].present = present;
  facts_[t].uses = uses;
  links_[t].own = present ? 1 : 0;
  change_up(t, own(t) - was, key_was);
}

// Up the path: the items by the change; the least key, where it falls, by
// the new key alone, and where it rises, from the children again for as long
// as that changes it.
void ListTokens::change_up(Token t, std::int64_t change, std::uint32_t key_was) noexcept {
  const std::uint32_t key = stop_key(t);
  bool rekey = key > key_was;
  for (Token u = t; u != 0; u = links_[u].parent) {
    Link& n = links_[u];
    n.items += change;
    if (key < key_was) {
      n.stop = std::min(n.stop, key);
    } else if (rekey) {
      const std::uint32_t stop = std::min({stop_key(u), links_[n.left].stop, links_[n.right].stop});
      rekey = stop != n.stop;
      n.stop = stop;
    }
  }
}

ListTokens::Token ListTokens::last_stop_in(Token t, std::uint32_t serial) const noexcept {
  while (t != 0 && links_[t].stop < serial) {
    const Link& n = links_[t];
    if (links_[n.right].stop < serial) {
      t = n.right;
    } else if (stop_key(t) < serial) {
      return t;
    } else {
      t = n.left;
    }
  }
  return 0;
}

ListTokens::Token ListTokens::last_stop_before(Token t, std::uint32_t serial) const noexcept {
  if (Token found = last_stop_in(links_[t].left, serial)) return found;
  for (Token p = links_[t].parent; p != 0; t = p, p = links_[p].parent) {
    if (links_[p].right != t) continue;
    if (stop_key(p) < serial) return p;
    if (Token found = last_stop_in(links_[p].left, serial)) return found;
  }
  return 0;
}

bool ListTokens::present_from(Token t, std::uint32_t serial) const noexcept {
  const Facts& f = facts_[t];
  return f.run || (!f.uses.removed && f.uses.created < serial);
}

ListTokens::Replay::Replay(const ListTokens& tokens)
    : slot_(tokens.links_.size(), 0), tree_(tokens.links_.size() + 1, 0) {
  // The order, walked in full: each node gets its place, and the tree the
  // items present before the first operation (those of the source list).
  std::vector<Token> stack;
  std::size_t next = 1;
  for (Token t = tokens.root_; t != 0 || !stack.empty();) {
    if (t != 0) {
      stack.push_back(t);
      t = tokens.links_[t].left;
      continue;
    }
    t = stack.back();
    stack.pop_back();
    const Link& n = tokens.links_[t];
    const Facts& f = tokens.facts_[t];
    slot_[t] = static_cast<std::uint32_t>(next);
    // A run stands for its items, a token of the source list for one.
    tree_[next] = f.run ? n.own : f.uses.created == 0 ? 1 : 0;
    ++next;
    t = n.right;
  }
  for (std::size_t i = 1; i < tree_.size(); ++i) {
    const std::size_t up = i + (i & (~i + 1));
    if (up < tree_.size()) tree_[up] += tree_[i];
  }
}

void ListTokens::Replay::add(std::size_t at, std::int64_t amount) noexcept {
  for (; at < tree_.size(); at += at & (~at + 1)) tree_[at] += amount;
}

std::int64_t ListTokens::Replay::before(std::size_t at) const noexcept {
  std::int64_t sum = 0;
  for (--at; at > 0; at -= at & (~at + 1)) sum += tree_[at];
  return sum;
}

std::int64_t ListTokens::Replay::take(Token t) noexcept {
  const std::int64_t position = before(slot_[t]);
  add(slot_[t], -1);
  return position;
}

std::int64_t ListTokens::Replay::put(Token t) noexcept {
  add(slot_[t], 1);
  return before(slot_[t]);
}

std::int64_t ListTokens::Replay::read(Token t) const noexcept { return before(slot_[t]); }

}  // namespace brevander
