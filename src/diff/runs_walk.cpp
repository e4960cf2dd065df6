// The walk of the diff by matched runs: values, dicts and lists compared as
// jsonpatch 1.35 and later compare them, and the pairing of removals and
// additions into moves.
#include <algorithm>
#include <cstdlib>

#include "diff/common_end.h"
#include "diff/runs.h"
#include "host/host.h"

namespace brevander {
namespace {

// Lists whose middles have at most this product of lengths are matched up
// exactly; longer ones with difflib's popular-item rule.
constexpr std::uint64_t kExactMatchLimit = 500ull * 500ull;

inline Walked from_eq(Eq e) {
  return e == Eq::Failed ? Walked::Failed : e == Eq::Undecided ? Walked::Declined : Walked::Done;
}

// The same for a 1 / 0 declined / -1 result.
inline Walked from_result(int ok) {
  return ok == 1 ? Walked::Done : ok < 0 ? Walked::Failed : Walked::Declined;
}

inline bool step_is_index(PathStep s) { return s.key == nullptr; }

// The step to the root document, which has no location.
inline bool is_root_step(PathStep s) { return s.key == nullptr && s.index < 0; }

// Whether two str keys are equal: 1, 0, or -1.
inline int keys_equal(PyObject* a, PyObject* b) { return a == b ? 1 : strs_equal(a, b); }

inline bool is_number(Kind k) { return k == Kind::Int || k == Kind::Float || k == Kind::Bool; }

inline Eq eq_of(int equal) {
  return equal == 1 ? Eq::Equal : equal == 0 ? Eq::Different : Eq::Failed;
}

// The answer of a type's own comparison slot. True and False are immortal:
// their references need no release.
Eq slot_equal(PyTypeObject* type, PyObject* a, PyObject* b) {
  auto compare = reinterpret_cast<richcmpfunc>(PyType_GetSlot(type, Py_tp_richcompare));
  PyObject* result = compare(a, b, Py_EQ);  // new reference
  if (result == Py_True) return Eq::Equal;
  if (result == Py_False) return Eq::Different;
  return Ref::steal(result) ? Eq::Different : Eq::Failed;
}

// Python's `a == b`, for plain JSON only: containers compare their items
// with the identity shortcut of `PyObject_RichCompareBool`, which the pair
// itself (`top`, jsonpatch's `old == new`) does not get, so that a NaN is
// unequal to itself there only. The values may not have been read yet:
// anything that is not plain JSON (where Python code could run), or nests
// beyond the walk's limit, is undecided.
Eq plain_python_equal(PyObject* a, PyObject* b, std::size_t depth, bool top = true) {
  if (a == b && !(top && is_float(a))) return Eq::Equal;
  Kind ka = kind_of(a);
  Kind kb = kind_of(b);
  if (ka == Kind::Other || kb == Kind::Other) return Eq::Undecided;
  if (is_number(ka) && is_number(kb)) {
    if (ka == Kind::Float && kb == Kind::Float) {
      return PyFloat_AsDouble(a) == PyFloat_AsDouble(b) ? Eq::Equal : Eq::Different;
    }
    if (ka == Kind::Float) return slot_equal(&PyFloat_Type, a, b);
    if (kb == Kind::Float) return slot_equal(&PyFloat_Type, b, a);
    return slot_equal(&PyLong_Type, a, b);
  }
  if (ka != kb) return Eq::Different;
  if (ka == Kind::Str) return eq_of(strs_equal(a, b));
  if (ka == Kind::Null) return Eq::Equal;
  if (depth > kMaxDiffDepth) return Eq::Undecided;
  if (ka == Kind::List) {
    Py_ssize_t size = PyList_Size(a);
    if (size != PyList_Size(b)) return Eq::Different;
    for (Py_ssize_t i = 0; i < size; ++i) {
      Eq e = plain_python_equal(PyList_GetItem(a, i), PyList_GetItem(b, i), depth + 1, false);
      if (e != Eq::Equal) return e;
    }
    return Eq::Equal;
  }
  if (PyDict_Size(a) != PyDict_Size(b)) return Eq::Different;
  MembersBeside members(b);
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  Py_ssize_t pos = 0;
  while (PyDict_Next(a, &pos, &k, &v)) {
    if (!is_str(k)) return Eq::Undecided;  // a key of another type may hash in Python
    PyObject* other = nullptr;             // borrowed
    int found = members.find(k, other);
    if (found == MembersBeside::kOtherKeys) return Eq::Undecided;
    if (found != 1) return found < 0 ? Eq::Failed : Eq::Different;
    Eq e = plain_python_equal(v, other, depth + 1, false);
    if (e != Eq::Equal) return e;
  }
  return Eq::Equal;
}

// jsonpatch's _positional_cost: the operations that changing `old` into
// `now` takes when list items are compared by position (an estimate), in
// `out`. 1, 0 declined as `plain_python_equal`, -1 with the exception set.
int positional_cost(PyObject* old, PyObject* now, std::size_t depth, long long& out) {
  out = 0;
  Eq equal = plain_python_equal(old, now, depth);
  if (equal != Eq::Different) return equal == Eq::Equal ? 1 : equal == Eq::Failed ? -1 : 0;
  if (is_dict(old) && is_dict(now)) {
    MembersBeside members(now);
    PyObject* k;  // borrowed
    PyObject* v;  // borrowed
    Py_ssize_t pos = 0;
    while (PyDict_Next(old, &pos, &k, &v)) {
      if (!is_str(k)) return 0;
      PyObject* other = nullptr;  // borrowed
      int found = members.find(k, other);
      if (found == MembersBeside::kOtherKeys) return 0;
      if (found < 0) return -1;
      if (found == 0) {
        ++out;
        continue;
      }
      long long inner = 0;
      int ok = positional_cost(v, other, depth + 1, inner);
      if (ok != 1) return ok;
      out += inner;
    }
    // The members the cursor met hold keys of old.
    pos = 0;
    for (Py_ssize_t at = 0; PyDict_Next(now, &pos, &k, &v); ++at) {
      if (at < members.paired()) continue;
      if (!is_str(k)) return 0;
      int has = PyDict_Contains(old, k);
      if (has < 0) return -1;
      out += has == 0 ? 1 : 0;
    }
    return 1;
  }
  if (is_list(old) && is_list(now)) {
    Py_ssize_t n = PyList_Size(old);
    Py_ssize_t m = PyList_Size(now);
    out = std::llabs(static_cast<long long>(n - m));
    for (Py_ssize_t i = 0; i < std::min(n, m); ++i) {
      long long inner = 0;
      int ok = positional_cost(PyList_GetItem(old, i), PyList_GetItem(now, i), depth + 1, inner);
      if (ok != 1) return ok;
      out += inner;
    }
    return 1;
  }
  out = 1;
  return 1;
}

// RFC 6901 forbids moving a value into its own children: whether `parts`
// lies strictly inside `container`.
bool steps_equal(PathStep a, PathStep b) {
  if (step_is_index(a) || step_is_index(b)) {
    return step_is_index(a) && step_is_index(b) && a.index == b.index;
  }
  return a.key == b.key || strs_equal(a.key, b.key) == 1;
}
// Whether the first `count` steps of `sub` start `parts`.
bool starts_with(const std::vector<PathStep>& parts, const std::vector<PathStep>& sub,
                 std::size_t count) {
  if (count > parts.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!steps_equal(sub[i], parts[i])) return false;
  }
  return true;
}
bool is_prefix(const std::vector<PathStep>& sub, const std::vector<PathStep>& parts) {
  return starts_with(parts, sub, sub.size());
}
bool is_inside(const std::vector<PathStep>& parts, const std::vector<PathStep>& container) {
  return parts.size() > container.size() && is_prefix(container, parts);
}
bool same_parts(const std::vector<PathStep>& a, const std::vector<PathStep>& b) {
  return a.size() == b.size() && is_prefix(a, b);
}

// jsonpatch's _without_item, in place: `parts`, which counts an item at
// `location`, with that item missing.
void without_item(std::vector<PathStep>& parts, const std::vector<PathStep>& location) {
  std::size_t depth = location.size() - 1;
  PathStep last = location.back();
  if (step_is_index(last) && parts.size() > depth && starts_with(parts, location, depth) &&
      step_is_index(parts[depth]) && parts[depth].index > last.index) {
    parts[depth].index -= 1;
  }
}

}  // namespace

