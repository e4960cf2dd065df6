// The compact list comparison. The items that both lists share at their
// start and at their end are kept; the rest is aligned by the least number of
// substitutions, deletions and insertions of items compared as JSON
// (Ukkonen's method, segment by segment between long runs of equal items; a
// linear method beyond its cost bound: unique items first, the rest by
// position). The edit script then drives the walk position by position in
// the list as it changes: a kept item records nothing, a substituted pair is
// compared in place when both are containers of one kind and that looks
// shorter than a replace, and is otherwise replaced at its position, a
// deleted item is removed and an inserted one added at the current position.
// Removals and additions of equal values anywhere in the document then pair
// up into moves, as in the default walk; a replace never pairs, so that a
// list pair costs at most one operation for each edit of its script.
#include <algorithm>
#include <vector>

#include "diff/align.h"
#include "diff/builder.h"
#include "diff/common_end.h"
#include "diff/json_hash.h"
#include "host/host.h"

namespace brevander {

class LevenshteinAlignment {
 public:
  Walk compare(Builder& b, PyObject* src, PyObject* dst);

 private:
  // The edit scripts of the lists being compared, outermost first: the
  // comparison of a list appends its script and drops it when it is done.
  std::vector<EditRun> script;
  // Scratch of the alignment of one list pair, used before its script runs.
  std::vector<std::int32_t> rows;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint8_t> state;

