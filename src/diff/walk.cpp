// The comparison walk: descends into pairs of dicts and pairs of lists and
// reports every difference to the Builder.
#include <algorithm>

#include "diff/builder.h"
#include "diff/json_eq.h"
#include "module/host.h"

namespace brevander {
namespace {

// The text under which a dict key enters a path: the key itself when it is
// an exact str, str(key) otherwise. Empty with the exception set.
Ref key_text(PyObject* key) {
  if (is_str(key)) return Ref::borrow(key);
  return Ref::steal(PyObject_Str(key));
}

// Whether two keys at one position match: the same object, or equal exact
// strs. 1, 0, or -1 with the exception set.
int keys_match(PyObject* ks, PyObject* kd) {
  if (ks == kd) return 1;
  if (!is_str(ks) || !is_str(kd)) return 0;
  return strs_equal(ks, kd);
}

// 1 when the keys of both dicts match position by position from the given
// PyDict_Next positions on, 0 when not, -1 with the exception set.
int keys_aligned(PyObject* src, PyObject* dst, Py_ssize_t ps, Py_ssize_t pd) {
  PyObject* ks;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* value;
  while (PyDict_Next(src, &ps, &ks, &value)) {
    if (!PyDict_Next(dst, &pd, &kd, &value)) return 0;
    int match = keys_match(ks, kd);
    if (match != 1) return match;
  }
  return 1;
}

// Whether indexing or pairing `value` as an added or removed item may run
// Python code: only the hashing or equality of something in it that is not
// JSON can.
bool may_run_python(PyObject* value) {
  if (is_scalar(value)) return false;
  if (!is_dict(value) && !is_list(value)) return true;
  // No Python code runs here, so nothing changes the value while it is read.
  int json = serializable(value, 0);
  if (json < 0) PyErr_Clear();
  return json != 1;
}

// Exact strs and ints: items that the walk and the index of pending
// operations both compare by plain equality, without running Python code.
bool plain(PyObject* o) noexcept { return is_str(o) || is_int(o); }

// Whether two plain items are equal: 1, 0, or -1 with the exception set.
int plain_equal(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (is_str(a) != is_str(b)) return 0;
  return is_str(a) ? strs_equal(a, b) : ints_equal(a, b);
}

// The list pair from position `i` on (within the first `n` positions of
// both), where `src[i]` and `dst[i]` are plain and differ: how far it reads
// as one plain item moved, with every position on the way differing. Exact
// lists are read in range while no Python code runs, so the reads cannot
// fail. 1 when the moved item is found, with the move's positions; 0 when
// not, with `end`, the first position that does not fit; -1 with the
// exception set. b below is the first position after i that holds the moved
// item.
//
// Moved later: dst[i..b-1] is src[i+1..b] and dst[b] is src[i].
int moved_later(PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n, Py_ssize_t& from,
                Py_ssize_t& to, Py_ssize_t& end) {
  PyObject* first = PyList_GetItem(src, i);
  for (Py_ssize_t j = i;; ++j) {
    end = j;
    PyObject* x = PyList_GetItem(src, j);
    PyObject* y = PyList_GetItem(dst, j);
    if (!plain(x) || !plain(y)) return 0;
    if (j > i) {
      int eq = plain_equal(y, first);
      if (eq != 0) {
        from = i;
        to = j;
        return eq;
      }
      // src[j] is dst[j-1]: the position must still differ.
      if ((eq = plain_equal(x, y)) != 0) return eq < 0 ? -1 : 0;
    }
    if (j + 1 >= n) return 0;
    PyObject* next = PyList_GetItem(src, j + 1);
    if (!plain(next)) return 0;
    int eq = plain_equal(y, next);
    if (eq != 1) return eq;
  }
}

// Moved earlier: dst[i] is src[b] and dst[i+1..b] is src[i..b-1]. A swap of
// neighbours reads as moved later.
int moved_earlier(PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n, Py_ssize_t& from,
                  Py_ssize_t& to, Py_ssize_t& end) {
  PyObject* moved = PyList_GetItem(dst, i);
  for (Py_ssize_t j = i + 1; j < n; ++j) {
    end = j;
    PyObject* x = PyList_GetItem(src, j);
    PyObject* y = PyList_GetItem(dst, j);
    if (!plain(x) || !plain(y)) return 0;
    int eq = plain_equal(y, PyList_GetItem(src, j - 1));
    if (eq != 1) return eq;
    if ((eq = plain_equal(x, y)) != 0) return eq < 0 ? -1 : 0;
    if ((eq = plain_equal(x, moved)) != 0) {
      if (eq < 0 || j == i + 1) return eq < 0 ? -1 : 0;
      from = j;
      to = i;
      return 1;
    }
  }
  end = n;
  return 0;
}

}  // namespace

void Builder::note_report(PyObject* value) {
  if (!entries_.empty() && may_run_python(value)) ++may_run_;
}

int Builder::aligned_keys_match(PyObject* ks, PyObject* kd) {
  if (ks == kd) return 1;
  if (!is_str(ks) || !is_str(kd)) return 0;
  auto bits = reinterpret_cast<std::uintptr_t>(ks);
  const std::size_t j = (bits >> 4 ^ bits >> 12) % kMatchedSlots;
  std::uint64_t& written = matched_written_[j / 64];
  const std::uint64_t bit = std::uint64_t{1} << (j % 64);
  MatchedKeys& slot = matched_[j];
  if ((written & bit) != 0 && slot.src == ks && slot.dst == kd && slot.epoch == epoch_) return 1;
  int match = strs_equal(ks, kd);
  if (match == 1) {
    slot = {ks, kd, epoch_};
    written |= bit;
  }
  return match;
}

Walk Builder::outcome(Eq eq) { return eq == Eq::Failed ? Walk::Failed : undecided(); }

void Builder::hold() {
  if (held_.capacity() == 0) {
    held_.reserve(2 * levels_.capacity());
    path_.reserve(levels_.capacity());
  }
  for (std::size_t j = path_.size(); j < levels_.size(); ++j) {
    const Level& level = levels_[j];
    held_.push_back(Ref::borrow(level.src));
    held_.push_back(Ref::borrow(level.dst));
    path_.push_back(level.key != nullptr ? Part::key(Ref::borrow(level.key))
                                         : Part::index(level.index));
  }
}

Walk Builder::settle_open() {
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

Walk Builder::compare_values(PyObject* key, PyObject* src, PyObject* dst) {
  PyTypeObject* type = Py_TYPE(src);
  if (type == Py_TYPE(dst) && (type == &PyDict_Type || type == &PyList_Type)) {
    // At the root there is no key: the caller holds both documents.
    if (key == nullptr) return type == &PyDict_Type ? compare_dicts(src, dst) : compare_lists(src, dst);
    enter({key, 0, src, dst});
    Walk result = type == &PyDict_Type ? compare_dicts(src, dst) : compare_lists(src, dst);
    leave();
    return result;
  }
  Eq eq = json_eq(src, dst, levels_.size());
  if (eq == Eq::Equal) return Walk::Done;
  if (eq != Eq::Different) return outcome(eq);
  Walk settled = settle();
  if (settled != Walk::Done) return settled;
  Path path = key != nullptr ? joined(path_, Part::key(Ref::borrow(key))) : clone(path_);
  insert(Verb::Replace, std::move(path), Ref::borrow(dst));
  return Walk::Done;
}

Walk Builder::compare_dicts(PyObject* src, PyObject* dst) {
  if (levels_.size() > kMaxDiffDepth) return undecided();
  Py_ssize_t size = PyDict_Size(src);
  if (size != PyDict_Size(dst)) return compare_dicts_general(src, dst);
  // Two empty dicts: nothing to walk.
  if (size == 0) return Walk::Done;
  return compare_dicts_aligned(src, dst, size);
}

Walk Builder::compare_dicts_aligned(PyObject* src, PyObject* dst, Py_ssize_t size) {
  const std::uint64_t id = ++serial_;
  const std::size_t slot = open_.size();
  if (open_.capacity() == 0) open_.reserve(kNesting);
  open_.push_back({src, dst, 0, 0, id});
  auto is_open = [&] { return slot < open_.size() && open_[slot].id == id; };
  DictWalk walk_src(src, size);
  DictWalk walk_dst(dst, size);
  // The size test of the guard is needed only once Python code may have run.
  std::uint64_t seen = epoch_;
  PyObject* ks;  // borrowed
  PyObject* vs;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* vd;  // borrowed
  // Entries walked to the end while the pair was open: their keys match and
  // their values are equal, since any operation would have been preceded by
  // a settle, which ends the pair's open state or unwinds to it.
  Py_ssize_t completed = 0;
  for (;;) {
    bool test_size = seen != epoch_;
    seen = epoch_;
    int step_src = walk_src.next(&ks, &vs, test_size);
    if (step_src < 0) return Walk::Failed;
    int step_dst = walk_dst.next(&kd, &vd, test_size);
    if (step_dst < 0) return Walk::Failed;
    if (step_src != step_dst) {
      // One dict delivered an entry more than the other: Python code run
      // during the walk changed it.
      (step_src == 1 ? walk_src : walk_dst).next(&ks, &vs);
      if (PyErr_Occurred() == nullptr) internal_error("dictionary keys changed during iteration");
      return Walk::Failed;
    }
    if (step_src == 0) break;
    if (is_open()) {
      int match = aligned_keys_match(ks, kd);
      if (match < 0) return Walk::Failed;
      if (match == 0) {
        // Nothing has been done inside this pair but reading.
        open_.resize(slot);
        return compare_dicts_general(src, dst, completed);
      }
      open_[slot].pos_src = walk_src.position();
      open_[slot].pos_dst = walk_dst.position();
    }
    Walk result;
    if (is_str(ks)) {
      result = compare_values(ks, vs, vd);
    } else {
      Ref held_key = Ref::borrow(ks);
      Ref held_src = Ref::borrow(vs);
      Ref held_dst = Ref::borrow(vd);
      ++may_run_;
      result = settle();  // str() may run Python code
      Ref text;
      if (result == Walk::Done) {
        text = key_text(ks);
        result = text ? compare_values(text.get(), vs, vd) : Walk::Failed;
      }
    }
    if (result == Walk::Restart && restart_ == id) return compare_dicts_general(src, dst, completed);
    if (result != Walk::Done) return result;
    if (is_open()) ++completed;
  }
  if (is_open()) open_.resize(slot);
  return Walk::Done;
}

Walk Builder::compare_str_dicts(PyObject* src, PyObject* dst, Py_ssize_t equal_first, bool& taken) {
  taken = false;
  // This walk's frame on the entry stack, dropped on every way out.
  struct Frame {
    std::vector<Entry>& entries;
    std::size_t base;
    ~Frame() { entries.resize(base); }
  } frame{entries_, entries_.size()};
  // Reading the entries, and looking up str keys in dicts whose keys are
  // all exact strs, runs no Python code: until something may, nothing can
  // change the dicts or drop what the entries point to.
  auto read = [&](PyObject* dict) {
    PyObject* k;  // borrowed
    PyObject* v;  // borrowed
    Py_ssize_t pos = 0;
    Py_ssize_t skip = equal_first;
    while (PyDict_Next(dict, &pos, &k, &v)) {
      if (!is_str(k)) return false;
      if (skip > 0) {
        --skip;
        continue;
      }
      entries_.push_back({k, v, nullptr, pos, false, false});
    }
    return true;
  };
  const Py_ssize_t src_size = PyDict_Size(src);
  const Py_ssize_t dst_size = PyDict_Size(dst);
  const std::size_t s0 = frame.base;
  if (!read(src)) return Walk::Done;
  const std::size_t d0 = entries_.size();
  if (!read(dst)) return Walk::Done;
  const std::size_t end = entries_.size();
  taken = true;

  // Each src key against the next dst key not yet placed: equal keys are on
  // both sides. A dst key that differs and is not in src is an addition and
  // is stepped over; one that is in src elsewhere stops the stepping, and the
  // src key is looked up instead.
  std::size_t j = d0;
  for (std::size_t i = s0; i < d0; ++i) {
    PyObject* key = entries_[i].key;
    bool paired = false;
    for (; j < end; ++j) {
      Entry& d = entries_[j];
      if (d.known) continue;
      int match = key == d.key ? 1 : strs_equal(key, d.key);
      if (match < 0) return Walk::Failed;
      if (match == 1) {
        entries_[i].other = d.value;
        d.known = true;
        paired = true;
        ++j;
        break;
      }
      int present = PyDict_Contains(src, d.key);
      if (present < 0) return Walk::Failed;
      d.known = true;
      d.added = present == 0;
      if (!d.added) break;
    }
    if (paired) continue;
    PyObject* found = PyDict_GetItemWithError(dst, key);  // borrowed
    if (found == nullptr && PyErr_Occurred() != nullptr) return Walk::Failed;
    entries_[i].other = found;
  }
  for (std::size_t k = d0; k < end; ++k) {
    Entry& d = entries_[k];
    if (d.known) continue;
    int present = PyDict_Contains(src, d.key);
    if (present < 0) return Walk::Failed;
    d.added = present == 0;
  }

  // The three passes. Once a step may have run Python code, the passes go
  // on over the dicts themselves, from the entry that step dealt with.
  const std::uint64_t runs = may_run_;
  auto resume = [&](int pass, std::size_t k, std::size_t first) {
    Py_ssize_t size = pass == 1 ? dst_size : src_size;
    auto delivered = equal_first + static_cast<Py_ssize_t>(k - first) + 1;
    return general_passes(src, dst, equal_first,
                          Resume{pass, size, entries_[k].position, delivered});
  };
  for (std::size_t i = s0; i < d0; ++i) {
    const Entry e = entries_[i];
    if (e.other != nullptr) continue;
    note_report(e.value);
    if (!item_removed(Part::key(Ref::borrow(e.key)), e.value)) return Walk::Failed;
    if (may_run_ != runs) return resume(0, i, s0);
  }
  for (std::size_t k = d0; k < end; ++k) {
    const Entry e = entries_[k];
    if (!e.added) continue;
    note_report(e.value);
    if (!item_added(Part::key(Ref::borrow(e.key)), e.value)) return Walk::Failed;
    if (may_run_ != runs) return resume(1, k, d0);
  }
  // The walk below may add entries of its own: each one is read by position.
  for (std::size_t i = s0; i < d0; ++i) {
    const Entry e = entries_[i];
    if (e.other == nullptr) continue;
    Walk result = compare_values(e.key, e.value, e.other);
    if (result != Walk::Done) return result;
    if (may_run_ != runs) return resume(2, i, s0);
  }
  return Walk::Done;
}

Walk Builder::compare_dicts_general(PyObject* src, PyObject* dst, Py_ssize_t equal_first) {
  // Lookups run the hashing and equality of keys, which may be Python code.
  Walk settled = settle();
  if (settled != Walk::Done) return settled;
  bool taken = false;
  Walk result = compare_str_dicts(src, dst, equal_first, taken);
  return taken ? result : general_passes(src, dst, equal_first, Resume{});
}

Walk Builder::general_passes(PyObject* src, PyObject* dst, Py_ssize_t equal_first,
                             Resume resume) {
  ++may_run_;
  // A walk of `dict` for `pass`: the one to take up, or a new one.
  auto walk_of = [&](int pass, PyObject* dict, Py_ssize_t& known) {
    if (pass == resume.pass && resume.size >= 0) {
      known = 0;
      return DictWalk(dict, resume.size, resume.position, resume.delivered);
    }
    known = equal_first;  // entries whose key is in the other dict too
    return DictWalk(dict);
  };
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  int step;
  // Keys only in src, then keys only in dst: removals and additions.
  for (int pass = resume.pass; pass < 2; ++pass) {
    PyObject* from = pass == 0 ? src : dst;
    PyObject* other = pass == 0 ? dst : src;
    Py_ssize_t known = 0;
    DictWalk walk = walk_of(pass, from, known);
    while ((step = walk.next(&k, &v)) == 1) {
      if (known > 0) {
        --known;
        continue;
      }
      Ref held_key = Ref::borrow(k);
      Ref held_value = Ref::borrow(v);
      int present = PyDict_Contains(other, k);
      if (present < 0) return Walk::Failed;
      if (present == 1) continue;
      Ref text = key_text(k);
      if (!text) return Walk::Failed;
      Part part = Part::key(std::move(text));
      bool ok = pass == 0 ? item_removed(std::move(part), v) : item_added(std::move(part), v);
      if (!ok) return Walk::Failed;
    }
    if (step < 0) return Walk::Failed;
  }
  // Keys on both sides, in src order.
  Py_ssize_t known = 0;
  DictWalk walk = walk_of(2, src, known);
  while ((step = walk.next(&k, &v)) == 1) {
    if (known > 0) {
      --known;
      continue;
    }
    Ref held_key = Ref::borrow(k);
    Ref held_src = Ref::borrow(v);
    PyObject* found = PyDict_GetItemWithError(dst, k);  // borrowed
    if (found == nullptr) {
      if (PyErr_Occurred() != nullptr) return Walk::Failed;
      continue;
    }
    Ref held_dst = Ref::borrow(found);
    Ref text = key_text(k);
    if (!text) return Walk::Failed;
    Walk result = compare_values(text.get(), v, found);
    if (result != Walk::Done) return result;
  }
  return step < 0 ? Walk::Failed : Walk::Done;
}

bool Builder::pend(Verb verb, Py_ssize_t index, PyObject* item, Side side) {
  Probe p;
  if (!probe(item, p)) return false;
  Ref value = verb == Verb::Add ? Ref::borrow(item) : Ref();
  std::size_t j = insert(verb, joined(path_, Part::index(index)), std::move(value));
  return store(p, j, side);
}

int Builder::shifted_run(PyObject* src, PyObject* dst, Py_ssize_t i, Py_ssize_t n,
                         Py_ssize_t& last) {
  Py_ssize_t from = 0;
  Py_ssize_t to = 0;
  Py_ssize_t later = i;
  Py_ssize_t earlier = i;
  int found = moved_later(src, dst, i, n, from, to, later);
  if (found == 0) found = moved_earlier(src, dst, i, n, from, to, earlier);
  if (found < 0) return -1;
  if (found == 1) {
    insert_move(joined(path_, Part::index(to)), joined(path_, Part::index(from)));
    last = std::max(from, to);
    return 1;
  }
  if (earlier > i + 1) {
    // Shifted right without the moved item (an item inserted at i): the
    // add of dst[i] at i, and the remove of the last item of the run, as
    // re-expressed after the add.
    if (!pend(Verb::Add, i, PyList_GetItem(dst, i), Side::Added)) return -1;
    if (!pend(Verb::Remove, earlier, PyList_GetItem(src, earlier - 1), Side::Removed)) return -1;
    last = earlier - 1;
    return 1;
  }
  if (later > i) {
    // Shifted left without the moved item (an item removed at i): the
    // remove of src[i] at i, and the add of the last item of the run.
    if (!pend(Verb::Remove, i, PyList_GetItem(src, i), Side::Removed)) return -1;
    if (!pend(Verb::Add, later - 1, PyList_GetItem(dst, later - 1), Side::Added)) return -1;
    last = later - 1;
    return 1;
  }
  return 0;
}

Walk Builder::compare_lists(PyObject* src, PyObject* dst) {
  if (levels_.size() > kMaxDiffDepth) return undecided();
  Py_ssize_t ns = PyList_Size(src);
  Py_ssize_t nd = PyList_Size(dst);
  Py_ssize_t n = ns > nd ? ns : nd;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i < ns && i < nd) {
      PyObject* a = PyList_GetItem(src, i);  // borrowed
      if (a == nullptr) return Walk::Failed;
      PyObject* b = PyList_GetItem(dst, i);  // borrowed
      if (b == nullptr) return Walk::Failed;
      if (a == b && is_scalar(a)) continue;
      PyTypeObject* type = Py_TYPE(a);
      if (type == Py_TYPE(b) && (type == &PyDict_Type || type == &PyList_Type)) {
        enter({nullptr, i, a, b});
        Walk result = type == &PyDict_Type ? compare_dicts(a, b) : compare_lists(a, b);
        leave();
        if (result != Walk::Done) return result;
        continue;
      }
      Eq eq = json_eq(a, b, levels_.size());
      if (eq == Eq::Equal) continue;
      if (eq != Eq::Different) return outcome(eq);
      Walk settled = settle();
      if (settled != Walk::Done) return settled;
      if (no_pending_scalars() && plain(a) && plain(b)) {
        Py_ssize_t live = std::min({ns, nd, PyList_Size(src), PyList_Size(dst)});
        Py_ssize_t last = i;
        int taken = shifted_run(src, dst, i, live, last);
        if (taken < 0) return Walk::Failed;
        if (taken == 1) {
          i = last;
          continue;
        }
      }
      note_report(a);
      note_report(b);
      // The report of a scalar runs no Python code; any other may drop b.
      Ref held_b = is_scalar(a) ? Ref() : Ref::borrow(b);
      if (!item_removed(Part::index(i), a)) return Walk::Failed;
      if (!item_added(Part::index(i), b)) return Walk::Failed;
      continue;
    }
    Walk settled = settle();
    if (settled != Walk::Done) return settled;
    if (i >= nd) {
      PyObject* a = PyList_GetItem(src, i);  // borrowed
      if (a == nullptr) return Walk::Failed;
      note_report(a);
      if (!item_removed(Part::index(nd), a)) return Walk::Failed;
    } else {
      PyObject* b = PyList_GetItem(dst, i);  // borrowed
      if (b == nullptr) return Walk::Failed;
      note_report(b);
      if (!item_added(Part::index(i), b)) return Walk::Failed;
    }
  }
  return Walk::Done;
}

}  // namespace brevander
