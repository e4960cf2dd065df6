// Array items ordered by labels, as jsonpatch's _ArrayItems orders them, and
// the arena of locations.
#include "diff/array_items.h"

#include <algorithm>

namespace brevander {

ArrayItem* ArrayItems::make(std::int64_t label, bool initial) {
  arena_.push_back(ArrayItem{this, label, initial});
  return &arena_.back();
}

ArrayItem* ArrayItems::at(std::size_t index) {
  // The source items after the ones the diff has dealt with are made when
  // first asked for.
  while (present_.size() <= index) {
    std::int64_t label = labels_.empty() ? 0 : labels_.back() + kGap;
    ArrayItem* item = make(label, true);
    items_.push_back(item);
    labels_.push_back(label);
    present_.push_back(item);
    present_labels_.push_back(label);
  }
  return present_[index];
}

ArrayItem* ArrayItems::insert(std::size_t index) {
  std::size_t position = 0;
  if (index != 0) {
    std::int64_t before = at(index - 1)->label;
    position = static_cast<std::size_t>(std::upper_bound(labels_.begin(), labels_.end(), before) -
                                        labels_.begin());
  }
  std::int64_t label;
  if (position == 0 || position == labels_.size()) {
    if (labels_.empty()) {
      label = 0;
    } else if (position == 0) {
      label = labels_.front() - kGap;
    } else {
      label = labels_.back() + kGap;
    }
  } else {
    if (labels_[position] - labels_[position - 1] < 2) relabel();
    std::int64_t low = labels_[position - 1];
    std::int64_t high = labels_[position];
    label = low + std::min(kStep, (high - low) / 2);
  }
  ArrayItem* item = make(label, false);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), item);
  labels_.insert(labels_.begin() + static_cast<std::ptrdiff_t>(position), label);
  add(item);
  return item;
}

void ArrayItems::relabel() {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    labels_[i] = static_cast<std::int64_t>(i) * kGap;
    items_[i]->label = labels_[i];
  }
  for (std::size_t i = 0; i < present_.size(); ++i) present_labels_[i] = present_[i]->label;
}

std::size_t ArrayItems::index_of(const ArrayItem* item) const {
  return static_cast<std::size_t>(
      std::lower_bound(present_labels_.begin(), present_labels_.end(), item->label) -
      present_labels_.begin());
}

void ArrayItems::add(ArrayItem* item) {
  auto at = std::lower_bound(present_labels_.begin(), present_labels_.end(), item->label);
  auto offset = at - present_labels_.begin();
  present_.insert(present_.begin() + offset, item);
  present_labels_.insert(at, item->label);
}

void ArrayItems::remove(ArrayItem* item) {
  auto at = std::lower_bound(present_labels_.begin(), present_labels_.end(), item->label);
  auto offset = at - present_labels_.begin();
  present_.erase(present_.begin() + offset);
  present_labels_.erase(at);
}

void ArrayItems::reset() {
  present_.clear();
  present_labels_.clear();
  for (ArrayItem* item : items_) {
    if (!item->initial) continue;
    present_.push_back(item);
    present_labels_.push_back(item->label);
  }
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
