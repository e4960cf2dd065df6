// A seed-free hash of JSON values, strict JSON equality, and estimates of JSON text sizes.
#include "diff/json_hash.h"

#include <cmath>
#include <cstring>

#include "diff/hash_mix.h"
#include "diff/json_eq.h"
#include "host/host.h"

namespace brevander {
namespace {

// A distinct start for every kind, so that 1, 1.0 and True, or "1" and 1,
// never hash alike by construction.
inline std::uint64_t kind_tag(Kind kind) {
  return mix(0x5DEECE66Dull + static_cast<std::uint64_t>(kind));
}

// Strs are hashed by their code points: all of them up to kWholeStr, a spread
// sample of kWholeStr beyond, with the length in either case.
constexpr Py_ssize_t kWholeStr = 64;
// Lists longer than twice this are hashed by this many items at either end.
constexpr Py_ssize_t kListEnds = 8;

int str_hash(PyObject* s, std::uint64_t& out) {
  Py_ssize_t n = PyUnicode_GetLength(s);
  if (n < 0) return -1;
  std::uint64_t h = fold(kind_tag(Kind::Str), static_cast<std::uint64_t>(n));
  if (n <= kWholeStr) {
    Py_UCS4 chars[kWholeStr + 1];
    if (n > 0 && PyUnicode_AsUCS4(s, chars, kWholeStr + 1, 0) == nullptr) return -1;
    std::uint64_t f = 0xCBF29CE484222325ull;  // FNV-1a over the code points
    for (Py_ssize_t i = 0; i < n; ++i) f = (f ^ chars[i]) * 0x100000001B3ull;
    out = fold(h, f);
    return 1;
  }
  std::uint64_t f = 0xCBF29CE484222325ull;
  for (Py_ssize_t k = 0; k < kWholeStr; ++k) {
    Py_UCS4 c = PyUnicode_ReadChar(s, k * (n - 1) / (kWholeStr - 1));
    if (c == static_cast<Py_UCS4>(-1) && PyErr_Occurred() != nullptr) return -1;
    f = (f ^ c) * 0x100000001B3ull;
  }
  out = fold(h, f);
  return 1;
}

int int_hash(PyObject* v, std::uint64_t& out) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (x == -1 && PyErr_Occurred() != nullptr) return -1;
  if (overflow != 0) {
    // The interpreter's hash of an int is its value modulo a prime: it
    // depends on no seed.
    Py_hash_t h = PyObject_Hash(v);
    if (h == -1 && PyErr_Occurred() != nullptr) return -1;
    out = fold(kind_tag(Kind::Int) ^ 0xFF, static_cast<std::uint64_t>(h));
    return 1;
  }
  out = fold(kind_tag(Kind::Int), static_cast<std::uint64_t>(x));
  return 1;
}

// The hash of a scalar or a dict key of kind `kind`: 1 with `out` set, 0 for
// a value that is no JSON scalar, -1 with the exception set.
int json_scalar_hash(PyObject* v, Kind kind, std::uint64_t& out) {
  switch (kind) {
    case Kind::Str:
      return str_hash(v, out);
    case Kind::Int:
      return int_hash(v, out);
    case Kind::Float: {
      double d = PyFloat_AsDouble(v);
      std::uint64_t bits = 0x7FF8000000000000ull;  // every NaN alike
      if (d == d) std::memcpy(&bits, &d, sizeof bits);
      out = fold(kind_tag(kind), bits);
      return 1;
    }
    case Kind::Bool:
      out = fold(kind_tag(kind), v == Py_True ? 1 : 0);
      return 1;
    case Kind::Null:
      out = kind_tag(kind);
      return 1;
    default:
      return 0;
  }
}

// Whether two dict keys are the same JSON key: of one kind and equal.
int json_keys_equal(PyObject* x, PyObject* y) {
  if (x == y) return 1;
  Kind kind = kind_of(x);
  if (kind != kind_of(y)) return 0;
  switch (kind) {
    case Kind::Str:
      return strs_equal(x, y);
    case Kind::Int:
      return ints_equal(x, y);
    case Kind::Float:
      return json_floats_equal(x, y) ? 1 : 0;
    default:
      return 0;  // None, True and False are one object each
  }
}

BoundedEq dicts_equal_bounded_by_keys(PyObject* a, PyObject* b, std::size_t depth, Reading& reading,
                                      std::uint64_t* size);

BoundedEq dicts_equal_bounded(PyObject* a, PyObject* b, std::size_t depth, Reading& reading,
                              std::uint64_t* size) {
  Py_ssize_t n = PyDict_Size(a);
  if (n != PyDict_Size(b)) return BoundedEq::Different;
  std::uint64_t measured = n > 0 ? 2 * static_cast<std::uint64_t>(n) : 2;
  std::uint64_t* sizes = size != nullptr ? &measured : nullptr;
  // Two dicts built alike hold their keys in one order: walked side by side,
  // without a lookup.
  Py_ssize_t pa = 0;
  Py_ssize_t pb = 0;
  PyObject* ka;  // borrowed
  PyObject* va;  // borrowed
  PyObject* kb;  // borrowed
  PyObject* vb;  // borrowed
  while (PyDict_Next(a, &pa, &ka, &va)) {
    PyDict_Next(b, &pb, &kb, &vb);
    int match = ka == kb                     ? 1
                : !is_str(ka) || !is_str(kb) ? 0
                : reading.keys != nullptr    ? reading.keys->match(ka, kb, reading.mark)
                                             : strs_equal(ka, kb);
    if (match < 0) return BoundedEq::Failed;
    if (match == 0) return dicts_equal_bounded_by_keys(a, b, depth, reading, size);
    if (!is_scalar(ka)) return BoundedEq::Undecided;
    BoundedEq same = json_equal_bounded(va, vb, depth + 1, reading, sizes);
    if (same != BoundedEq::Equal) return same;
    if (sizes != nullptr) measured += json_key_size(ka) + 2;
  }
  if (size != nullptr) *size += measured;
  return BoundedEq::Equal;
}

// Two dicts of one size whose keys are not in one order: every key of `a`
// looked up in `b`, by the interpreter's lookup for a str and by a scan for
// a key of another kind (the lookup would take 1, 1.0 and True for one key).
BoundedEq dicts_equal_bounded_by_keys(PyObject* a, PyObject* b, std::size_t depth, Reading& reading,
                                      std::uint64_t* size) {
  Py_ssize_t pos = 0;
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  // A lookup compares keys: only JSON keys are compared, so no Python code
  // runs.
  while (PyDict_Next(b, &pos, &k, &v)) {
    if (!is_scalar(k)) return BoundedEq::Undecided;
  }
  Py_ssize_t n = PyDict_Size(a);
  std::uint64_t measured = n > 0 ? 2 * static_cast<std::uint64_t>(n) : 2;
  std::uint64_t* sizes = size != nullptr ? &measured : nullptr;
  pos = 0;
  while (PyDict_Next(a, &pos, &k, &v)) {
    if (!is_scalar(k)) return BoundedEq::Undecided;
    ++reading.work;
    PyObject* other = nullptr;  // borrowed
    if (is_str(k)) {
      other = PyDict_GetItemWithError(b, k);
      if (other == nullptr && PyErr_Occurred() != nullptr) return BoundedEq::Failed;
    } else {
      Py_ssize_t pb = 0;
      PyObject* kb;  // borrowed
      PyObject* vb;  // borrowed
      while (other == nullptr && PyDict_Next(b, &pb, &kb, &vb)) {
        ++reading.work;
        int same = json_keys_equal(k, kb);
        if (same < 0) return BoundedEq::Failed;
        if (same == 1) other = vb;
      }
    }
    if (other == nullptr) return BoundedEq::Different;
    BoundedEq same = json_equal_bounded(v, other, depth + 1, reading, sizes);
    if (same != BoundedEq::Equal) return same;
    if (sizes != nullptr) measured += json_key_size(k) + 2;
  }
  if (size != nullptr) *size += measured;
  return BoundedEq::Equal;
}

}  // namespace

