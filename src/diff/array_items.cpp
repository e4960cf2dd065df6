// Array items in the order jsonpatch's _ArrayItems keeps by labels, and the
// arena of locations.
#include "diff/array_items.h"

namespace brevander {

namespace {

// The priority of node `n` in the treap: any well spread function of it.
std::uint32_t priority(std::uint32_t n) {
  std::uint32_t x = n * 0x9E3779B9u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  return x ^ (x >> 16);
}

// The lowest set bit of a Fenwick index.
std::size_t low_bit(std::size_t i) { return i & (~i + 1); }

}  // namespace

std::uint32_t ArrayItems::make(std::uint32_t initial) {
  auto n = static_cast<std::uint32_t>(nodes_.size());
  nodes_.emplace_back();
  initial_.push_back(initial);
  here_.push_back(nullptr);
  return n;
}

std::uint32_t ArrayItems::at(std::size_t index) {
  unrank();
  // The source items after the ones the diff has dealt with are made when
  // first asked for, at the end of the order, as one run.
  if (nodes_[root_].count <= index) append_initial(index + 1 - nodes_[root_].count);
  std::uint32_t n = root_;
  for (;;) {
    const Node& node = nodes_[n];
    std::size_t before = nodes_[node.left].count;
    if (index < before) {
      n = node.left;
      continue;
    }
    index -= before;
    if (index < node.present) {
      return node.present > 1 ? split(n, static_cast<std::uint32_t>(index)) : n;
    }
    index -= node.present;
    n = node.right;
  }
}

std::uint32_t ArrayItems::split(std::uint32_t run, std::uint32_t offset) {
  const std::uint32_t size = nodes_[run].present;
  std::uint32_t item = run;
  if (offset > 0) {
    initial_[run] = offset;
    weigh(run, offset);
    item = make(1);
    link_after(run, item);
  }
  initial_[item] = 1;
  weigh(item, 1);
  const std::uint32_t rest = size - offset - 1;
  if (rest > 0) {
    std::uint32_t after = make(rest);
    link_after(item, after);
    weigh(after, rest);
  }
  return item;
}

std::uint32_t ArrayItems::insert(std::size_t index) {
  unrank();
  std::uint32_t before = index == 0 ? 0 : at(index - 1);
  std::uint32_t n = make(0);
  link_after(before, n);
  add(n);
  return n;
}

void ArrayItems::append_initial(std::size_t count) {
  // The new node is the last one, so it joins the tree on its right spine
  // and rotates up along it only: the nodes that leave the spine take their
  // counts from subtrees that appending no longer changes. The counts of the
  // nodes left on the spine, the last node's ancestors, are made at the end.
  auto size = static_cast<std::uint32_t>(count);
  std::uint32_t n = make(size);
  nodes_[n].present = size;
  nodes_[n].count = size;
  link_after(last_, n);
  for (n = last_; n != 0; n = nodes_[n].parent) recount(n);
}

void ArrayItems::link_after(std::uint32_t before, std::uint32_t n) {
  if (root_ == 0) {
    root_ = last_ = n;
    return;
  }
  std::uint32_t at = 0;
  if (before == 0) {
    at = root_;
    while (nodes_[at].left != 0) at = nodes_[at].left;
    nodes_[at].left = n;
  } else if (nodes_[before].right == 0) {
    at = before;
    nodes_[at].right = n;
  } else {
    at = nodes_[before].right;
    while (nodes_[at].left != 0) at = nodes_[at].left;
    nodes_[at].left = n;
  }
  nodes_[n].parent = at;
  if (before == last_) last_ = n;
  rotate_up(n);
}

void ArrayItems::recount(std::uint32_t n) {
  Node& node = nodes_[n];
  node.count = nodes_[node.left].count + nodes_[node.right].count + node.present;
}

void ArrayItems::rotate_up(std::uint32_t n) {
  // The new node weighs nothing yet, so the counts above it hold as they are.
  const std::uint32_t rank = priority(n);
  while (nodes_[n].parent != 0 && rank > priority(nodes_[n].parent)) {
    std::uint32_t p = nodes_[n].parent;
    std::uint32_t grand = nodes_[p].parent;
    Node& node = nodes_[n];
    Node& up = nodes_[p];
    if (up.left == n) {
      up.left = node.right;
      if (node.right != 0) nodes_[node.right].parent = p;
      node.right = p;
    } else {
      up.right = node.left;
      if (node.left != 0) nodes_[node.left].parent = p;
      node.left = p;
    }
    up.parent = n;
    node.parent = grand;
    if (grand == 0) {
      root_ = n;
    } else if (nodes_[grand].left == p) {
      nodes_[grand].left = n;
    } else {
      nodes_[grand].right = n;
    }
    recount(p);
    recount(n);
  }
}

void ArrayItems::weigh(std::uint32_t n, std::uint32_t present) {
  std::uint32_t old = nodes_[n].present;
  nodes_[n].present = present;
  for (; n != 0; n = nodes_[n].parent) nodes_[n].count = nodes_[n].count + present - old;
}

std::size_t ArrayItems::index_of(std::uint32_t n) const {
  std::size_t index = 0;
  if (!ranked_.empty()) {
    for (std::size_t i = ranks_[n]; i > 0; i &= i - 1) index += ranked_[i];
    return index;
  }
  index = nodes_[nodes_[n].left].count;
  for (std::uint32_t p = nodes_[n].parent; p != 0; n = p, p = nodes_[p].parent) {
    const Node& up = nodes_[p];
    if (up.right == n) index += nodes_[up.left].count + up.present;
  }
  return index;
}

void ArrayItems::add(std::uint32_t n) {
  if (ranked_.empty()) {
    weigh(n, nodes_[n].present + 1);
    return;
  }
  ++nodes_[n].present;
  for (std::size_t i = ranks_[n] + 1; i < ranked_.size(); i += low_bit(i)) ++ranked_[i];
}

void ArrayItems::remove(std::uint32_t n) {
  if (nodes_[n].present == 0) return;
  if (ranked_.empty()) {
    weigh(n, nodes_[n].present - 1);
    return;
  }
  --nodes_[n].present;
  for (std::size_t i = ranks_[n] + 1; i < ranked_.size(); i += low_bit(i)) --ranked_[i];
}

void ArrayItems::reset() {
  ranked_.clear();
  if (root_ == 0) return;
  // The nodes in order, each given its place; the Fenwick tree is built in
  // one pass, each entry adding itself to the next entry that covers it.
  ranks_.assign(nodes_.size(), 0);
  ranked_.assign(nodes_.size(), 0);
  std::vector<std::uint32_t> pending;
  std::uint32_t rank = 0;
  for (std::uint32_t n = root_; n != 0 || !pending.empty();) {
    while (n != 0) {
      pending.push_back(n);
      n = nodes_[n].left;
    }
    n = pending.back();
    pending.pop_back();
    nodes_[n].present = initial_[n];
    ranks_[n] = rank++;
    ranked_[rank] += nodes_[n].present;
    n = nodes_[n].right;
  }
  for (std::size_t i = 1; i < ranked_.size(); ++i) {
    std::size_t next = i + low_bit(i);
    if (next < ranked_.size()) ranked_[next] += ranked_[i];
  }
}

void ArrayItems::unrank() {
  if (ranked_.empty()) return;
  ranked_.clear();
  // Every node in pre-order; counted in the reverse order, each node after
  // the nodes below it.
  std::vector<std::uint32_t> order;
  order.reserve(nodes_.size());
  order.push_back(root_);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& node = nodes_[order[i]];
    if (node.left != 0) order.push_back(node.left);
    if (node.right != 0) order.push_back(node.right);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) recount(*it);
}

void set_present(const Location* location, bool present) {
  if (location == nullptr || location->array == nullptr) return;
  if (present) {
    location->array->add(location->item);
  } else {
    location->array->remove(location->item);
  }
}

Location* Locations::member(Location* parent, PyObject* key) {
  return &steps_.emplace_back(
      Location{parent, key, nullptr, 0, parent == nullptr ? 1 : parent->depth + 1});
}

Location* Locations::element(Location* parent, ArrayItems* array, std::uint32_t item) {
  Location*& here = array->here(item);
  if (here == nullptr) {
    here = &steps_.emplace_back(
        Location{parent, nullptr, array, item, parent == nullptr ? 1 : parent->depth + 1});
  }
  return here;
}

ArrayItems* Locations::array() { return &arrays_.emplace_back(); }

void Locations::reset_arrays() {
  arrays_.for_each([](ArrayItems& array) { array.reset(); });
}

}  // namespace brevander
