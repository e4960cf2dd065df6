// The comparison walk of dict pairs: the aligned walk of pairs whose keys
// match position by position, and the general walk of the others, whose
// passes record removals, then additions, then compare the common keys.
#include "diff/builder.h"
#include "diff/str_entries.h"
#include "host/host.h"

namespace brevander {

// The key itself when it is an exact str, str(key) otherwise.
Walk Builder::key_text(PyObject* key, Ref& text) {
  if (is_str(key)) {
    text = Ref::borrow(key);
    return Walk::Done;
  }
  if (str_keys_only_) return undecided();
  text = Ref::steal(PyObject_Str(key));
  return text ? Walk::Done : Walk::Failed;
}

Walk Builder::compare_dicts(PyObject* src, PyObject* dst) {
  if (walk_.depth() > kMaxDiffDepth || stack_.reached()) return undecided();
  Py_ssize_t size = PyDict_Size(src);
  if (size != PyDict_Size(dst)) return compare_dicts_general(src, dst);
  // Two empty dicts: nothing to walk.
  if (size == 0) return Walk::Done;
  return compare_dicts_aligned(src, dst, size);
}

Walk Builder::compare_entries(PyObject* ks, PyObject* vs, PyObject* vd) {
  if (is_str(ks)) return compare_values(ks, vs, vd);
  Ref held_key = Ref::borrow(ks);
  Ref held_src = Ref::borrow(vs);
  Ref held_dst = Ref::borrow(vd);
  runs_.may_run();
  Walk settled = settle();  // str() may run Python code
  if (settled != Walk::Done) return settled;
  Ref text;
  Walk made = key_text(ks, text);
  return made == Walk::Done ? compare_values(text.get(), vs, vd) : made;
}

Walk Builder::compare_dicts_aligned(PyObject* src, PyObject* dst, Py_ssize_t size) {
  const WalkPath::Opened pair = walk_.open(src, dst);
  auto is_open = [&] { return walk_.is_open(pair); };
  DictWalk walk_src(src, size);
  DictWalk walk_dst(dst, size);
  // The size test of the guard is needed only once Python code may have run.
  std::uint64_t seen = runs_.mark();
  PyObject* ks;  // borrowed
  PyObject* vs;  // borrowed
  PyObject* kd;  // borrowed
  PyObject* vd;  // borrowed
  // Entries walked to the end while the pair was open: their keys match and
  // their values are equal, since any operation would have been preceded by
  // a settle, which ends the pair's open state or unwinds to it.
  Py_ssize_t completed = 0;
  for (;;) {
    // Settling for a signal may find this pair not aligned after all.
    Walk polled = poll();
    if (polled == Walk::Restart && walk_.restarts(pair)) {
      return compare_dicts_general(src, dst, completed);
    }
    if (polled != Walk::Done) return polled;
    bool test_size = runs_.ran_since(seen);
    seen = runs_.mark();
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
      int match = matched_.match(ks, kd, runs_.mark());
      if (match < 0) return Walk::Failed;
      if (match == 0) {
        // Nothing has been done inside this pair but reading.
        walk_.close(pair);
        return compare_dicts_general(src, dst, completed);
      }
      walk_.matched_to(pair, walk_src.position(), walk_dst.position());
    }
    Walk result = compare_entries(ks, vs, vd);
    if (result == Walk::Restart && walk_.restarts(pair)) {
      return compare_dicts_general(src, dst, completed);
    }
    if (result != Walk::Done) return result;
    if (is_open()) ++completed;
  }
  if (is_open()) walk_.close(pair);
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

// ---------------------------------------------------------------------------
// The general walk of dicts whose keys are all exact strs.

bool StrEntries::read(PyObject* dict, Py_ssize_t skip) {
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    if (!is_str(k)) return false;
    if (skip > 0) {
      --skip;
      continue;
    }
    entries_.push_back({k, v, nullptr, pos, false, false});
  }
  return true;
}