void parts_into(const Location* location, PathStep* out) {
  for (const Location* at = location; at != nullptr; at = at->parent) {
    PathStep& step = out[at->depth - 1];
    if (at->array != nullptr) {
      step = PathStep{nullptr, static_cast<std::int64_t>(at->array->index_of(at->item))};
    } else {
      step = PathStep{at->key, 0};
    }
  }
}

void parts_of(const Location* location, std::vector<PathStep>& out) {
  out.resize(location == nullptr ? 0 : location->depth);
  parts_into(location, out.data());
}

RunOp* RunOps::append(RunVerb verb, Location* path, PyObject* value, Location* from) {
  RunOp* op = &arena_.emplace_back(RunOp{verb, path, from, value});
  RunOp* last = head_.prev;
  op->prev = last;
  op->next = &head_;
  last->next = op;
  head_.prev = op;
  return op;
}

void RunOps::unlink(RunOp* op) noexcept {
  op->prev->next = op->next;
  op->next->prev = op->prev;
  op->prev = op->next = nullptr;
}

Walked MoveStore::take(Canonical& canonical, PyObject* value, std::size_t depth, RunOp*& out) {
  out = nullptr;
  std::uint32_t cls = AlikeClasses::kNone;
  int ok = classes_.classify(canonical, value, depth, false, cls);
  if (ok != 1 || cls == AlikeClasses::kNone || cls >= top_.size() || top_[cls] == 0) {
    return from_result(ok);
  }
  const Entry& entry = entries_[top_[cls] - 1];
  out = entry.op;
  top_[cls] = entry.below;
  return Walked::Done;
}