  static Walk substitute(Builder& b, PyObject* a, PyObject* d, Py_ssize_t at);
  static Walk replaced(Builder& b, PyObject* d, Py_ssize_t at);
};

void ListAlignment::Deleter::operator()(LevenshteinAlignment* state) const noexcept {
  delete state;
}

void ListAlignment::use_levenshtein() { levenshtein_.reset(new LevenshteinAlignment()); }

Walk ListAlignment::compare_levenshtein(Builder& walk, PyObject* src, PyObject* dst) {
  return levenshtein_->compare(walk, src, dst);
}

namespace {

// The JSON text of the operations, with the separators of json.dumps: what
// an operation costs beyond its path and its value.
constexpr std::uint64_t kReplaceText = 42;  // {"op": "replace", "path": "", "value": },
constexpr std::uint64_t kAddText = 38;      // {"op": "add", "path": "", "value": },
constexpr std::uint64_t kRemoveText = 30;   // {"op": "remove", "path": ""},

// How many container levels below an item its hash reads in full: for a
// dict its members (records differ in their scalars), for a list two levels
// (lists of points, of pairs).
constexpr int kDictHashLevels = 1;
constexpr int kListHashLevels = 2;

// The nodes that the estimate of one substituted pair reads at most. A pair
// that takes longer to tell apart is big and shares much: it is compared in
// place.
constexpr std::uint64_t kEstimateNodes = 256;

// A rough length of the pointer of a pair at `depth`.
std::uint64_t path_estimate(std::size_t depth) {
  return 3 * (static_cast<std::uint64_t>(depth) + 1);
}

// Whether a substituted pair of containers is better compared in place or
// replaced. Undecided: a value is not JSON.
enum class Shorter : std::int8_t { Failed = -1, Undecided = 0, Replace = 1, InPlace = 2 };

// A pair that the reading could not tell equal or different: when it took
// too long to tell apart, it is big and shares much, so it is compared in
// place.
Shorter unanswered(BoundedEq same) noexcept {
  return same == BoundedEq::OverLimit ? Shorter::InPlace
         : same == BoundedEq::Failed  ? Shorter::Failed
                                      : Shorter::Undecided;
}

// Whether comparing the dicts `a` and `b` (at path length `depth`) in place looks
// shorter as JSON text than replacing `a` by `b`. Each member that differs
// costs an operation; the values that those operations and the replace both
// write cancel out, so only the members found equal are measured. The
// estimate stops as soon as the answer is sure.
Shorter dicts_in_place(PyObject* a, PyObject* b, std::size_t depth, Reading& reading) {
  const std::uint64_t path = path_estimate(depth) + 1;
  std::uint64_t in_place = 0;
  std::uint64_t replace = kReplaceText + path + 2;
  std::uint64_t rest = 0;  // the most that the members of `a` not yet read can cost
  Py_ssize_t pos = 0;
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  // Keys are compared only when all are JSON: no Python code runs.
  while (PyDict_Next(a, &pos, &k, &v)) {
    if (!is_scalar(k)) return Shorter::Undecided;
    rest += kReplaceText + path + json_key_size(k);
  }
  pos = 0;
  while (PyDict_Next(b, &pos, &k, &v)) {
    if (!is_scalar(k)) return Shorter::Undecided;
    const std::uint64_t key = json_key_size(k);
    replace += key + 4;
    int in_a = PyDict_Contains(a, k);
    if (in_a < 0) return Shorter::Failed;
    if (in_a == 0) in_place += kAddText + path + key;
  }
  pos = 0;
  while (PyDict_Next(a, &pos, &k, &v)) {
    const std::uint64_t key = json_key_size(k);
    rest -= kReplaceText + path + key;
    PyObject* other = PyDict_GetItemWithError(b, k);  // borrowed
    if (other == nullptr) {
      if (PyErr_Occurred() != nullptr) return Shorter::Failed;
      in_place += kRemoveText + path + key;
    } else {
      std::uint64_t size = 0;
      BoundedEq same = json_equal_bounded(v, other, depth + 1, reading, &size);
      if (same == BoundedEq::Equal) {
        replace += size;
      } else if (same == BoundedEq::Different) {
        in_place += kReplaceText + path + key;
      } else {
        return unanswered(same);
      }
    }
    if (in_place + rest < replace) return Shorter::InPlace;
  }
  return in_place < replace ? Shorter::InPlace : Shorter::Replace;
}

// The same for two lists: the items equal at their start and their end are
// measured, and the items between them cost at most one operation each.
Shorter lists_in_place(PyObject* a, PyObject* b, std::size_t depth, Reading& reading) {
  const Py_ssize_t na = PyList_Size(a);
  const Py_ssize_t nb = PyList_Size(b);
  const std::uint64_t op = kReplaceText + path_estimate(depth) + 1 +
                           index_digits(static_cast<std::uint64_t>(std::max(na, nb)));
  std::uint64_t replace =
      kReplaceText + path_estimate(depth) + 2 + 2 * static_cast<std::uint64_t>(nb);
  Py_ssize_t lo = 0;
  Py_ssize_t ha = na;
  Py_ssize_t hb = nb;
  auto left = [&] { return static_cast<std::uint64_t>(std::max(ha - lo, hb - lo)) * op; };
  auto equal_at = [&](Py_ssize_t i, Py_ssize_t j) {
    std::uint64_t size = 0;
    BoundedEq same =
        json_equal_bounded(PyList_GetItem(a, i), PyList_GetItem(b, j), depth + 1, reading, &size);
    if (same == BoundedEq::Equal) replace += size;
    return same;
  };
  while (lo < ha && lo < hb) {
    BoundedEq same = equal_at(lo, lo);
    if (same == BoundedEq::Different) break;
    if (same != BoundedEq::Equal) return unanswered(same);
    ++lo;
    if (left() < replace) return Shorter::InPlace;
  }
  while (ha > lo && hb > lo) {
    BoundedEq same = equal_at(ha - 1, hb - 1);
    if (same == BoundedEq::Different) break;
    if (same != BoundedEq::Equal) return unanswered(same);
    --ha;
    --hb;
    if (left() < replace) return Shorter::InPlace;
  }
  return left() < replace ? Shorter::InPlace : Shorter::Replace;
}

// The items between the common start and end of two lists. Items are
// compared directly: two different records mostly part at their first
// member. A pair that takes long to tell apart (long lists that share their
// start, records that share their first members) has both items hashed, and
// from then on an item that has a hash is compared by hashes first. Reading
// an item that turns out equal to its partner costs no work the first time
// (those are the items the walk reads anyway); every other node read counts
// towards the bound of the alignment.
class Middle final : public ItemPairs {
 public:
  Middle(PyObject* src, PyObject* dst, Py_ssize_t lo, std::size_t n, std::size_t m,
         std::size_t depth, std::vector<std::uint64_t>& hashes, std::vector<std::uint8_t>& state,
         Reading& reading, SignalPoll& signals)
      : src_(src),
        dst_(dst),
        lo_(lo),
        n_(n),
        m_(m),
        depth_(depth),
        hashes_(hashes),
        state_(state),
        reading_(reading),
        signals_(signals) {}