Walk Builder::compare_str_dicts(PyObject* src, PyObject* dst, Py_ssize_t equal_first, bool& taken) {
  taken = false;
  // This walk's frame on the entry stack, dropped on every way out.
  struct Drop {
    StrEntries& entries;
    std::size_t base;
    ~Drop() { entries.drop(base); }
  } drop{entries_, entries_.size()};
  // Reading the entries, and looking up str keys in dicts whose keys are
  // all exact strs, runs no Python code: until something may, nothing can
  // change the dicts or drop what the entries point to.
  StrFrame frame{drop.base, 0, 0};
  if (!entries_.read(src, equal_first)) return Walk::Done;
  frame.dst_first = entries_.size();
  if (!entries_.read(dst, equal_first)) return Walk::Done;
  frame.end = entries_.size();
  taken = true;
  if (!entries_.classify(src, dst, frame)) return Walk::Failed;
  return str_passes(src, dst, equal_first, frame);
}

bool StrEntries::classify(PyObject* src, PyObject* dst, const StrFrame& frame) {
  // Each src key against the next dst key not yet placed: equal keys are on
  // both sides. A dst key that differs and is not in src is an addition and
  // is stepped over; one that is in src elsewhere stops the stepping, and the
  // src key is looked up instead.
  std::size_t j = frame.dst_first;
  for (std::size_t i = frame.src_first; i < frame.dst_first; ++i) {
    PyObject* key = entries_[i].key;
    bool paired = false;
    for (; j < frame.end; ++j) {
      StrEntry& d = entries_[j];
      if (d.known) continue;
      int match = key == d.key ? 1 : strs_equal(key, d.key);
      if (match < 0) return false;
      if (match == 1) {
        entries_[i].other = d.value;
        d.known = true;
        paired = true;
        ++j;
        break;
      }
      int present = PyDict_Contains(src, d.key);
      if (present < 0) return false;
      d.known = true;
      d.added = present == 0;
      if (!d.added) break;
    }
    if (paired) continue;
    PyObject* found = PyDict_GetItemWithError(dst, key);  // borrowed
    if (found == nullptr && PyErr_Occurred() != nullptr) return false;
    entries_[i].other = found;
  }
  for (std::size_t k = frame.dst_first; k < frame.end; ++k) {
    StrEntry& d = entries_[k];
    if (d.known) continue;
    int present = PyDict_Contains(src, d.key);
    if (present < 0) return false;
    d.added = present == 0;
  }
  return true;
}

Walk Builder::str_passes(PyObject* src, PyObject* dst, Py_ssize_t equal_first,
                         const StrFrame& frame) {
  // Once a step may have run Python code, the passes go on over the dicts
  // themselves, from the entry that step dealt with.
  const Py_ssize_t src_size = PyDict_Size(src);
  const Py_ssize_t dst_size = PyDict_Size(dst);
  const std::uint64_t mark = runs_.mark();
  auto resume = [&](int pass, std::size_t k, std::size_t first) {
    Py_ssize_t size = pass == 1 ? dst_size : src_size;
    auto delivered = equal_first + static_cast<Py_ssize_t>(k - first) + 1;
    return general_passes(src, dst, equal_first,
                          Resume{pass, size, entries_[k].position, delivered});
  };
  for (std::size_t i = frame.src_first; i < frame.dst_first; ++i) {
    const StrEntry e = entries_[i];
    if (e.other != nullptr) continue;
    if (!item_removed(Part::of_key(Ref::borrow(e.key)), e.value)) return Walk::Failed;
    if (Walk polled = poll(); polled != Walk::Done) return polled;
    if (runs_.ran_since(mark)) return resume(0, i, frame.src_first);
  }
  for (std::size_t k = frame.dst_first; k < frame.end; ++k) {
    const StrEntry e = entries_[k];
    if (!e.added) continue;
    if (!item_added(Part::of_key(Ref::borrow(e.key)), e.value)) return Walk::Failed;
    if (Walk polled = poll(); polled != Walk::Done) return polled;
    if (runs_.ran_since(mark)) return resume(1, k, frame.dst_first);
  }
  // The walk below may add entries of its own: each one is read by position.
  for (std::size_t i = frame.src_first; i < frame.dst_first; ++i) {
    const StrEntry e = entries_[i];
    if (e.other == nullptr) continue;
    Walk result = compare_values(e.key, e.value, e.other);
    if (result != Walk::Done) return result;
    if (Walk polled = poll(); polled != Walk::Done) return polled;
    if (runs_.ran_since(mark)) return resume(2, i, frame.src_first);
  }
  return Walk::Done;
}

