// Canonical JSON values, for the alignment of lists by matched runs: two
// values are alike exactly when `json.dumps` writes them alike once the
// members of every dict are sorted (1, 1.0 and True differ, 0.0 and -0.0
// differ, every NaN is alike, dicts are alike whatever their member order).
//
// Only plain JSON is read: exact dicts with str keys, exact lists, and None,
// bool, int (of 64 bits), float and str (with a UTF-8 text, so no lone
// surrogate) leaves, nested no deeper than the walk's limit. Anything else is
// declined (`Eq::Undecided`, or 0), never looked into: no Python code runs.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "diff/json_eq.h"
#include "host/interrupts.h"

namespace brevander {

// The hashes of containers by their address, in one open-addressed table.
class KeptHashes {
 public:
  // Whether `value` has a hash kept, then in `out`.
  bool find(PyObject* value, std::uint64_t& out) const noexcept {
    if (keys_.empty()) return false;
    for (std::size_t at = slot(value);; at = (at + 1) & (keys_.size() - 1)) {
      if (keys_[at] == value) {
        out = hashes_[at];
        return true;
      }
      if (keys_[at] == nullptr) return false;
    }
  }
  void keep(PyObject* value, std::uint64_t hash);

 private:
  std::size_t slot(PyObject* value) const noexcept {
    auto bits = reinterpret_cast<std::uintptr_t>(value);
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 20) & (keys_.size() - 1);
  }
  void grow();

  std::vector<PyObject*> keys_;  // borrowed: the documents hold them; null for a free slot
  std::vector<std::uint64_t> hashes_;
  std::size_t size_ = 0;
};

// Pairs of str keys found equal, with a UTF-8 text, by address (the
// documents hold their keys for the whole diff, and no Python code runs
// that could change them): the keys that records of one shape repeat are
// compared once, however many records there are.
class EqualKeys {
 public:
  bool known(PyObject* a, PyObject* b) const noexcept {
    const Pair& pair = pairs_[slot(a, b)];
    return pair.a == a && pair.b == b;
  }
  void keep(PyObject* a, PyObject* b) noexcept { pairs_[slot(a, b)] = Pair{a, b}; }

 private:
  struct Pair {
    PyObject* a = nullptr;  // borrowed
    PyObject* b = nullptr;  // borrowed
  };
  static constexpr int kSlotBits = 6;
  static std::size_t slot(PyObject* a, PyObject* b) noexcept {
    auto bits = reinterpret_cast<std::uintptr_t>(a) ^ (reinterpret_cast<std::uintptr_t>(b) >> 5);
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> (64 - kSlotBits));
  }
  std::array<Pair, std::size_t{1} << kSlotBits> pairs_{};
};

class Canonical {
 public:
  // The hash of `value` at `depth`, the same for alike values: 1 with *out
  // set, 0 declined, -1 failed. It reads `value` in full, so a 1 also says
  // that `value` is plain JSON. The hash of every list and of every
  // container in a list that holds containers itself is kept, so that a
  // list item is read once however many enclosing lists ask for it (a
  // container of leaves costs no more to read again than to look up).
  int hash(PyObject* value, std::size_t depth, std::uint64_t& out);

  // A hash of the top levels of `value` only (the containers below count by
  // their kind and size, a long list by the items at its ends): the same for
  // alike values, read in time bounded by those levels, and no check that
  // `value` is plain JSON. 1, 0 declined, -1 failed.
  int shallow_hash(PyObject* value, std::uint64_t& out);
  static constexpr int kShallowLevels = 1;

  // `shallow_hash(a, hash)` and, with it, `alike(a, b, depth)` in `eq`: for
  // two short lists the items of `a` are read once for both. 1 with both
  // set, 0 declined, -1 failed; a comparison that declines or fails is
  // answered so, as the diff would be.
  int shallow_hash_beside(PyObject* a, PyObject* b, std::size_t depth, std::uint64_t& hash, Eq& eq);

  // Whether `a` and `b` are alike. An Equal answer has read both in full
  // (so both are plain JSON); a Different one may have stopped at the first
  // difference, and says nothing about the rest.
  Eq alike(PyObject* a, PyObject* b, std::size_t depth);

  // Counts `work` steps of reading, and looks at the signals when a look is
  // due: 1 to go on; -1 with the exception of a signal handler
  // (KeyboardInterrupt); 0 (declined) when SIGINT's handler returned, as it
  // may have changed the documents, which are read without being held.
  int poll(std::int64_t work = 1) {
    if (!signals_.due(work) || !signals_.interrupted()) return 1;
    if (PyErr_CheckSignals() < 0) return -1;
    handler_returned_ = true;
    return 0;
  }
  // Whether a signal handler ran and returned: every answer since is
  // Undecided, and nothing more may be read.
  bool handler_returned() const noexcept { return handler_returned_; }