Walked MoveStore::store(Canonical& canonical, PyObject* value, std::size_t depth, RunOp* op) {
  std::uint32_t cls = AlikeClasses::kNone;
  int ok = classes_.classify(canonical, value, depth, true, cls);
  if (ok != 1) return from_result(ok);
  if (cls >= top_.size()) top_.resize(cls + 1, 0);
  entries_.push_back(Entry{op, top_[cls]});
  top_[cls] = static_cast<std::uint32_t>(entries_.size());
  return Walked::Done;
}

Walked MoveStore::check_unmatched(Canonical& canonical) const {
  for (std::uint32_t cls = 0; cls < classes_.size(); ++cls) {
    if (classes_.members(cls) > 1) continue;
    int ok = canonical.check(classes_.first(cls), 0);
    if (ok != 1) return from_result(ok);
  }
  return Walked::Done;
}

Location* RunsWalk::here_of(Frame& frame) {
  if (frame.here == nullptr && frame.parent != nullptr) {
    frame.here = location_of(*frame.parent, frame.step);
  }
  return frame.here;
}

ArrayItems* RunsWalk::items_of(Frame& frame) {
  if (frame.items == nullptr) frame.items = locations_.array();
  return frame.items;
}

Location* RunsWalk::location_of(Frame& frame, PathStep step) {
  Location* here = here_of(frame);
  if (step_is_index(step)) {
    ArrayItems* items = items_of(frame);
    return locations_.element(here, items, items->at(static_cast<std::size_t>(step.index)));
  }
  return locations_.member(here, step.key);
}

Location* RunsWalk::new_location(Frame& frame, PathStep step) {
  Location* here = here_of(frame);
  if (step_is_index(step)) {
    ArrayItems* items = items_of(frame);
    return locations_.element(here, items, items->insert(static_cast<std::size_t>(step.index)));
  }
  return locations_.member(here, step.key);
}

RunOp* RunsWalk::record_test(Location* at, PyObject* value) {
  return options_.test_ops ? ops_.append(RunVerb::Test, at, value) : nullptr;
}

Walked RunsWalk::compare_root(PyObject* src, PyObject* dst) {
  Frame root{nullptr, PathStep{nullptr, -1}, nullptr, nullptr};
  Walked w = compare_values(root, PathStep{nullptr, -1}, src, dst);
  if (w == Walked::Done) w = adds_.check_unmatched(canonical_);
  if (w == Walked::Done) w = removes_.check_unmatched(canonical_);
  return w;
}

Walked RunsWalk::compare_values(Frame& frame, PathStep step, PyObject* src, PyObject* dst) {
  if ((is_dict(src) && is_dict(dst)) || (is_list(src) && is_list(dst))) {
    return compare_container(frame, step, src, dst);
  }
  Eq e = canonical_.alike(src, dst, depth());
  if (e == Eq::Equal) return Walked::Done;
  if (e != Eq::Different) return from_eq(e);
  // jsonpatch writes both values as JSON to compare them.
  int ok = canonical_.check(src, depth());
  if (ok == 1) ok = canonical_.check(dst, depth());
  if (ok != 1) return from_result(ok);
  return item_replaced(frame, step, dst, src);
}

Walked RunsWalk::compare_container(Frame& parent, PathStep step, PyObject* src, PyObject* dst) {
  if (depth() >= kMaxDiffDepth || stack_.reached()) return Walked::Declined;
  int polled = canonical_.poll();
  if (polled != 1) return from_result(polled);
  // The frame's location and items are made when an operation first needs
  // them: most containers walked hold no difference.
  const bool root = is_root_step(step);
  Frame frame{root ? nullptr : &parent, step, nullptr, nullptr};
  if (!root) path_.push_back(step);
  Walked w = is_dict(src) ? compare_dicts(frame, src, dst) : compare_lists(frame, src, dst);
  if (!root) path_.pop_back();
  return w;
}

