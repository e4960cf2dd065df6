// The index of pending adds and removes by value: scalars, typed keys, unhashable values.
#include "diff/value_index.h"

#include <cmath>
#include <cstring>

#include "diff/json_hash.h"

namespace brevander {

Ref typed_key(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));  // borrowed
  if (is_float(value)) {
    // 0.0 and -0.0 are equal and hash alike, yet they are different JSON.
    PyObject* sign = std::signbit(PyFloat_AsDouble(value)) ? Py_True : Py_False;
    return made(PyTuple_Pack(3, value, type, sign));
  }
  return made(PyTuple_Pack(2, value, type));
}

namespace {

// Whether two exact scalars of one kind have equal typed keys: the same
// object, or equal values (floats of the same sign).
int typed_keys_equal(PyObject* stored, PyObject* value, Kind kind) {
  if (stored == value) return 1;
  switch (kind) {
    case Kind::Str:
      return strs_equal(stored, value);
    case Kind::Int:
      return ints_equal(stored, value);
    case Kind::Float: {
      double x = PyFloat_AsDouble(stored);
      double y = PyFloat_AsDouble(value);
      return x == y && std::signbit(x) == std::signbit(y) ? 1 : 0;
    }
    default:
      return 0;  // None, True and False are one object each
  }
}

// Where the typed key of an exact scalar would fall, from the value's hash,
// its kind and, for a float, its sign.
std::uint64_t seeded_scalar_hash(PyObject* value, Kind kind, Py_hash_t h) {
  bool negative = kind == Kind::Float && std::signbit(PyFloat_AsDouble(value));
  auto mixed = static_cast<std::uint64_t>(h) ^ (static_cast<std::uint64_t>(kind) << 56) ^
               (static_cast<std::uint64_t>(negative) << 63);
  return mixed * 0x9E3779B97F4A7C15ull;
}

// An exact dict or list: its typed key raises TypeError when hashed, so it
// goes straight to the unhashable entries.
bool never_hashes(PyObject* value) noexcept { return is_dict_or_list(value); }

// After a failed lookup of a typed key: true when the pending exception is
// the TypeError of a key that does not hash (which is then cleared), false
// with any other exception left pending.
bool cleared_type_error() {
  Ref exc = take_exception();
  if (PyErr_GivenExceptionMatches(exc.get(), PyExc_TypeError)) return true;
  restore_exception(std::move(exc));
  return false;
}

}  // namespace

bool ValueIndex::scalar_key(PyObject* value, ScalarKey& key) {
  Kind kind = kind_of(value);
  Py_hash_t h = PyObject_Hash(value);
  if (h == -1 && PyErr_Occurred() != nullptr) return false;
  key = {seeded_scalar_hash(value, kind, h), kind};
  return true;
}

void ValueIndex::grow_scalars(std::size_t s) {
  std::vector<ScalarStack> old = std::move(scalars_[s]);
  std::vector<ScalarStack>& table = scalars_[s];
  table = std::vector<ScalarStack>(old.empty() ? 16 : old.size() * 2);
  const std::size_t mask = table.size() - 1;
  for (ScalarStack& stack : old) {
    if (!stack.value) continue;
    std::size_t j = static_cast<std::size_t>(stack.hash >> 32) & mask;
    while (table[j].value) j = (j + 1) & mask;
    table[j] = std::move(stack);
  }
}

int ValueIndex::find_scalar(PyObject* value, const ScalarKey& key, std::size_t s,
                            ScalarStack*& stack) {
  std::vector<ScalarStack>& table = scalars_[s];
  if ((scalars_used_[s] + 1) * 2 > table.size()) grow_scalars(s);
  const std::size_t mask = table.size() - 1;
  for (std::size_t j = static_cast<std::size_t>(key.hash >> 32) & mask;; j = (j + 1) & mask) {
    ScalarStack& entry = table[j];
    if (!entry.value) {
      entry.hash = key.hash;
      stack = &entry;
      return 0;
    }
    if (entry.hash != key.hash || kind_of(entry.value.get()) != key.kind) continue;
    int match = typed_keys_equal(entry.value.get(), value, key.kind);
    if (match < 0) return -1;
    if (match == 1) {
      stack = &entry;
      return 1;
    }
  }
}

