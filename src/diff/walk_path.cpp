// The walk path: holding the pairs it stands in, and the check of the dict
// pairs still open as aligned.
#include "diff/walk_path.h"

#include "diff/json_eq.h"
#include "host/host.h"

namespace brevander {
namespace {

// 1 when the keys of both dicts match position by position from the given
// PyDict_Next positions on, 0 when not, -1 with the exception set.
int keys_aligned(PyObject* src, PyObject* dst, Py_ssize_t ps, Py_ssize_t pd) {
  PyObject* ks;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* value;
  while (PyDict_Next(src, &ps, &ks, &value)) {
    if (!PyDict_Next(dst, &pd, &kd, &value)) return 0;
    int match = str_keys_equal(ks, kd);
    if (match != 1) return match;
  }
  return 1;
}

}  // namespace

void WalkPath::hold() {
  if (held_.capacity() == 0) {
    held_.reserve(2 * levels_.capacity());
    path_.reserve(levels_.capacity());
  }
  for (std::size_t j = path_.size(); j < levels_.size(); ++j) {
    const Level& level = levels_[j];
    held_.push_back(Ref::borrow(level.src));
    held_.push_back(Ref::borrow(level.dst));
    path_.push_back(level.key != nullptr ? Part::of_key(Ref::borrow(level.key))
                                         : Part::of_index(level.index));
  }
}

Walk WalkPath::settle_open() {
  Walk result = Walk::Done;
  for (const OpenPair& pair : open_) {
    int aligned = keys_aligned(pair.src, pair.dst, pair.pos_src, pair.pos_dst);
    if (aligned == 1) continue;
    if (aligned == 0) restart_ = pair.id;
    result = aligned == 0 ? Walk::Restart : Walk::Failed;
    break;
  }
  open_.clear();
  return result;
}

}  // namespace brevander