Walked RunsWalk::compare_dicts(Frame& frame, PyObject* src, PyObject* dst) {
  // Dicts whose keys come in one order, as in documents read from the same
  // kind of text, have only common keys: their values are compared as the
  // walk meets them, in src order, without a look-up.
  if (PyDict_Size(src) == PyDict_Size(dst)) {
    PyObject* k;          // borrowed
    PyObject* v;          // borrowed
    PyObject* other_key;  // borrowed
    PyObject* other;      // borrowed
    Py_ssize_t pos = 0;
    Py_ssize_t other_pos = 0;
    bool aligned = true;
    // The members are read once, onto the stack, and walked from there; the
    // stack is given back as it was on every way out.
    struct Pushed {
      std::vector<PyObject*>& stack;  // the walk's aligned_ (its items borrowed)
      const std::size_t base;
      ~Pushed() { stack.resize(base); }
    } pushed{aligned_, aligned_.size()};
    while (aligned && PyDict_Next(src, &pos, &k, &v) &&
           PyDict_Next(dst, &other_pos, &other_key, &other)) {
      if (!is_str(k) || !is_str(other_key)) return Walked::Declined;
      int equal = keys_equal(k, other_key);
      if (equal < 0) return Walked::Failed;
      aligned = equal == 1;
      aligned_.insert(aligned_.end(), {k, v, other});
    }
    if (aligned) {
      for (std::size_t at = pushed.base; at < aligned_.size(); at += 3) {
        // The walk below pushes and pops members of its own, which may move
        // the stack: the three of this member are read before it.
        PyObject* key = aligned_[at];
        PyObject* value = aligned_[at + 1];
        PyObject* other_value = aligned_[at + 2];
        Walked w = compare_values(frame, PathStep{key, 0}, value, other_value);
        if (w != Walked::Done) return w;
      }
      return Walked::Done;
    }
  }
  // Keys are walked in src order beside a cursor on dst's: a key where the
  // cursor is needs no look-up, as in dicts that gained or lost a few
  // members; the cursor passes the keys of dst that src lacks (the added
  // ones), and any other key is looked up. The look-ups compare strs only
  // once every key of both is known to be an exact str: a key of another
  // type with the same hash would run its own __eq__.
  if (!has_str_keys_only(src) || !has_str_keys_only(dst)) return Walked::Declined;
  struct Member {
    PyObject* key;    // borrowed: the documents hold keys and values
    PyObject* value;  // borrowed
    PyObject* other;  // borrowed: the value in dst of a common key
  };
  enum Passed : char { kNotPassed, kCommon, kAdded };
  std::vector<Member> removed;  // in src order
  std::vector<Member> common;
  std::vector<Member> added;  // in dst order
  const Py_ssize_t dst_size = PyDict_Size(dst);
  std::vector<char> passed(static_cast<std::size_t>(dst_size), kNotPassed);  // by dst position
  PyObject* k;                                                               // borrowed
  PyObject* v;                                                               // borrowed
  PyObject* cursor_key = nullptr;
  PyObject* cursor_value = nullptr;
  Py_ssize_t pos = 0;
  Py_ssize_t cursor_pos = 0;
  std::size_t cursor = 0;      // the dst position of the cursor
  bool cursor_in_src = false;  // the cursor's key is known to be a key of src
  bool more = PyDict_Next(dst, &cursor_pos, &cursor_key, &cursor_value) != 0;
  auto pass = [&](Passed how) {
    passed[cursor++] = how;
    cursor_in_src = false;
    more = PyDict_Next(dst, &cursor_pos, &cursor_key, &cursor_value) != 0;
  };
  std::size_t added_count = 0;
  while (PyDict_Next(src, &pos, &k, &v)) {
    bool matched = false;
    while (more) {
      int equal = keys_equal(k, cursor_key);
      if (equal < 0) return Walked::Failed;
      if (equal == 1) {
        matched = true;
        break;
      }
      if (!cursor_in_src) {
        int has = PyDict_Contains(src, cursor_key);
        if (has < 0) return Walked::Failed;
        cursor_in_src = has == 1;
      }
      if (cursor_in_src) break;
      ++added_count;
      pass(kAdded);
    }
    if (matched) {
      common.push_back(Member{k, v, cursor_value});
      pass(kCommon);
      continue;
    }
    PyObject* other = PyDict_GetItemWithError(dst, k);  // borrowed
    if (other == nullptr && PyErr_Occurred() != nullptr) return Walked::Failed;
    (other != nullptr ? common : removed).push_back(Member{k, v, other});
  }
  // The keys of dst the cursor did not pass are looked up, unless all the
  // added ones are known by now.
  const bool all_known = static_cast<Py_ssize_t>(common.size() + added_count) == dst_size;
  pos = 0;
  for (std::size_t at = 0; PyDict_Next(dst, &pos, &k, &v); ++at) {
    if (passed[at] == kAdded) {
      added.push_back(Member{k, v, nullptr});
      continue;
    }
    if (passed[at] == kCommon) continue;
    if (all_known) continue;
    int has = PyDict_Contains(src, k);
    if (has < 0) return Walked::Failed;
    if (has == 0) added.push_back(Member{k, v, nullptr});
  }
  for (const Member& m : removed) {
    Walked w = item_removed(frame, PathStep{m.key, 0}, m.value);
    if (w != Walked::Done) return w;
  }
  for (const Member& m : added) {
    Walked w = item_added(frame, PathStep{m.key, 0}, m.value);
    if (w != Walked::Done) return w;
  }
  for (const Member& m : common) {
    Walked w = compare_values(frame, PathStep{m.key, 0}, m.value, m.other);
    if (w != Walked::Done) return w;
  }
  return Walked::Done;
}