void ValueIndex::free_scalar(std::size_t s, ScalarStack* stack) noexcept {
  std::vector<ScalarStack>& table = scalars_[s];
  const std::size_t mask = table.size() - 1;
  auto hole = static_cast<std::size_t>(stack - table.data());
  Ref gone = std::move(table[hole].value);  // an exact scalar: freeing it runs no Python code
  --scalars_used_[s];
  // Linear probing without tombstones: the entries after the hole move back
  // into it unless they would then lie before their home place.
  for (std::size_t j = (hole + 1) & mask; table[j].value; j = (j + 1) & mask) {
    auto home = static_cast<std::size_t>(table[j].hash >> 32) & mask;
    bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    table[hole] = std::move(table[j]);
    hole = j;
  }
}

int ValueIndex::take_scalar(PyObject* value, const ScalarKey& key, std::size_t s,
                            std::size_t& found) {
  ScalarStack* stack = nullptr;
  int known = find_scalar(value, key, s, stack);
  if (known != 1) return known;
  found = stack->top;
  stack->top = chain_[s][found];
  if (stack->top == 0) free_scalar(s, stack);
  return 1;
}

bool ValueIndex::store_scalar(PyObject* value, const ScalarKey& key, std::size_t i, std::size_t s) {
  ScalarStack* stack = nullptr;
  int found = find_scalar(value, key, s, stack);
  if (found < 0) return false;
  if (found == 0) {
    stack->value = Ref::borrow(value);
    stack->top = 0;
    ++scalars_used_[s];
  }
  if (chain_[s].size() <= i) chain_[s].resize(i + 1);
  chain_[s][i] = stack->top;
  stack->top = i;
  return true;
}

int ValueIndex::bucket_of(std::size_t s, PyObject* key, std::size_t& bucket) {
  PyObject* index = lookup(s);  // borrowed
  if (index == nullptr) return -1;
  PyObject* number = PyDict_GetItemWithError(index, key);  // borrowed
  if (number == nullptr) return PyErr_Occurred() != nullptr ? -1 : 0;
  bucket = PyLong_AsSize_t(number);
  if (bucket == static_cast<std::size_t>(-1) && PyErr_Occurred() != nullptr) return -1;
  if (bucket >= buckets_[s].size()) {
    internal_error("bucket number out of range");
    return -1;
  }
  return 1;
}

bool ValueIndex::store_index(PyObject* value, std::size_t i, Side side) {
  auto s = static_cast<std::size_t>(side);
  if (is_scalar(value)) {
    ScalarKey scalar;
    return scalar_key(value, scalar) && store_scalar(value, scalar, i, s);
  }
  if (never_hashes(value)) return store_shaped(value, shape_of(value), i, s);
  Ref key = typed_key(value);
  if (!key) return false;
  std::size_t bucket = 0;
  int found = bucket_of(s, key.get(), bucket);
  if (found == 1) {
    buckets_[s][bucket].push_back(i);
    return true;
  }
  if (found < 0) {
    if (!cleared_type_error()) return false;
    unhashable_[s].emplace_back(std::move(key), i);
    return true;
  }
  Ref number = made(PyLong_FromSize_t(buckets_[s].size()));
  if (!number || PyDict_SetItem(lookup_[s].get(), key.get(), number.get()) < 0) return false;
  buckets_[s].emplace_back(1, i);
  return true;
}

namespace {

inline std::uint64_t mixed(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return h;
}

// What one member or item adds to the shape of its container: for a
// scalar, its value (the interpreter's hash of a str is kept in the str, and
// floats go by their bits, every NaN alike); for a container, its kind and
// length; for anything else, its exact type.
std::uint64_t part_shape(PyObject* v) {
  const Kind kind = kind_of(v);
  std::uint64_t h = static_cast<std::uint64_t>(kind) << 56;
  switch (kind) {
    case Kind::Str:
    case Kind::Int:
      // Exact strs and ints hash without running Python code or failing.
      return mixed(h ^ static_cast<std::uint64_t>(PyObject_Hash(v)));
    case Kind::Float: {
      double d = PyFloat_AsDouble(v);
      std::uint64_t bits = 0x7FF8000000000000ull;
      if (d == d) std::memcpy(&bits, &d, sizeof bits);
      return mixed(h ^ bits);
    }
    case Kind::Bool:
      return mixed(h ^ (v == Py_True ? 1 : 0));
    case Kind::Null:
      return mixed(h);
    case Kind::Dict:
      return mixed(h ^ static_cast<std::uint64_t>(PyDict_Size(v)));
    case Kind::List:
      return mixed(h ^ static_cast<std::uint64_t>(PyList_Size(v)));
    case Kind::Other:
      break;
  }
  return mixed(h ^ reinterpret_cast<std::uintptr_t>(Py_TYPE(v)));
}

// The items at each end of a list that its shape reads.
constexpr Py_ssize_t kShapeEnds = 4;

}  // namespace

