// Array items in the order jsonpatch's _ArrayItems keeps by labels, and the
// arena of locations.
#include "diff/array_items.h"

namespace brevander {

namespace {

std::size_t count_of(const ArrayItem* item) { return item == nullptr ? 0 : item->count; }

void recount(ArrayItem* item) {
  item->count = count_of(item->left) + count_of(item->right) + item->present;
}

}  // namespace

ArrayItem* ArrayItems::make(bool initial) {
  // xorshift64: the priorities only need to be spread, not unpredictable.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 7;
  seed_ ^= seed_ << 17;
  arena_.push_back(ArrayItem{this, initial});
  ArrayItem* item = &arena_.back();
  item->priority = static_cast<std::uint32_t>(seed_ >> 32);
  all_.push_back(item);
  return item;
}

ArrayItem* ArrayItems::at(std::size_t index) {
  unrank();
  // The source items after the ones the diff has dealt with are made when
  // first asked for, at the end of the order.
  while (present_count() <= index) {
    ArrayItem* item = make(true);
    link_after(last_, item);
    weigh(item, 1);
  }
  ArrayItem* node = root_;
  for (;;) {
    std::size_t before = count_of(node->left);
    if (index < before) {
      node = node->left;
      continue;
    }
    index -= before;
    if (index < node->present) return node;
    index -= node->present;
    node = node->right;
  }
}

ArrayItem* ArrayItems::insert(std::size_t index) {
  unrank();
  ArrayItem* before = index == 0 ? nullptr : at(index - 1);
  ArrayItem* item = make(false);
  link_after(before, item);
  add(item);
  return item;
}

void ArrayItems::link_after(ArrayItem* before, ArrayItem* item) {
  if (root_ == nullptr) {
    root_ = last_ = item;
    return;
  }
  if (before == nullptr) {
    ArrayItem* first = root_;
    while (first->left != nullptr) first = first->left;
    first->left = item;
    item->parent = first;
  } else if (before->right == nullptr) {
    before->right = item;
    item->parent = before;
  } else {
    ArrayItem* next = before->right;
    while (next->left != nullptr) next = next->left;
    next->left = item;
    item->parent = next;
  }
  if (before == last_) last_ = item;
  rotate_up(item);
}

void ArrayItems::rotate_up(ArrayItem* item) {
  // The new item weighs nothing yet, so the counts above it hold as they are.
  while (item->parent != nullptr && item->priority > item->parent->priority) {
    ArrayItem* parent = item->parent;
    ArrayItem* grand = parent->parent;
    if (parent->left == item) {
      parent->left = item->right;
      if (item->right != nullptr) item->right->parent = parent;
      item->right = parent;
    } else {
      parent->right = item->left;
      if (item->left != nullptr) item->left->parent = parent;
      item->left = parent;
    }
    parent->parent = item;
    item->parent = grand;
    if (grand == nullptr) {
      root_ = item;
    } else if (grand->left == parent) {
      grand->left = item;
    } else {
      grand->right = item;
    }
    recount(parent);
    recount(item);
  }
}

void ArrayItems::weigh(ArrayItem* item, std::uint32_t present) {
  std::uint32_t old = item->present;
  item->present = present;
  for (ArrayItem* node = item; node != nullptr; node = node->parent) {
    node->count = node->count + present - old;
  }
}

std::size_t ArrayItems::index_of(const ArrayItem* item) const {
  std::size_t index = 0;
  if (!ranked_.empty()) {
    for (std::size_t i = item->rank; i > 0; i &= i - 1) index += ranked_[i];
    return index;
  }
  index = count_of(item->left);
  for (const ArrayItem* node = item; node->parent != nullptr; node = node->parent) {
    const ArrayItem* parent = node->parent;
    if (parent->right == node) index += count_of(parent->left) + parent->present;
  }
  return index;
}

void ArrayItems::add(ArrayItem* item) {
  if (ranked_.empty()) {
    weigh(item, item->present + 1);
    return;
  }
  ++item->present;
  for (std::size_t i = item->rank + 1; i < ranked_.size(); i += i & (~i + 1)) ++ranked_[i];
}

void ArrayItems::remove(ArrayItem* item) {
  if (item->present == 0) return;
  if (ranked_.empty()) {
    weigh(item, item->present - 1);
    return;
  }
  --item->present;
  for (std::size_t i = item->rank + 1; i < ranked_.size(); i += i & (~i + 1)) --ranked_[i];
}

void ArrayItems::reset() {
  ranked_.clear();
  if (root_ == nullptr) return;
  // The items in order, each given its place; the Fenwick tree is built in
  // one pass, each entry adding itself to the next entry that covers it.
  ranked_.assign(all_.size() + 1, 0);
  std::vector<ArrayItem*> pending;
  std::size_t rank = 0;
  for (ArrayItem* node = root_; node != nullptr || !pending.empty();) {
    while (node != nullptr) {
      pending.push_back(node);
      node = node->left;
    }
    node = pending.back();
    pending.pop_back();
    node->present = node->initial ? 1 : 0;
    node->rank = rank++;
    ranked_[rank] += node->present;
    node = node->right;
  }
  for (std::size_t i = 1; i < ranked_.size(); ++i) {
    std::size_t next = i + (i & (~i + 1));
    if (next < ranked_.size()) ranked_[next] += ranked_[i];
  }
}

void ArrayItems::unrank() {
  if (ranked_.empty()) return;
  ranked_.clear();
  // Every node in pre-order; counted in the reverse order, each node after
  // the nodes below it.
  std::vector<ArrayItem*> order;
  order.reserve(all_.size());
  order.push_back(root_);
  for (std::size_t i = 0; i < order.size(); ++i) {
    ArrayItem* node = order[i];
    if (node->left != nullptr) order.push_back(node->left);
    if (node->right != nullptr) order.push_back(node->right);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) recount(*it);
}

void set_present(const Location* location, bool present) {
  if (location == nullptr || location->item == nullptr) return;
  ArrayItem* item = location->item;
  if (present) {
    item->array->add(item);
  } else {
    item->array->remove(item);
  }
}

Location* Locations::member(Location* parent, PyObject* key) {
  steps_.push_back(Location{parent, key, nullptr, parent == nullptr ? 1 : parent->depth + 1});
  return &steps_.back();
}

Location* Locations::element(Location* parent, ArrayItem* item) {
  if (item->here == nullptr) {
    steps_.push_back(Location{parent, nullptr, item, parent == nullptr ? 1 : parent->depth + 1});
    item->here = &steps_.back();
  }
  return item->here;
}

ArrayItems* Locations::array() {
  arrays_.emplace_back(items_);
  return &arrays_.back();
}

void Locations::reset_arrays() {
  for (ArrayItems& array : arrays_) array.reset();
}

}  // namespace brevander