Walked RunsWalk::compare_lists(Frame& frame, PyObject* src, PyObject* dst) {
  std::vector<Opcode> runs;
  std::vector<std::uint32_t> classes[2];
  std::size_t offset = 0;
  Walked w = differing_runs(src, dst, runs, classes, offset);
  if (w != Walked::Done) return w;
  // When a run is compared the list has become dst[:j1] + src[i1:], so
  // src[i1] is at index j1.
  for (const Opcode& run : runs) {
    std::size_t paired = std::min(run.i2 - run.i1, run.j2 - run.j1);
    for (std::size_t k = 0; k < paired; ++k) {
      std::size_t i = run.i1 + k;
      std::size_t j = run.j1 + k;
      bool alike = classes[0][i - offset] == classes[1][j - offset];
      w = compare_paired(frame, static_cast<std::int64_t>(j),
                         PyList_GetItem(src, static_cast<Py_ssize_t>(i)),
                         PyList_GetItem(dst, static_cast<Py_ssize_t>(j)), alike);
      if (w != Walked::Done) return w;
    }
    auto at = static_cast<std::int64_t>(run.j1 + paired);
    for (std::size_t i = run.i1 + paired; i < run.i2; ++i) {
      w = item_removed(frame, PathStep{nullptr, at},
                       PyList_GetItem(src, static_cast<Py_ssize_t>(i)));
      if (w != Walked::Done) return w;
    }
    for (std::size_t j = run.j1 + paired; j < run.j2; ++j) {
      w = item_added(frame, PathStep{nullptr, static_cast<std::int64_t>(j)},
                     PyList_GetItem(dst, static_cast<Py_ssize_t>(j)));
      if (w != Walked::Done) return w;
    }
  }
  return Walked::Done;
}

Walked RunsWalk::compare_paired(Frame& frame, std::int64_t index, PyObject* old, PyObject* now,
                                bool alike) {
  // Alike containers hold no difference: walking them records nothing.
  if (alike) return Walked::Done;
  PathStep step{nullptr, index};
  if ((is_dict(old) && is_dict(now)) || (is_list(old) && is_list(now))) {
    return compare_container(frame, step, old, now);
  }
  Walked w = item_removed(frame, step, old);
  return w == Walked::Done ? item_added(frame, step, now) : w;
}

// Out of line: the pair-by-pair loop of lists of scalars stays as tight.
[[gnu::noinline]] Eq RunsWalk::common_end_of_containers(PyObject* src, PyObject* dst,
                                                        std::size_t rest, std::size_t depth,
                                                        std::size_t& common_end,
                                                        bool& end_differs) {
  const Py_ssize_t n = PyList_Size(src);
  const Py_ssize_t m = PyList_Size(dst);
  std::uint64_t unused = 0;
  return common_end_in_blocks(rest, common_end, end_differs, unused, [&](std::size_t back) {
    const auto at = static_cast<Py_ssize_t>(back);
    Eq e =
        canonical_.alike(PyList_GetItem(src, n - 1 - at), PyList_GetItem(dst, m - 1 - at), depth);
    return EndPair{e, 0, e == Eq::Undecided && canonical_.handler_returned()};
  });
}