std::uint64_t json_text_size(PyObject* scalar) {
  switch (kind_of(scalar)) {
    case Kind::Str: {
      Py_ssize_t n = PyUnicode_GetLength(scalar);
      return n < 0 ? 2 : static_cast<std::uint64_t>(n) + 2;
    }
    case Kind::Int: {
      int overflow = 0;
      long long x = PyLong_AsLongLongAndOverflow(scalar, &overflow);
      if (overflow != 0) return 24;
      std::uint64_t magnitude =
          x < 0 ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
      return index_digits(magnitude) + (x < 0 ? 1 : 0);
    }
    case Kind::Float: {
      double d = PyFloat_AsDouble(scalar);
      if (d == std::floor(d) && std::fabs(d) < 1e15) {
        return index_digits(static_cast<std::uint64_t>(std::fabs(d))) + (d < 0 ? 3 : 2);
      }
      return 18;
    }
    case Kind::Bool:
      return scalar == Py_True ? 4 : 5;
    default:
      return 4;  // null
  }
}

std::uint64_t json_key_size(PyObject* key) {
  std::uint64_t size = json_text_size(key);
  return is_str(key) ? size : size + 2;
}

int json_hash(PyObject* value, std::size_t depth, int levels, std::uint64_t& out,
              Reading& reading) {
  ++reading.work;
  Kind kind = kind_of(value);
  if (is_container(kind) && depth > kMaxDiffDepth) return 0;
  if (kind == Kind::List) {
    Py_ssize_t n = PyList_Size(value);
    std::uint64_t h = fold(kind_tag(kind), static_cast<std::uint64_t>(n));
    if (levels > 0) {
      // Long lists by their first and last items.
      for (Py_ssize_t i = 0; i < n;
           i = i + 1 == kListEnds && n > 2 * kListEnds ? n - kListEnds : i + 1) {
        std::uint64_t item = 0;
        int ok = json_hash(PyList_GetItem(value, i), depth + 1, levels - 1, item, reading);
        if (ok != 1) return ok;
        h = fold(h, item);
      }
    }
    out = h;
    return 1;
  }
  if (kind == Kind::Dict) {
    std::uint64_t h = fold(kind_tag(kind), static_cast<std::uint64_t>(PyDict_Size(value)));
    if (levels > 0) {
      // Members are summed, so the order of the keys plays no part.
      std::uint64_t members = 0;
      Py_ssize_t pos = 0;
      PyObject* k;  // borrowed
      PyObject* v;  // borrowed
      while (PyDict_Next(value, &pos, &k, &v)) {
        std::uint64_t kh = 0;
        std::uint64_t vh = 0;
        int ok = json_scalar_hash(k, kind_of(k), kh);
        if (ok == 1) ok = json_hash(v, depth + 1, levels - 1, vh, reading);
        if (ok != 1) return ok;
        members += fold(kh, vh);
      }
      h = fold(h, members);
    }
    out = h;
    return 1;
  }
  return json_scalar_hash(value, kind, out);
}