  // No Python code may run during the alignment: a pending SIGINT stops it
  // (Undecided, with `interrupted()`), for the walk to check where it can.
  Eq same(std::size_t i, std::size_t j) override {
    if (stop_for_signal()) return Eq::Undecided;
    Eq result = compare(i, j);
    work = reading_.work;
    return result;
  }

  int hash(bool first, std::size_t i, std::uint64_t& out) override {
    if (stop_for_signal()) return 0;
    PyObject* item =
        PyList_GetItem(first ? src_ : dst_, lo_ + static_cast<Py_ssize_t>(i));  // borrowed
    if (item == nullptr) return -1;
    const std::size_t k = first ? i : n_ + i;
    int ok = hashed(item, k);
    work = reading_.work;
    out = hashes_[k];
    return ok;
  }

  // Whether the alignment stopped for a pending SIGINT.
  bool interrupted() const noexcept { return interrupted_; }

 private:
  static constexpr std::uint8_t kHashed = 1;
  static constexpr std::uint8_t kMatched = 2;  // found equal to a partner once
  // A comparison that reads more nodes than this before the items part has
  // them hashed.
  static constexpr std::uint64_t kCheapCompare = 16;

  bool stop_for_signal() {
    if (signals_.due() && signals_.interrupted()) interrupted_ = true;
    return interrupted_;
  }

  // A hash that did not come out, as the answer of a comparison.
  static Eq unhashed(int ok) noexcept { return ok < 0 ? Eq::Failed : Eq::Undecided; }

  Eq compare(std::size_t i, std::size_t j) {
    // No Python code runs during the alignment: the lists are as they were.
    PyObject* a = PyList_GetItem(src_, lo_ + static_cast<Py_ssize_t>(i));  // borrowed
    PyObject* b = PyList_GetItem(dst_, lo_ + static_cast<Py_ssize_t>(j));  // borrowed
    if (a == nullptr || b == nullptr) return Eq::Failed;
    // The first and the last pair are where the common start and end
    // stopped: known to differ.
    if ((i == 0 && j == 0) || (i == n_ - 1 && j == m_ - 1)) return Eq::Different;
    if (is_scalar(a) || is_scalar(b)) return unbounded(json_equal_bounded(a, b, depth_, reading_));
    const std::size_t ka = i;
    const std::size_t kb = n_ + j;
    if ((state_[ka] | state_[kb]) & kHashed) {
      int ok = hashed(a, ka);
      if (ok == 1) ok = hashed(b, kb);
      if (ok != 1) return unhashed(ok);
      if (hashes_[ka] != hashes_[kb]) return Eq::Different;
    }
    const std::uint64_t before = reading_.work;
    Eq same = unbounded(json_equal_bounded(a, b, depth_, reading_));
    if (same == Eq::Equal && !(state_[ka] & kMatched)) {
      state_[ka] |= kMatched;
      reading_.work = before + 1;
    } else if (same == Eq::Different && reading_.work - before > kCheapCompare) {
      int ok = hashed(a, ka);
      if (ok == 1) ok = hashed(b, kb);
      if (ok != 1) return unhashed(ok);
    }
    return same;
  }

  int hashed(PyObject* item, std::size_t k) {
    if (state_[k] & kHashed) return 1;
    state_[k] |= kHashed;
    return json_hash(item, depth_, is_dict(item) ? kDictHashLevels : kListHashLevels, hashes_[k],
                     reading_);
  }