Walked RunsWalk::differing_runs(PyObject* src, PyObject* dst, std::vector<Opcode>& runs,
                                std::vector<std::uint32_t> (&classes)[2], std::size_t& offset) {
  const std::size_t n = static_cast<std::size_t>(PyList_Size(src));
  const std::size_t m = static_cast<std::size_t>(PyList_Size(dst));
  const std::size_t items_depth = depth() + 1;
  auto item = [](PyObject* list, std::size_t i) {
    return PyList_GetItem(list, static_cast<Py_ssize_t>(i));
  };
  // Only what lies between the common start and end is matched up.
  const std::size_t shorter = std::min(n, m);
  std::size_t start = 0;
  while (start < shorter) {
    Eq e = canonical_.alike(item(src, start), item(dst, start), items_depth);
    if (e == Eq::Different) break;
    if (e != Eq::Equal) return from_eq(e);
    ++start;
  }
  std::size_t common_end = 0;
  bool end_differs = false;  // the last items of the middles were found to differ
  const std::size_t rest = shorter - start;
  if (rest > 0 && is_dict_or_list(item(src, n - 1))) {
    Eq e = common_end_of_containers(src, dst, rest, items_depth, common_end, end_differs);
    if (e != Eq::Equal) return from_eq(e);
  } else {
    while (common_end < rest) {
      Eq e = canonical_.alike(item(src, n - 1 - common_end), item(dst, m - 1 - common_end),
                              items_depth);
      if (e == Eq::Different) {
        end_differs = true;
        break;
      }
      if (e != Eq::Equal) return from_eq(e);
      ++common_end;
    }
  }
  const std::size_t src_end = n - common_end;
  const std::size_t dst_end = m - common_end;
  // The pairs at one position known to differ already: the first items of
  // the middles (where the common start ends), and the last ones when the
  // lists are as long.
  auto known_different = [&](std::size_t i) {
    return (i == start && start < shorter) || (end_differs && n == m && i + 1 == src_end);
  };
  offset = start;
  if (src_end - start == 1 && dst_end - start == 1)
    return single_pair(src, dst, start, runs, classes);
  if (src_end == start || dst_end == start) {
    // Items only added or only removed: one run, whatever the classes.
    runs.assign(1, Opcode{start, src_end, start, dst_end});
    PyObject* list = src_end == start ? dst : src;  // borrowed
    for (std::size_t i = start; i < std::max(src_end, dst_end); ++i) {
      int ok = canonical_.check(item(list, i), items_depth);
      if (ok != 1) return from_result(ok);
    }
    return Walked::Done;
  }

  // The classes of the middle items: alike items share one. Every item is
  // read in full, as jsonpatch writes every item as JSON: by `alike` where
  // another item is found alike it, by a check where none is.
  AlikeClasses alike_items;
  alike_items.reserve(src_end - start);
  classes[0].clear();
  classes[0].reserve(src_end - start);
  // Where the middles are as long, most items are expected at their own
  // position: an item of src that is a list is compared with the item of
  // dst there as it is hashed, reading it once for both.
  const bool beside = src_end == dst_end;
  // By src position, Undecided where not compared; made at the first list.
  std::vector<Eq> at_own_position;
  for (std::size_t i = start; i < src_end; ++i) {
    std::uint32_t cls = AlikeClasses::kNone;
    PyObject* old = item(src, i);  // borrowed
    int ok = 1;
    if (beside && is_list(old) && !known_different(i)) {
      std::uint64_t shallow = 0;
      Eq same = Eq::Undecided;
      ok = canonical_.poll();
      if (ok == 1)
        ok = canonical_.shallow_hash_beside(old, item(dst, i), items_depth, shallow, same);
      if (ok == 1) {
        if (at_own_position.empty()) at_own_position.assign(src_end - start, Eq::Undecided);
        at_own_position[i - start] = same;
        ok = alike_items.classify_shallow(canonical_, old, shallow, items_depth, true, cls);
      }
    } else {
      ok = alike_items.classify(canonical_, old, items_depth, true, cls);
    }
    if (ok != 1) return from_result(ok);
    classes[0].push_back(cls);
  }
  // An item of dst alike the item of src where it is expected takes that
  // item's class without a look-up: at its own position at first, and after
  // an item found elsewhere, at the same distance from that one (as after
  // an insertion or a removal). Most items of near-equal lists are settled
  // by one comparison.
  const auto src_classes = static_cast<std::uint32_t>(alike_items.size());
  std::vector<std::size_t> src_of_class;  // a src position of each class of src, once needed
  std::int64_t shift = 0;                 // the src position expected for dst[i] is i + shift
  classes[1].clear();
  classes[1].reserve(dst_end - start);
  for (std::size_t i = start; i < dst_end; ++i) {
    const std::int64_t expected = static_cast<std::int64_t>(i) + shift;
    PyObject* different = nullptr;  // the expected item of src, known to differ
    if (expected >= static_cast<std::int64_t>(start) &&
        expected < static_cast<std::int64_t>(src_end)) {
      const auto at = static_cast<std::size_t>(expected);
      Eq e = Eq::Undecided;
      if (shift == 0 && known_different(i)) {
        e = Eq::Different;
      } else if (shift == 0 && !at_own_position.empty() &&
                 at_own_position[i - start] != Eq::Undecided) {
        e = at_own_position[i - start];  // compared as src[i] was hashed
      } else {
        e = canonical_.alike(item(src, at), item(dst, i), items_depth);
      }
      if (e == Eq::Equal) {
        std::uint32_t cls = classes[0][at - start];
        alike_items.count(cls);
        classes[1].push_back(cls);
        continue;
      }
      if (e != Eq::Different) return from_eq(e);
      different = item(src, at);  // not compared again
    }
    std::uint32_t cls = AlikeClasses::kNone;
    int ok = alike_items.classify(canonical_, item(dst, i), items_depth, true, cls, different);
    if (ok != 1) return from_result(ok);
    classes[1].push_back(cls);
    if (cls < src_classes) {
      if (src_of_class.empty()) {
        src_of_class.resize(src_classes);
        for (std::size_t k = src_end; k-- > start;) src_of_class[classes[0][k - start]] = k;
      }
      shift = static_cast<std::int64_t>(src_of_class[cls]) - static_cast<std::int64_t>(i);
    }
  }
  const std::uint32_t next_class = alike_items.size();
  // An item that no other item is alike is read in full by a check. With
  // moves, the check waits until the runs are known and is left out for the
  // items that the walk goes into, which reads them in full itself (the
  // costs read nothing but plain JSON, and decline the rest).
  const Unique unique{src, dst, start, items_depth, alike_items, classes};
  if (!options_.moves) {
    Walked w = check_unique(unique, nullptr);
    if (w != Walked::Done) return w;
  }
  const auto& a = classes[0];
  const auto& b = classes[1];

  // How many operations replacing src[i1:i2] by dst[j1:j2] takes.
  // 1 with the cost in `out`, 0 declined, -1 failed. The cost of a pair at
  // one position in both lists is kept: the positional baseline and the
  // matched runs ask for most of the same pairs.
  std::vector<long long> same_position_cost;
  auto cost = [&](const Opcode& r, long long& out) {
    long long total =
        std::llabs(static_cast<long long>(r.i2 - r.i1) - static_cast<long long>(r.j2 - r.j1));
    for (std::size_t i = r.i1, j = r.j1; i < r.i2 && j < r.j2; ++i, ++j) {
      if (a[i - start] == b[j - start]) continue;
      long long* kept = nullptr;
      if (i == j) {
        kept = &same_position_cost[i - start];
        if (*kept >= 0) {
          total += *kept;
          continue;
        }
      }
      int polled = canonical_.poll();
      if (polled != 1) return polled;
      long long c = 1;
      PyObject* old = item(src, i);  // borrowed
      PyObject* now = item(dst, j);  // borrowed
      // Strs of two classes differ, for Python too. (Every item is read in
      // full for its class or its check, so one that is not plain declines
      // the diff whatever its cost.)
      if (!(is_str(old) && is_str(now))) {
        int ok = positional_cost(old, now, items_depth, c);
        if (ok != 1) return ok;
      }
      if (kept != nullptr) *kept = c;
      total += c;
    }
    out = total;
    return 1;
  };
  same_position_cost.assign(std::min(src_end, dst_end) - start, -1);
  const Opcode by_position{start, src_end, start, dst_end};
  long long position_cost = -1;  // not known yet
  auto settled = [&](bool positional) {
    if (positional) runs.assign(1, by_position);
    return options_.moves ? check_unique(unique, &runs) : Walked::Done;
  };

  const bool exact =
      static_cast<std::uint64_t>(src_end - start) * (dst_end - start) <= kExactMatchLimit;
  if (!exact) {
    // Matching up compares each item with the alike items of the other list
    // that are not popular, which takes quadratic time for long lists of
    // repeated items: it may take about as long as comparing by position.
    std::vector<std::uint64_t> counts(next_class, 0);
    for (std::uint32_t c : b) ++counts[c];
    std::uint64_t comparisons = 0;
    for (std::uint32_t c : a) comparisons += counts[c];
    // Within the bound the answer holds whatever the positional cost.
    if (comparisons > kExactMatchLimit) {
      int ok = cost(by_position, position_cost);
      if (ok != 1) return from_result(ok);
      auto pc = static_cast<std::uint64_t>(position_cost);
      bool over = pc <= 0xFFFFFFFFull ? comparisons > std::max(kExactMatchLimit, pc * pc) : false;
      if (over) return settled(true);
    }
  }
  runs = differing_opcodes(a, b, next_class, !exact);
  // Runs that each pair the items of one position, as the positional run
  // does, cost what it costs (the items outside them are alike), and a tie
  // keeps the runs: the costs need not be counted.
  bool diagonal = true;
  for (Opcode& r : runs) {
    r.i1 += start;
    r.i2 += start;
    r.j1 += start;
    r.j2 += start;
    diagonal = diagonal && r.i1 == r.j1 && r.i2 - r.i1 == r.j2 - r.j1;
  }
  if (diagonal) return settled(false);
  if (runs.size() == 1 && runs[0].i1 == start && runs[0].i2 == src_end && runs[0].j1 == start &&
      runs[0].j2 == dst_end) {
    return settled(false);  // the positional run itself
  }
  if (position_cost < 0) {
    int ok = cost(by_position, position_cost);
    if (ok != 1) return from_result(ok);
  }
  long long matched_cost = 0;
  for (const Opcode& r : runs) {
    long long c = 0;
    int ok = cost(r, c);
    if (ok != 1) return from_result(ok);
    matched_cost += c;
  }
  // Items can be alike by chance, and matching them up can take more
  // operations than comparing by position.
  return settled(matched_cost > position_cost);
}