// ---------------------------------------------------------------------------
// The general walk of any two dicts, which runs Python code at every lookup.

struct Builder::PassWalk {
  DictWalk walk;
  Py_ssize_t skip;  // entries stepped over first
  // As `DictWalk::next_held`, past the entries to step over.
  int next_held(Ref& key, Ref& value) {
    int step;
    while ((step = walk.next_held(key, value)) == 1 && skip > 0) --skip;
    return step;
  }
};

Walk Builder::general_passes(PyObject* src, PyObject* dst, Py_ssize_t equal_first, Resume resume) {
  auto walk_of = [&](int pass, PyObject* dict) {
    if (pass == resume.pass && resume.size >= 0) {
      return PassWalk{DictWalk(dict, resume.size, resume.position, resume.delivered), 0};
    }
    return PassWalk{DictWalk(dict), equal_first};  // entries whose key is in the other dict too
  };
  // Keys only in src, then keys only in dst: removals and additions.
  for (int pass = resume.pass; pass < 2; ++pass) {
    PyObject* from = pass == 0 ? src : dst;
    Walk result = one_sided_pass(pass == 0, pass == 0 ? dst : src, walk_of(pass, from));
    if (result != Walk::Done) return result;
  }
  // Keys on both sides, in src order.
  return common_pass(dst, walk_of(2, src));
}

Walk Builder::one_sided_pass(bool removals, PyObject* other, PassWalk walk) {
  Ref held_key;
  Ref held_value;
  int step;
  while ((step = walk.next_held(held_key, held_value)) == 1) {
    PyObject* k = held_key.get();
    runs_.may_run();
    int present = PyDict_Contains(other, k);
    if (present < 0) return Walk::Failed;
    if (present == 1) continue;
    Ref text;
    if (Walk made = key_text(k, text); made != Walk::Done) return made;
    Part part = Part::of_key(std::move(text));
    PyObject* v = held_value.get();
    bool ok = removals ? item_removed(std::move(part), v) : item_added(std::move(part), v);
    if (!ok) return Walk::Failed;
    if (Walk polled = poll(); polled != Walk::Done) return polled;
  }
  return step < 0 ? Walk::Failed : Walk::Done;
}

Walk Builder::common_pass(PyObject* dst, PassWalk walk) {
  Ref held_key;
  Ref held_src;
  int step;
  while ((step = walk.next_held(held_key, held_src)) == 1) {
    PyObject* k = held_key.get();
    runs_.may_run();
    PyObject* found = PyDict_GetItemWithError(dst, k);  // borrowed
    if (found == nullptr) {
      if (PyErr_Occurred() != nullptr) return Walk::Failed;
      continue;
    }
    Ref held_dst = Ref::borrow(found);
    Ref text;
    if (Walk made = key_text(k, text); made != Walk::Done) return made;
    Walk result = compare_values(text.get(), held_src.get(), found);
    if (result != Walk::Done) return result;
    if (Walk polled = poll(); polled != Walk::Done) return polled;
  }
  return step < 0 ? Walk::Failed : Walk::Done;
}

}  // namespace brevander