BoundedEq json_equal_bounded_slow(PyObject* a, PyObject* b, std::size_t depth, Reading& reading,
                                  std::uint64_t* size) {
  if (++reading.work > reading.limit) return BoundedEq::OverLimit;
  Kind ka = kind_of(a);
  Kind kb = kind_of(b);
  if (ka == Kind::Other || kb == Kind::Other) return BoundedEq::Undecided;
  if (ka != kb) return BoundedEq::Different;
  if (is_container(ka) && depth > kMaxDiffDepth) return BoundedEq::Undecided;
  switch (ka) {
    case Kind::List: {
      Py_ssize_t n = PyList_Size(a);
      if (n != PyList_Size(b)) return BoundedEq::Different;
      if (size == nullptr) {
        // Without the sizes, the loop keeps fewer values at hand.
        for (Py_ssize_t i = 0; i < n; ++i) {
          BoundedEq item =
              json_equal_bounded(PyList_GetItem(a, i), PyList_GetItem(b, i), depth + 1, reading);
          if (item != BoundedEq::Equal) return item;
        }
        return BoundedEq::Equal;
      }
      std::uint64_t measured = n > 0 ? 2 * static_cast<std::uint64_t>(n) : 2;
      std::uint64_t* sizes = size != nullptr ? &measured : nullptr;
      for (Py_ssize_t i = 0; i < n; ++i) {
        BoundedEq item = json_equal_bounded(PyList_GetItem(a, i), PyList_GetItem(b, i), depth + 1,
                                            reading, sizes);
        if (item != BoundedEq::Equal) return item;
      }
      if (size != nullptr) *size += measured;
      return BoundedEq::Equal;
    }
    case Kind::Dict:
      return dicts_equal_bounded(a, b, depth, reading, size);
    case Kind::Float:
      if (!json_floats_equal(a, b)) return BoundedEq::Different;
      break;
    case Kind::Str:
    case Kind::Int: {
      int equal = a == b ? 1 : ka == Kind::Str ? strs_equal(a, b) : ints_equal(a, b);
      if (equal != 1) return bounded_answer(equal);
      break;
    }
    default:
      if (a != b) return BoundedEq::Different;  // None, True and False are one object each
      break;
  }
  if (size != nullptr) *size += json_text_size(b);
  return BoundedEq::Equal;
}

}  // namespace brevander