Walked RunsWalk::single_pair(PyObject* src, PyObject* dst, std::size_t start,
                             std::vector<Opcode>& runs, std::vector<std::uint32_t> (&classes)[2]) {
  runs.assign(1, Opcode{start, start + 1, start, start + 1});
  // The two items differ (the common start ends at them).
  classes[0].assign(1, 0);
  classes[1].assign(1, 1);
  // The walk reads containers of one kind in full as it goes into them;
  // anything else is read here.
  PyObject* old = PyList_GetItem(src, static_cast<Py_ssize_t>(start));  // borrowed
  PyObject* now = PyList_GetItem(dst, static_cast<Py_ssize_t>(start));  // borrowed
  if ((is_dict(old) && is_dict(now)) || (is_list(old) && is_list(now))) return Walked::Done;
  int ok = canonical_.check(old, depth() + 1);
  if (ok == 1) ok = canonical_.check(now, depth() + 1);
  return from_result(ok);
}

Walked RunsWalk::check_unique(const Unique& u, const std::vector<Opcode>* runs) {
  const std::size_t sizes[2] = {u.classes[0].size(), u.classes[1].size()};
  std::vector<char> walked[2];
  if (runs != nullptr) {
    walked[0].assign(sizes[0], 0);
    walked[1].assign(sizes[1], 0);
    for (const Opcode& r : *runs) {
      std::size_t paired = std::min(r.i2 - r.i1, r.j2 - r.j1);
      for (std::size_t k = 0; k < paired; ++k) {
        std::size_t i = r.i1 + k - u.start;
        std::size_t j = r.j1 + k - u.start;
        if (u.classes[0][i] == u.classes[1][j]) continue;
        PyObject* old = PyList_GetItem(u.src, static_cast<Py_ssize_t>(r.i1 + k));  // borrowed
        PyObject* now = PyList_GetItem(u.dst, static_cast<Py_ssize_t>(r.j1 + k));  // borrowed
        if ((is_dict(old) && is_dict(now)) || (is_list(old) && is_list(now)))
          walked[0][i] = walked[1][j] = 1;
      }
    }
  }
  for (int side = 0; side < 2; ++side) {
    PyObject* list = side == 0 ? u.src : u.dst;
    for (std::size_t i = 0; i < sizes[side]; ++i) {
      if (u.alike.members(u.classes[side][i]) > 1 || (runs != nullptr && walked[side][i] != 0))
        continue;
      int ok =
          canonical_.check(PyList_GetItem(list, static_cast<Py_ssize_t>(u.start + i)), u.depth);
      if (ok != 1) return from_result(ok);
    }
  }
  return Walked::Done;
}

