// The index of pending adds and removes by value, which move detection uses
// to pair a removal with an addition of the same JSON value: the table of
// exact scalars, the dicts from typed key to bucket, the buckets, and the
// list of values that do not hash. Each side (adds, removes) has its own.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diff/json_eq.h"
#include "diff/python_runs.h"
#include "host/host.h"
#include "host/ref.h"

namespace brevander {

// The two index sides: pending adds and pending removes.
enum class Side : std::uint8_t { Added = 0, Removed = 1 };

// The index key of a value: the tuple (value, exact type), and for a float
// also its sign, so that 0.0 and -0.0 never share an entry. Never empty unless
// the internal-error exception is set.
Ref typed_key(PyObject* value);

class ValueIndex {
 public:
  // Where an exact scalar falls in the table of pending scalars: its mixed
  // hash and its kind.
  struct ScalarKey {
    std::uint64_t hash;
    Kind kind;
  };
  // False with the exception set.
  static bool scalar_key(PyObject* value, ScalarKey& key);

  // Records that pending operation `i` concerns `value`. False with the
  // exception set. Python code of the value may run.
  bool store_index(PyObject* value, std::size_t i, Side side);
  // The newest pending operation on `side` whose value pairs with `value`:
  // 1 with its arena index in *found (the entry is consumed), 0 when there is
  // none, -1 with the exception set. Python code of the value may run: for
  // an exact dict or list only where `runs` is told first.
  int take_index(PyObject* value, Side side, std::size_t& found, PythonRuns& runs);

  // The shape of an exact dict or list: a hash of its top level that equal
  // JSON values share (see `shape_of`).
  static std::uint64_t shape_of(PyObject* value);

  // The index key of one reported value, worked out once for both sides.
  struct Probe {
    PyObject* value;  // borrowed: held by the report
    bool scalar;
    bool container;       // an exact dict or list
    ScalarKey key;        // only for a scalar
    std::uint64_t shape;  // only for a container
  };
  // False with the exception set.
  static bool probe(PyObject* value, Probe& out) {
    out.value = value;
    out.scalar = is_scalar(value);
    out.container = is_dict_or_list(value);
    if (out.container) out.shape = shape_of(value);
    return !out.scalar || scalar_key(value, out.key);
  }
  // `take_index` and `store_index` for a probed value.
  int take(const Probe& p, Side side, std::size_t& found, PythonRuns& runs) {
    auto s = static_cast<std::size_t>(side);
    if (p.scalar) return take_scalar(p.value, p.key, s, found);
    if (p.container) return take_shaped(p.value, p.shape, s, found, runs);
    return take_index(p.value, side, found, runs);
  }
  bool store(const Probe& p, std::size_t i, Side side) {
    auto s = static_cast<std::size_t>(side);
    if (p.scalar) return store_scalar(p.value, p.key, i, s);
    if (p.container) return store_shaped(p.value, p.shape, i, s);
    return store_index(p.value, i, side);
  }

  // Whether no pending add or remove of an exact scalar is indexed on either
  // side: the reports of plain list items can pair with nothing else.
  bool no_pending_scalars() const noexcept {
    return scalars_used_[0] == 0 && scalars_used_[1] == 0;
  }

 private:
  // The pending operations of exact scalars (None, or an exact bool, float,
  // int or str), found without building their typed keys: one stack per
  // value, as the typed key would tell them apart, in an open-addressing
  // table. A stack holds its operations newest first, linked through
  // `chain_`; a stack that runs empty is given up, so the table holds only
  // values with pending operations.
  struct ScalarStack {
    std::uint64_t hash = 0;
    Ref value;            // the value that opened the stack; empty when free
    std::size_t top = 0;  // newest operation
  };
  // The stack of `value`: 1 when it is in use, 0 when it is free (the place
  // for a new one), -1 with the exception set.
  int find_scalar(PyObject* value, const ScalarKey& key, std::size_t s, ScalarStack*& stack);
  int take_scalar(PyObject* value, const ScalarKey& key, std::size_t s, std::size_t& found);
  bool store_scalar(PyObject* value, const ScalarKey& key, std::size_t i, std::size_t s);
  void free_scalar(std::size_t s, ScalarStack* stack) noexcept;
  void grow_scalars(std::size_t s);
  std::vector<ScalarStack> scalars_[2];
  std::size_t scalars_used_[2] = {0, 0};
  std::vector<std::size_t> chain_[2];

  // The bucket of a typed key in the dict of side `s`: 1 with its number,
  // 0 when the key has none, -1 with the exception set. A TypeError from
  // hashing the key is left pending for the caller to tell apart.
  int bucket_of(std::size_t s, PyObject* key, std::size_t& bucket);
  // The dict from typed key to bucket number of one side, made on first
  // use: only values that are neither exact scalars nor dicts nor lists need
  // it. Borrowed; null with the internal-error exception set when it cannot
  // be made.
  PyObject* lookup(std::size_t s) {
    if (!lookup_[s]) lookup_[s] = made(PyDict_New());
    return lookup_[s].get();
  }
  Ref lookup_[2];
  std::vector<std::vector<std::size_t>> buckets_[2];
  // Values whose typed key does not hash, oldest first, with their
  // operations.
  using Entries = std::vector<std::pair<Ref, std::size_t>>;
  Entries unhashable_[2];
  // Exact dicts and lists by their shape, so that finding the few
  // candidates of a value costs about as much as reading its top level.
  std::unordered_map<std::uint64_t, Entries> shaped_[2];
  int take_shaped(PyObject* value, std::uint64_t shape, std::size_t s, std::size_t& found,
                  PythonRuns& runs);
  bool store_shaped(PyObject* value, std::uint64_t shape, std::size_t i, std::size_t s);
  // The newest of `entries` that pairs with `value` (whose typed key is
  // `key`), taken out: 1, 0, or -1 as `take_index`. `json_first`: the
  // entries hold exact dicts and lists, which are compared first by a JSON
  // comparison that runs no Python code and stops at the first difference;
  // `runs` is told before anything that may run some.
  int take_unhashable(Entries& entries, PyObject* value, PyObject* key, std::size_t& found,
                      bool json_first, PythonRuns& runs);
};

}  // namespace brevander