  PyObject* src_;  // borrowed
  PyObject* dst_;  // borrowed
  Py_ssize_t lo_;
  std::size_t n_;
  std::size_t m_;
  std::size_t depth_;
  std::vector<std::uint64_t>& hashes_;
  std::vector<std::uint8_t>& state_;
  Reading& reading_;
  SignalPoll& signals_;
  bool interrupted_ = false;
};

}  // namespace

Walk LevenshteinAlignment::replaced(Builder& b, PyObject* d, Py_ssize_t at) {
  Walk settled = b.settle();
  if (settled != Walk::Done) return settled;
  // One replace, never paired into a move: the substitution costs one
  // operation whatever else the list holds.
  b.reports_.replaced(joined(b.walk_.path(), Part::of_index(at)), d);
  return Walk::Done;
}

Walk LevenshteinAlignment::substitute(Builder& b, PyObject* a, PyObject* d, Py_ssize_t at) {
  PyTypeObject* type = Py_TYPE(a);
  const std::size_t depth = b.depth() + 1;  // of the pair
  if (type == Py_TYPE(d) && (type == &PyDict_Type || type == &PyList_Type)) {
    const bool dicts = type == &PyDict_Type;
    Reading reading{0, &b.matched_, b.runs_.mark(), kEstimateNodes};
    Shorter in_place =
        dicts ? dicts_in_place(a, d, depth, reading) : lists_in_place(a, d, depth, reading);
    if (in_place == Shorter::Undecided) return b.undecided();
    if (in_place == Shorter::Failed) return Walk::Failed;
    if (in_place == Shorter::Replace) return replaced(b, d, at);
    return b.compare_item(at, a, d);
  }
  Eq eq = json_leaf_equal(a, d, b.depth());
  if (eq == Eq::Equal) return Walk::Done;
  if (eq != Eq::Different) return b.outcome(eq);
  return replaced(b, d, at);
}

namespace {

// The common end of two lists of containers above `lo`, read in blocks:
// `hs` and `hd` come down to where it starts, and `reading` counts the
// nodes that reading pair by pair from the end would count. Out of line:
// the pair-by-pair loop of lists of scalars stays as tight.
[[gnu::noinline]] Eq common_end_of_containers(PyObject* src, PyObject* dst, Py_ssize_t lo,
                                              Py_ssize_t& hs, Py_ssize_t& hd, std::size_t depth,
                                              Reading& reading) {
  const std::uint64_t before = reading.work;
  std::uint64_t cost = 0;
  std::size_t common_end = 0;
  bool differs = false;
  const auto rest = static_cast<std::size_t>(std::min(hs, hd) - lo);
  Eq ended = common_end_in_blocks(rest, common_end, differs, cost, [&](std::size_t back) {
    const auto at = static_cast<Py_ssize_t>(back);
    const std::uint64_t start = reading.work;
    Eq same = unbounded(json_equal_bounded(PyList_GetItem(src, hs - 1 - at),
                                           PyList_GetItem(dst, hd - 1 - at), depth, reading));
    return EndPair{same, reading.work - start};
  });
  reading.work = before + cost;
  hs -= static_cast<Py_ssize_t>(common_end);
  hd -= static_cast<Py_ssize_t>(common_end);
  return ended;
}

}  // namespace

Walk LevenshteinAlignment::compare(Builder& b, PyObject* src, PyObject* dst) {
  const std::size_t depth = b.depth() + 1;  // of the items
  const Py_ssize_t ns = PyList_Size(src);
  const Py_ssize_t nd = PyList_Size(dst);
  LevenshteinAlignment& c = *this;
  Reading reading{0, &b.matched_, b.runs_.mark()};
  // The items both lists share at their start and at their end.
  Py_ssize_t lo = 0;
  Py_ssize_t hs = ns;
  Py_ssize_t hd = nd;
  while (lo < ns && lo < nd) {
    PyObject* a = PyList_GetItem(src, lo);  // borrowed
    Eq same = unbounded(json_equal_bounded(a, PyList_GetItem(dst, lo), depth, reading));
    if (same == Eq::Different) break;
    if (same != Eq::Equal) return b.outcome(same);
    ++lo;
  }
  if (hs > lo && hd > lo && is_dict_or_list(PyList_GetItem(src, hs - 1))) {
    Eq ended = common_end_of_containers(src, dst, lo, hs, hd, depth, reading);
    if (ended != Eq::Equal) return b.outcome(ended);
  } else {
    while (hs > lo && hd > lo) {
      PyObject* a = PyList_GetItem(src, hs - 1);  // borrowed
      Eq same = unbounded(json_equal_bounded(a, PyList_GetItem(dst, hd - 1), depth, reading));
      if (same == Eq::Different) break;
      if (same != Eq::Equal) return b.outcome(same);
      --hs;
      --hd;
    }
  }
  const auto n = static_cast<std::size_t>(hs - lo);
  const auto m = static_cast<std::size_t>(hd - lo);
  if (n == 0 && m == 0) return Walk::Done;

  // This list's script, dropped on every way out.
  struct Frame {
    std::vector<EditRun>& script;
    std::size_t base;
    ~Frame() { script.resize(base); }
  } frame{c.script, c.script.size()};
  if (n == 1 && m == 1) {
    push_edit(c.script, Edit::Substitute);  // they differ: the start stopped there
  } else if (n == 0 || m == 0) {
    push_edit(c.script, Edit::Delete, n);
    push_edit(c.script, Edit::Insert, m);
  } else {
    Aligned aligned;
    for (;;) {
      c.hashes.assign(n + m, 0);
      c.state.assign(n + m, 0);
      Middle items(src, dst, lo, n, m, depth, c.hashes, c.state, reading, b.signals_);
      aligned = align(n, m, items, c.script, c.rows);
      if (aligned == Aligned::OverBound) aligned = align_unique_first(n, m, items, c.script);
      if (!items.interrupted()) break;
      // A signal handler that returns lets the alignment start again, as
      // Python code may have changed the lists.
      c.script.resize(frame.base);
      Walk checked = b.checked_signals(true);
      if (checked != Walk::Done) return checked;
      reading = Reading{0, &b.matched_, b.runs_.mark()};
    }
    if (aligned == Aligned::Undecided) return b.undecided();
    if (aligned == Aligned::Failed) return Walk::Failed;
  }

  // The script, in the list as it changes: `at` is the position of the next
  // item of both lists there.
  Py_ssize_t i = lo;
  Py_ssize_t j = lo;
  Py_ssize_t at = lo;
  for (std::size_t s = frame.base; s < c.script.size(); ++s) {
    Walk result = b.poll();
    if (result != Walk::Done) return result;
    const EditRun step = c.script[s];
    switch (step.edit) {
      case Edit::Keep: {
        const auto count = static_cast<Py_ssize_t>(step.count);
        i += count;
        j += count;
        at += count;
        continue;
      }
      case Edit::Substitute: {
        PyObject* a = PyList_GetItem(src, i++);  // borrowed
        if (a == nullptr) return Walk::Failed;
        PyObject* d = PyList_GetItem(dst, j++);  // borrowed
        if (d == nullptr) return Walk::Failed;
        result = substitute(b, a, d, at++);
        break;
      }
      case Edit::Delete: {
        result = b.settle();
        if (result != Walk::Done) return result;
        PyObject* a = PyList_GetItem(src, i++);  // borrowed
        if (a == nullptr) return Walk::Failed;
        if (!b.item_removed(Part::of_index(at), a)) return Walk::Failed;
        break;
      }
      case Edit::Insert: {
        result = b.settle();
        if (result != Walk::Done) return result;
        PyObject* d = PyList_GetItem(dst, j++);  // borrowed
        if (d == nullptr) return Walk::Failed;
        if (!b.item_added(Part::of_index(at++), d)) return Walk::Failed;
        break;
      }
    }
    if (result != Walk::Done) return result;
  }
  return Walk::Done;
}

}  // namespace brevander