Walked RunsWalk::item_added(Frame& frame, PathStep step, PyObject* item) {
  if (options_.moves) {
    RunOp* removed = nullptr;
    Walked w = removes_.take(canonical_, item, depth() + 1, removed);
    if (w != Walked::Done) return w;
    if (removed != nullptr) {
      std::vector<PathStep>& target = target_;
      target.assign(path_.begin(), path_.end());
      target.push_back(step);
      std::vector<PathStep>& source = source_;
      parts_of(removed->path, source);  // where the removed item is if it is not removed
      if (!is_inside(target, source)) {
        // The value is moved rather than removed, so it is not tested.
        if (removed->test != nullptr) ops_.unlink(removed->test);
        ops_.unlink(removed);
        if (!same_parts(source, target)) {
          ops_.append(RunVerb::Move, new_location(frame, step), nullptr, removed->path);
        } else {
          set_present(removed->path, true);  // the removed item stays where the added one would be
        }
        return Walked::Done;
      }
    }
  }
  RunOp* add = ops_.append(RunVerb::Add, new_location(frame, step), item);
  return options_.moves ? adds_.store(canonical_, item, depth() + 1, add) : Walked::Done;
}

Walked RunsWalk::item_removed(Frame& frame, PathStep step, PyObject* item) {
  Location* location = location_of(frame, step);
  if (options_.moves) {
    RunOp* added = nullptr;
    Walked w = adds_.take(canonical_, item, depth() + 1, added);
    if (w != Walked::Done) return w;
    if (added != nullptr) {
      // The documents are compared in order, so the added item is in the
      // part compared already: in front of the removed one, neither inside
      // it nor moved by removing it.
      std::vector<PathStep>& source = source_;
      source.assign(path_.begin(), path_.end());
      source.push_back(step);
      std::vector<PathStep>& added_parts = target_;
      parts_of(added->path, added_parts);
      ops_.unlink(added);
      without_item(source, added_parts);
      if (!same_parts(source, added_parts)) {
        set_present(location, false);
        ops_.append(RunVerb::Move, added->path, nullptr, location);
      } else {
        set_present(added->path, false);  // the removed item stays where the added one would be
      }
      return Walked::Done;
    }
  }
  RunOp* test = record_test(location, item);
  set_present(location, false);
  RunOp* remove = ops_.append(RunVerb::Remove, location);
  remove->test = test;
  return options_.moves ? removes_.store(canonical_, item, depth() + 1, remove) : Walked::Done;
}

Walked RunsWalk::item_replaced(Frame& frame, PathStep step, PyObject* item, PyObject* old) {
  const bool root = is_root_step(step);
  Location* location = root ? nullptr : location_of(frame, step);
  record_test(location, old);
  if (options_.append && !root && is_str(old) && is_str(item)) {
    Py_ssize_t old_size = PyUnicode_GetLength(old);
    Py_ssize_t size = PyUnicode_GetLength(item);
    if (old_size < 0 || size < 0) return Walked::Failed;
    if (size > old_size) {
      Py_ssize_t starts = PyUnicode_Tailmatch(item, old, 0, old_size, -1);
      if (starts < 0) return Walked::Failed;
      if (starts == 1) {
        Ref suffix = made(PyUnicode_Substring(item, old_size, size));
        if (!suffix) return Walked::Failed;
        suffixes_.push_back(std::move(suffix));
        ops_.append(RunVerb::Append, location, suffixes_.back().get());
        return Walked::Done;
      }
    }
  }
  ops_.append(RunVerb::Replace, location, item);
  return Walked::Done;
}

}  // namespace brevander