// The shape reads the top level only: for a dict, its size and every member
// (whatever their order); for a list, its length and the items at its ends.
// Values that are the same JSON (`json_equal_may_run_python`) always share their shape.
std::uint64_t ValueIndex::shape_of(PyObject* value) {
  if (is_dict(value)) {
    std::uint64_t sum = 0;
    Py_ssize_t pos = 0;
    PyObject* k;  // borrowed
    PyObject* v;  // borrowed
    while (PyDict_Next(value, &pos, &k, &v)) sum += mixed(part_shape(k) * 31 + part_shape(v));
    return mixed(part_shape(value) ^ sum);
  }
  const Py_ssize_t n = PyList_Size(value);
  std::uint64_t h = part_shape(value);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i == kShapeEnds && n > 2 * kShapeEnds) i = n - kShapeEnds;
    h = mixed(h * 31 + part_shape(PyList_GetItem(value, i)));
  }
  return h;
}

bool ValueIndex::store_shaped(PyObject* value, std::uint64_t shape, std::size_t i, std::size_t s) {
  Ref key = typed_key(value);
  if (!key) return false;
  shaped_[s][shape].emplace_back(std::move(key), i);
  return true;
}

int ValueIndex::take_shaped(PyObject* value, std::uint64_t shape, std::size_t s, std::size_t& found,
                            PythonRuns& runs) {
  auto bucket = shaped_[s].find(shape);
  if (bucket == shaped_[s].end()) return 0;
  Ref key = typed_key(value);
  if (!key) return -1;
  int taken = take_unhashable(bucket->second, value, key.get(), found, true, runs);
  if (taken == 1 && bucket->second.empty()) shaped_[s].erase(bucket);
  return taken;
}

int ValueIndex::take_index(PyObject* value, Side side, std::size_t& found, PythonRuns& runs) {
  auto s = static_cast<std::size_t>(side);
  if (is_scalar(value)) {
    ScalarKey scalar;
    return scalar_key(value, scalar) ? take_scalar(value, scalar, s, found) : -1;
  }
  if (never_hashes(value)) return take_shaped(value, shape_of(value), s, found, runs);
  Ref key = typed_key(value);
  if (!key) return -1;
  {
    std::size_t bucket = 0;
    int known = bucket_of(s, key.get(), bucket);
    if (known == 1) {
      std::vector<std::size_t>& stack = buckets_[s][bucket];
      if (stack.empty()) return 0;
      found = stack.back();
      stack.pop_back();
      return 1;
    }
    if (known == 0) return 0;
    if (!cleared_type_error()) return -1;
  }
  return take_unhashable(unhashable_[s], value, key.get(), found, false, runs);
}

int ValueIndex::take_unhashable(Entries& entries, PyObject* value, PyObject* key,
                                std::size_t& found, bool json_first, PythonRuns& runs) {
  // Newest first, the same JSON at every level and the interpreter's
  // equality of the typed keys (the interpreter calls [1] and [True] equal; a
  // move between them would keep the wrong value). Where the JSON test
  // vouches for the interpreter's equality, that one is not asked again.
  for (std::size_t j = entries.size(); j-- > 0;) {
    if (json_first) {
      // Equal JSON, read in full, runs no Python code in what follows.
      Reading reading;
      BoundedEq equal_json =
          json_equal_bounded(PyTuple_GetItem(entries[j].first.get(), 0), value, 0, reading);
      if (equal_json == BoundedEq::Different) continue;
      if (equal_json == BoundedEq::Failed) return -1;
      if (equal_json == BoundedEq::Undecided) runs.may_run();
    } else {
      runs.may_run();
    }
    Ref stored = entries[j].first.dup();
    bool sure = true;
    int same = json_equal_may_run_python(PyTuple_GetItem(stored.get(), 0), value, sure);
    if (same < 0) return -1;
    if (same == 0) continue;
    if (!sure) {
      int equal_keys = python_equal(stored.get(), key);
      if (equal_keys < 0) return -1;
      if (equal_keys == 0) continue;
    }
    found = entries[j].second;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(j));
    return 1;
  }
  return 0;
}

}  // namespace brevander