  // 1 when `value` is plain JSON (read in full, as `hash` reads it, but
  // without hashing), 0 declined, -1.
  int check(PyObject* value, std::size_t depth);

 private:
  // The hash of a dict or list; `nested` tells whether it holds containers.
  int container_hash(PyObject* value, std::size_t depth, std::uint64_t& out, bool& nested);
  // `hash` for a dict member: a dict there is not kept (no list asks for
  // its hash again), a list is, for the lists in it.
  int member_hash(PyObject* value, std::size_t depth, std::uint64_t& out);
  Eq lists_alike(PyObject* a, PyObject* b, std::size_t depth);
  Eq dicts_alike(PyObject* a, PyObject* b, std::size_t depth);

  KeptHashes hashes_;
  EqualKeys keys_;
  SignalPoll signals_;
  bool handler_returned_ = false;
};

// Classes of alike values. A value is first keyed by its shallow hash; the
// few values under one shallow key are told apart by `alike`, which stops
// at their first difference, and beyond `kCompared` of them by their full
// hash, so that values alike at the top but different below cost no more
// than hashing them.
class AlikeClasses {
 public:
  // The class of `value`: an existing one (`found`) when a value alike it
  // was given before; otherwise, with `add`, a new one, and without it
  // `kNone`. Walked results as `Canonical`: 1, 0 declined, -1.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // `different`, when given, is a value known to differ from `value`.
  int classify(Canonical& canonical, PyObject* value, std::size_t depth, bool add,
               std::uint32_t& cls, PyObject* different = nullptr);
  // `classify` with the shallow hash of `value` known.
  int classify_shallow(Canonical& canonical, PyObject* value, std::uint64_t shallow,
                       std::size_t depth, bool add, std::uint32_t& cls,
                       PyObject* different = nullptr);
  // Makes room for `values` values without regrowing; only before the first.
  void reserve(std::size_t values);
  // Counts one more value of class `cls`, found alike by the caller.
  void count(std::uint32_t cls) noexcept { ++classes_[cls].members; }
  // The number of classes so far.
  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(classes_.size()); }
  // How many of the values given were of class `cls`.
  std::size_t members(std::uint32_t cls) const noexcept { return classes_[cls].members; }
  // The first value given of class `cls` (borrowed).
  PyObject* first(std::uint32_t cls) const noexcept { return classes_[cls].first; }

 private:
  static constexpr std::size_t kCompared = 4;
  static constexpr std::uint32_t kEnd = UINT32_MAX;
  struct Entry {
    PyObject* value;  // borrowed
    std::uint32_t cls;
    std::uint32_t next;  // the next entry of its bucket's compared ones, or kEnd
  };
  // The values of one shallow hash: the first kCompared classes, told apart
  // by `alike` (the first kept in the bucket itself, the others a chain of
  // `compared_` in the order they came), and the rest by full hash
  // (`hashed_[hashed]`, made when first needed).
  struct Bucket {
    std::uint64_t shallow;
    PyObject* first = nullptr;  // borrowed
    std::uint32_t first_cls = kNone;
    std::uint32_t rest = kEnd;
    std::uint32_t last = kEnd;
    std::uint32_t compared = 0;
    std::uint32_t hashed = kEnd;
  };
  // The bucket of `shallow` (null when there is none and not `add`).
  Bucket* bucket(std::uint64_t shallow, bool add);
  void grow();
  int find_compared(Canonical& canonical, const Bucket& bucket, PyObject* value, std::size_t depth,
                    PyObject* different, std::uint32_t& cls);
  int find(Canonical& canonical, std::vector<Entry>& entries, PyObject* value, std::size_t depth,
           PyObject* different, std::uint32_t& cls);
  std::uint32_t make(PyObject* value);

  // Open addressing by shallow hash: a slot holds a bucket's index + 1, or 0.
  std::vector<std::uint32_t> slots_;
  std::vector<Bucket> buckets_;
  std::vector<Entry> compared_;
  std::vector<std::unordered_map<std::uint64_t, std::vector<Entry>>> hashed_;
  struct Class {
    PyObject* first;  // borrowed: the first value given of the class
    std::size_t members;
  };
  std::vector<Class> classes_;
};

// Whether two leaves are alike, by the rules above; declined for anything
// that is no plain JSON leaf.
Eq leaves_alike(PyObject* a, PyObject* b);

}  // namespace brevander
