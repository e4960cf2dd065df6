// The token order of one list: a treap by position, with parent links for
// ranking a token from below.
#include "diff/list_tokens.h"

#include <algorithm>

namespace brevander {
namespace {

// As many items as any list can have: the run at the end of the order.
constexpr std::int64_t kEndless = std::int64_t{1} << 40;

}  // namespace

ListTokens::ListTokens() : nodes_(1) {
  // Node 0 is the empty subtree.
  nodes_[0].weight = 0;
  nodes_[0].present = false;
  nodes_[0].stop = UINT32_MAX;
  root_ = make(kEndless, true, true);
}

ListTokens::Token ListTokens::make(std::int64_t weight, bool run, bool present) {
  Node node;
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  node.priority = seed_;
  node.weight = weight;
  node.run = run;
  node.present = present;
  node.items = present ? weight : 0;
  node.stop = 0;  // the key of a run, and of an item not yet put in
  nodes_.push_back(node);
  return static_cast<Token>(nodes_.size() - 1);
}

void ListTokens::pull(Token t) noexcept {
  Node& n = nodes_[t];
  n.items = own(t) + nodes_[n.left].items + nodes_[n.right].items;
  n.stop = std::min({stop_key(t), nodes_[n.left].stop, nodes_[n.right].stop});
}

void ListTokens::rotate_up(Token x) noexcept {
  const Token p = nodes_[x].parent;
  const Token g = nodes_[p].parent;
  Token inner = 0;
  if (nodes_[p].left == x) {
    inner = nodes_[x].right;
    nodes_[p].left = inner;
    nodes_[x].right = p;
  } else {
    inner = nodes_[x].left;
    nodes_[p].right = inner;
    nodes_[x].left = p;
  }
  if (inner != 0) nodes_[inner].parent = p;
  nodes_[p].parent = x;
  nodes_[x].parent = g;
  if (g == 0) {
    root_ = x;
  } else if (nodes_[g].left == p) {
    nodes_[g].left = x;
  } else {
    nodes_[g].right = x;
  }
  // The subtree that `p` headed keeps its items and keys, now under `x`.
  nodes_[x].items = nodes_[p].items;
  nodes_[x].stop = nodes_[p].stop;
  pull(p);
}

// The leaf place right after `t` is its right child, or else the front of
// its right subtree; the front of the order is the front of the tree.
void ListTokens::attach_after(Token t, Token x) noexcept {
  Token parent = t;
  bool left = false;
  Token at = t == 0 ? root_ : nodes_[t].right;
  if (at != 0) {
    while (nodes_[at].left != 0) at = nodes_[at].left;
    parent = at;
    left = true;
  }
  (left ? nodes_[parent].left : nodes_[parent].right) = x;
  Node& leaf = nodes_[x];
  leaf.parent = parent;
  leaf.items = own(x);
  leaf.stop = stop_key(x);
}

void ListTokens::rise(Token x) noexcept {
  const Node& n = nodes_[x];
  while (n.parent != 0 && nodes_[n.parent].priority < n.priority) rotate_up(x);
}

void ListTokens::insert_after(Token t, Token x) noexcept {
  attach_after(t, x);
  const Node& leaf = nodes_[x];
  for (Token u = leaf.parent; u != 0; u = nodes_[u].parent) {
    Node& n = nodes_[u];
    n.items += leaf.items;
    n.stop = std::min(n.stop, leaf.stop);
  }
  rise(x);
}

// The subtree of `t` keeps its items and its least key (0, that of a run and
// of an item of the source list): only the nodes between it and the leaf
// count the leaf.
void ListTokens::split_off(Token t, Token x) noexcept {
  nodes_[t].weight -= nodes_[x].weight;
  attach_after(t, x);
  const Node& leaf = nodes_[x];
  for (Token u = leaf.parent; u != t; u = nodes_[u].parent) {
    Node& n = nodes_[u];
    n.items += leaf.items;
    n.stop = 0;
  }
  rise(x);
}

std::int64_t ListTokens::rank(Token t) const noexcept {
  std::int64_t at = nodes_[nodes_[t].left].items;
  for (Token p = nodes_[t].parent; p != 0; t = p, p = nodes_[p].parent) {
    if (nodes_[p].right == t) at += nodes_[nodes_[p].left].items + own(p);
  }
  return at;
}

ListTokens::Token ListTokens::find(std::int64_t position, std::int64_t& offset) const noexcept {
  Token t = root_;
  for (;;) {
    const Node& n = nodes_[t];
    const std::int64_t left = nodes_[n.left].items;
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
  if (!nodes_[t].run) return t;
  const std::int64_t rest = nodes_[t].weight - offset - 1;
  // The rest of the run after the item follows it as a run of its own.
  if (rest > 0) split_off(t, make(rest, true, true));
  if (offset == 0) {
    // The run's first item: the node itself becomes the token (both keys
    // are 0).
    nodes_[t].run = false;
    return t;
  }
  // The run keeps the items before; the token follows it.
  const Token item = make(1, false, true);
  split_off(t, item);
  return item;
}

ListTokens::Token ListTokens::insert_at(std::int64_t position, std::uint32_t serial) {
  const Token item = make(1, false, true);
  nodes_[item].uses.created = serial;
  if (position == 0) {
    insert_after(0, item);
    return item;
  }
  std::int64_t offset = 0;
  const Token t = find(position - 1, offset);
  const std::int64_t rest = nodes_[t].weight - offset - 1;
  // Inside a run: the run keeps the items up to the position.
  if (rest > 0) split_off(t, make(rest, true, true));
  // Right after the node that ends with the item before the position.
  insert_after(t, item);
  return item;
}

// The node stays where it is, standing for no item, with no key.
void ListTokens::erase(Token t) {
  nodes_[t].erased = true;
  nodes_[t].present = false;
  for (Token u = t; u != 0; u = nodes_[u].parent) pull(u);
}

void ListTokens::set(Token t, bool present, const Uses& uses) noexcept {
  const std::int64_t was = own(t);
  const std::uint32_t key_was = stop_key(t);
  nodes_[t].present = present;
  nodes_[t].uses = uses;
  const std::int64_t change = own(t) - was;
  const std::uint32_t key = stop_key(t);
  // Up the path: the items by the change; the least key, where it falls, by
  // the new key alone, otherwise from the children again.
  for (Token u = t; u != 0; u = nodes_[u].parent) {
    Node& n = nodes_[u];
    n.items += change;
    if (key < key_was) {
      n.stop = std::min(n.stop, key);
    } else if (key > key_was) {
      n.stop = std::min({stop_key(u), nodes_[n.left].stop, nodes_[n.right].stop});
    }
  }
}

ListTokens::Token ListTokens::last_stop_in(Token t, std::uint32_t serial) const noexcept {
  while (t != 0 && nodes_[t].stop < serial) {
    const Node& n = nodes_[t];
    if (nodes_[n.right].stop < serial) {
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
  if (Token found = last_stop_in(nodes_[t].left, serial)) return found;
  for (Token p = nodes_[t].parent; p != 0; t = p, p = nodes_[p].parent) {
    if (nodes_[p].right != t) continue;
    if (stop_key(p) < serial) return p;
    if (Token found = last_stop_in(nodes_[p].left, serial)) return found;
  }
  return 0;
}

bool ListTokens::present_from(Token t, std::uint32_t serial) const noexcept {
  const Node& n = nodes_[t];
  return n.run || (!n.uses.removed && n.uses.created < serial);
}

ListTokens::Replay::Replay(const ListTokens& tokens)
    : slot_(tokens.nodes_.size(), 0), tree_(tokens.nodes_.size() + 1, 0) {
  // The order, walked in full: each node gets its place, and the tree the
  // items present before the first operation (those of the source list).
  std::vector<Token> stack;
  std::size_t next = 1;
  for (Token t = tokens.root_; t != 0 || !stack.empty();) {
    if (t != 0) {
      stack.push_back(t);
      t = tokens.nodes_[t].left;
      continue;
    }
    t = stack.back();
    stack.pop_back();
    const Node& n = tokens.nodes_[t];
    slot_[t] = static_cast<std::uint32_t>(next);
    tree_[next] = n.run || n.uses.created == 0 ? n.weight : 0;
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
