// Canonical hashing and equality of plain JSON values, with the hash of
// every container read once.
#include "diff/canonical.h"

#include <cstring>
#include <string_view>

#include "diff/hash_mix.h"
#include "module/host.h"

namespace brevander {
namespace {

inline std::uint64_t tag(Kind kind) { return mix(0x2545F4914F6CDD1Dull + static_cast<std::uint64_t>(kind)); }

std::uint64_t text_hash(std::string_view text) {
  std::uint64_t f = 0xCBF29CE484222325ull;  // FNV-1a over the UTF-8 bytes
  for (unsigned char c : text) f = (f ^ c) * 0x100000001B3ull;
  return fold(tag(Kind::Str), f ^ text.size());
}

// A str with a UTF-8 text (so without lone surrogates, whose escapes
// json.dumps could write like those of another str): 1, or 0 declined.
int plain_str(PyObject* s, std::string_view& text) { return utf8_text(s, text) ? 1 : 0; }

// 1 with the value of an int of 64 bits, 0 declined for a longer one, -1.
int plain_int(PyObject* v, long long& out) {
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (out == -1 && PyErr_Occurred() != nullptr) return -1;
  return overflow != 0 ? 0 : 1;
}

int leaf_hash(PyObject* v, Kind kind, std::uint64_t& out) {
  switch (kind) {
    case Kind::Str: {
      std::string_view text;
      if (plain_str(v, text) == 0) return 0;
      out = text_hash(text);
      return 1;
    }
    case Kind::Int: {
      long long x = 0;
      int ok = plain_int(v, x);
      if (ok != 1) return ok;
      out = fold(tag(kind), static_cast<std::uint64_t>(x));
      return 1;
    }
    case Kind::Float: {
      double d = PyFloat_AsDouble(v);
      std::uint64_t bits = 0x7FF8000000000000ull;  // every NaN alike
      if (d == d) std::memcpy(&bits, &d, sizeof bits);
      out = fold(tag(kind), bits);
      return 1;
    }
    case Kind::Bool:
      out = fold(tag(kind), v == Py_True ? 1 : 0);
      return 1;
    case Kind::Null:
      out = tag(kind);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

Eq leaves_alike(PyObject* a, PyObject* b) {
  Kind ka = kind_of(a);
  Kind kb = kind_of(b);
  if (ka == Kind::Other || kb == Kind::Other || is_container(ka) || is_container(kb)) {
    return Eq::Undecided;
  }
  std::uint64_t ignored;
  if (a == b) return leaf_hash(a, ka, ignored) == 1 ? Eq::Equal : Eq::Undecided;
  Eq answer = Eq::Different;
  if (ka == kb) {
    switch (ka) {
      case Kind::Null:
        answer = Eq::Equal;
        break;
      case Kind::Bool:
        answer = Eq::Different;  // True and False are one object each
        break;
      case Kind::Float:
        answer = floats_equal(a, b) ? Eq::Equal : Eq::Different;
        break;
      case Kind::Str: {
        int equal = strs_equal(a, b);
        if (equal < 0) return Eq::Failed;
        answer = equal == 1 ? Eq::Equal : Eq::Different;
        break;
      }
      default: {
        int equal = ints_equal(a, b);
        if (equal < 0) return Eq::Failed;
        answer = equal == 1 ? Eq::Equal : Eq::Different;
        break;
      }
    }
  }
  // Both leaves must be plain: a str without UTF-8 text or a long int is
  // declined whatever the answer.
  int ok = leaf_hash(a, ka, ignored);
  if (ok == 1) ok = leaf_hash(b, kb, ignored);
  if (ok != 1) return ok < 0 ? Eq::Failed : Eq::Undecided;
  return answer;
}

int Canonical::hash(PyObject* value, std::size_t depth, std::uint64_t& out) {
  Kind kind = kind_of(value);
  if (!is_container(kind)) return leaf_hash(value, kind, out);
  auto found = hashes_.find(value);
  if (found != hashes_.end()) {
    out = found->second;
    return 1;
  }
  int ok = container_hash(value, depth, out);
  if (ok == 1) hashes_.emplace(value, out);
  return ok;
}

int Canonical::member_hash(PyObject* value, std::size_t depth, std::uint64_t& out) {
  Kind kind = kind_of(value);
  if (!is_container(kind)) return leaf_hash(value, kind, out);
  if (is_list(value)) return hash(value, depth, out);  // its items are asked for again
  auto found = hashes_.find(value);
  if (found != hashes_.end()) {
    out = found->second;
    return 1;
  }
  return container_hash(value, depth, out);
}

int Canonical::container_hash(PyObject* value, std::size_t depth, std::uint64_t& out) {
  if (depth > kMaxDiffDepth) return 0;
  if (is_list(value)) {
    Py_ssize_t size = PyList_Size(value);
    std::uint64_t h = fold(tag(Kind::List), static_cast<std::uint64_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      std::uint64_t item = 0;
      int ok = hash(PyList_GetItem(value, i), depth + 1, item);
      if (ok != 1) return ok;
      h = fold(h, item);
    }
    out = h;
    return 1;
  }
  // A dict: the sum of its members' hashes, whatever their order.
  std::uint64_t sum = 0;
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  Py_ssize_t pos = 0;
  while (PyDict_Next(value, &pos, &k, &v)) {
    if (!is_str(k)) return 0;
    std::string_view text;
    if (plain_str(k, text) == 0) return 0;
    std::uint64_t member = 0;
    int ok = member_hash(v, depth + 1, member);
    if (ok != 1) return ok;
    sum += mix(text_hash(text) * 31 + member);
  }
  out = fold(fold(tag(Kind::Dict), static_cast<std::uint64_t>(PyDict_Size(value))), sum);
  return 1;
}

Eq Canonical::checked(PyObject* value, std::size_t depth, Eq answer) {
  std::uint64_t ignored;
  int ok = hash(value, depth, ignored);
  if (ok != 1) return ok < 0 ? Eq::Failed : Eq::Undecided;
  return answer;
}

Eq Canonical::alike(PyObject* a, PyObject* b, std::size_t depth) {
  Kind ka = kind_of(a);
  Kind kb = kind_of(b);
  if (!is_container(ka) && !is_container(kb)) return leaves_alike(a, b);
  if (depth > kMaxDiffDepth) return Eq::Undecided;
  if (ka != kb) {
    // Different kinds: different, once both are known to be plain.
    Eq first = checked(a, depth, Eq::Different);
    return first == Eq::Different ? checked(b, depth, Eq::Different) : first;
  }
  if (a == b) return checked(a, depth, Eq::Equal);
  return ka == Kind::List ? lists_alike(a, b, depth) : dicts_alike(a, b, depth);
}

Eq Canonical::lists_alike(PyObject* a, PyObject* b, std::size_t depth) {
  Py_ssize_t size = PyList_Size(a);
  if (size != PyList_Size(b)) {
    Eq first = checked(a, depth, Eq::Different);
    return first == Eq::Different ? checked(b, depth, Eq::Different) : first;
  }
  for (Py_ssize_t i = 0; i < size; ++i) {
    Eq e = alike(PyList_GetItem(a, i), PyList_GetItem(b, i), depth + 1);
    if (e == Eq::Equal) continue;
    if (e != Eq::Different) return e;
    // The rest of both lists must still be plain.
    for (Py_ssize_t j = i + 1; j < size; ++j) {
      Eq rest = checked(PyList_GetItem(a, j), depth + 1, Eq::Different);
      if (rest == Eq::Different) rest = checked(PyList_GetItem(b, j), depth + 1, Eq::Different);
      if (rest != Eq::Different) return rest;
    }
    return Eq::Different;
  }
  return Eq::Equal;
}

Eq Canonical::dicts_alike(PyObject* a, PyObject* b, std::size_t depth) {
  Eq answer = PyDict_Size(a) == PyDict_Size(b) ? Eq::Equal : Eq::Different;
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  Py_ssize_t pos = 0;
  while (answer == Eq::Equal && PyDict_Next(a, &pos, &k, &v)) {
    if (!is_str(k)) return Eq::Undecided;
    PyObject* other = PyDict_GetItemWithError(b, k);  // borrowed
    if (other == nullptr) {
      if (PyErr_Occurred() != nullptr) return Eq::Failed;
      answer = Eq::Different;
      break;
    }
    Eq e = alike(v, other, depth + 1);
    if (e == Eq::Different) {
      answer = e;
      break;
    }
    if (e != Eq::Equal) return e;
  }
  if (answer == Eq::Equal) return Eq::Equal;
  // Different: both must still be plain in full.
  Eq first = checked(a, depth, Eq::Different);
  return first == Eq::Different ? checked(b, depth, Eq::Different) : first;
}

}  // namespace brevander
