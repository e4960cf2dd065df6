// Canonical hashing and equality of plain JSON values, with the hash of
// every container read once.
#include "diff/canonical.h"

#include <cstring>
#include <string_view>

#include "diff/hash_mix.h"
#include "host/host.h"

namespace brevander {
namespace {

inline std::uint64_t tag(Kind kind) {
  return mix(0x2545F4914F6CDD1Dull + static_cast<std::uint64_t>(kind));
}

// The hash of a str: the interpreter's own (kept in the str once made),
// which is the same for equal strs within the process.
int str_hash(PyObject* s, std::uint64_t& out) {
  Py_hash_t h = PyObject_Hash(s);
  if (h == -1) return -1;
  out = fold(tag(Kind::Str), static_cast<std::uint64_t>(h));
  return 1;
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

// The hash of a float's value: every NaN alike.
std::uint64_t float_hash(double d) {
  std::uint64_t bits = 0x7FF8000000000000ull;
  if (d == d) std::memcpy(&bits, &d, sizeof bits);
  return fold(tag(Kind::Float), bits);
}

int leaf_hash(PyObject* v, Kind kind, std::uint64_t& out) {
  switch (kind) {
    case Kind::Str: {
      std::string_view text;
      if (plain_str(v, text) == 0) return 0;
      return str_hash(v, out);
    }
    case Kind::Int: {
      long long x = 0;
      int ok = plain_int(v, x);
      if (ok != 1) return ok;
      out = fold(tag(kind), static_cast<std::uint64_t>(x));
      return 1;
    }
    case Kind::Float:
      out = float_hash(PyFloat_AsDouble(v));
      return 1;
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

// The hash of a dict from its members' (`member(value, out)` for each
// value), whatever their order; declined for a key that is no plain str.
template <typename Member>
int dict_hash(PyObject* dict, std::uint64_t h, Member&& member, std::uint64_t& out) {
  std::uint64_t sum = 0;
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    std::string_view text;
    if (!is_str(k) || plain_str(k, text) == 0) return 0;
    std::uint64_t key = 0;
    std::uint64_t value = 0;
    int ok = str_hash(k, key);
    if (ok == 1) ok = member(v, value);
    if (ok != 1) return ok;
    sum += mix(key * 31 + value);
  }
  out = fold(h, sum);
  return 1;
}

// 1 when the leaf `v` of kind `kind` is plain JSON, 0 declined, -1: only a
// str (its UTF-8 text) and an int (its 64 bits) need reading for it, and
// no hash.
int plain_leaf(PyObject* v, Kind kind) {
  if (kind == Kind::Str) {
    std::string_view text;
    return plain_str(v, text);
  }
  if (kind != Kind::Int) return 1;
  long long ignored = 0;
  return plain_int(v, ignored);
}

}  // namespace

Eq leaves_alike(PyObject* a, PyObject* b) {
  Kind ka = kind_of(a);
  Kind kb = kind_of(b);
  if (ka == Kind::Other || kb == Kind::Other || is_container(ka) || is_container(kb)) {
    return Eq::Undecided;
  }
  if (a == b) {
    int ok = plain_leaf(a, ka);
    return ok == 1 ? Eq::Equal : ok < 0 ? Eq::Failed : Eq::Undecided;
  }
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
        return json_floats_equal(a, b) ? Eq::Equal : Eq::Different;  // every float is plain
      case Kind::Str: {
        int equal = strs_equal(a, b);
        if (equal < 0) return Eq::Failed;
        if (equal == 1) {
          // Equal strs have one text: reading one of them says it for both.
          int ok = plain_leaf(a, ka);
          return ok == 1 ? Eq::Equal : ok < 0 ? Eq::Failed : Eq::Undecided;
        }
        answer = Eq::Different;
        break;
      }
      default: {
        // Two ints: both must fit in 64 bits to be plain, and then their
        // values answer without the int type's comparison.
        long long x = 0;
        long long y = 0;
        int ok = plain_int(a, x);
        if (ok == 1) ok = plain_int(b, y);
        if (ok != 1) return ok < 0 ? Eq::Failed : Eq::Undecided;
        return x == y ? Eq::Equal : Eq::Different;
      }
    }
  }
  // Both leaves must be plain: a str without UTF-8 text or a long int is
  // declined whatever the answer.
  int ok = plain_leaf(a, ka);
  if (ok == 1) ok = plain_leaf(b, kb);
  if (ok != 1) return ok < 0 ? Eq::Failed : Eq::Undecided;
  return answer;
}

void KeptHashes::keep(PyObject* value, std::uint64_t hash) {
  if ((size_ + 1) * 2 > keys_.size()) grow();
  std::size_t at = slot(value);
  while (keys_[at] != nullptr && keys_[at] != value) at = (at + 1) & (keys_.size() - 1);
  if (keys_[at] == nullptr) ++size_;
  keys_[at] = value;
  hashes_[at] = hash;
}

void KeptHashes::grow() {
  std::vector<PyObject*> keys(keys_.empty() ? 256 : keys_.size() * 2, nullptr);
  std::vector<std::uint64_t> hashes(keys.size(), 0);
  keys.swap(keys_);
  hashes.swap(hashes_);
  size_ = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != nullptr) keep(keys[i], hashes[i]);
  }
}

int Canonical::hash(PyObject* value, std::size_t depth, std::uint64_t& out) {
  Kind kind = kind_of(value);
  if (!is_container(kind)) return leaf_hash(value, kind, out);
  if (hashes_.find(value, out)) return 1;
  bool nested = false;
  int ok = container_hash(value, depth, out, nested);
  if (ok == 1 && nested) hashes_.keep(value, out);
  return ok;
}

int Canonical::check(PyObject* value, std::size_t depth) {
  Kind kind = kind_of(value);
  if (kind == Kind::Other) return 0;
  if (!is_container(kind)) return plain_leaf(value, kind);
  std::uint64_t kept = 0;
  if (hashes_.find(value, kept)) return 1;
  if (depth > kMaxDiffDepth) return 0;
  const bool list = kind == Kind::List;
  int ok = poll(1 + (list ? PyList_Size(value) : PyDict_Size(value)));
  if (ok != 1) return ok;
  if (list) {
    Py_ssize_t size = PyList_Size(value);
    for (Py_ssize_t i = 0; i < size && ok == 1; ++i)
      ok = check(PyList_GetItem(value, i), depth + 1);
    return ok;
  }
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  Py_ssize_t pos = 0;
  while (ok == 1 && PyDict_Next(value, &pos, &k, &v)) {
    std::string_view text;
    if (!is_str(k) || plain_str(k, text) == 0) return 0;
    ok = check(v, depth + 1);
  }
  return ok;
}

int Canonical::member_hash(PyObject* value, std::size_t depth, std::uint64_t& out) {
  Kind kind = kind_of(value);
  if (!is_container(kind)) return leaf_hash(value, kind, out);
  if (is_list(value)) return hash(value, depth, out);  // its items are asked for again
  if (hashes_.find(value, out)) return 1;
  bool nested = false;
  return container_hash(value, depth, out, nested);
}

int Canonical::container_hash(PyObject* value, std::size_t depth, std::uint64_t& out,
                              bool& nested) {
  if (depth > kMaxDiffDepth) return 0;
  int polled = poll(1 + (is_list(value) ? PyList_Size(value) : PyDict_Size(value)));
  if (polled != 1) return polled;
  if (is_list(value)) {
    Py_ssize_t size = PyList_Size(value);
    std::uint64_t h = fold(tag(Kind::List), static_cast<std::uint64_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      std::uint64_t item = 0;
      PyObject* child = PyList_GetItem(value, i);  // borrowed
      nested = nested || is_dict_or_list(child);
      int ok = hash(child, depth + 1, item);
      if (ok != 1) return ok;
      h = fold(h, item);
    }
    out = h;
    return 1;
  }
  // A dict: the sum of its members' hashes, whatever their order.
  std::uint64_t h = fold(tag(Kind::Dict), static_cast<std::uint64_t>(PyDict_Size(value)));
  return dict_hash(
      value, h,
      [&](PyObject* v, std::uint64_t& member) {
        nested = nested || is_dict_or_list(v);
        return member_hash(v, depth + 1, member);
      },
      out);
}

Eq Canonical::alike(PyObject* a, PyObject* b, std::size_t depth) {
  Kind ka = kind_of(a);
  Kind kb = kind_of(b);
  if (!is_container(ka) && !is_container(kb)) return leaves_alike(a, b);
  if (depth > kMaxDiffDepth) return Eq::Undecided;
  if (ka != kb) return Eq::Different;
  if (a == b) {
    int ok = check(a, depth);
    return ok == 1 ? Eq::Equal : ok < 0 ? Eq::Failed : Eq::Undecided;
  }
  return ka == Kind::List ? lists_alike(a, b, depth) : dicts_alike(a, b, depth);
}

Eq Canonical::lists_alike(PyObject* a, PyObject* b, std::size_t depth) {
  Py_ssize_t size = PyList_Size(a);
  if (size != PyList_Size(b)) return Eq::Different;
  int polled = poll(1 + size);
  if (polled != 1) return polled < 0 ? Eq::Failed : Eq::Undecided;
  for (Py_ssize_t i = 0; i < size; ++i) {
    Eq e = alike(PyList_GetItem(a, i), PyList_GetItem(b, i), depth + 1);
    if (e != Eq::Equal) return e;
  }
  return Eq::Equal;
}

Eq Canonical::dicts_alike(PyObject* a, PyObject* b, std::size_t depth) {
  if (PyDict_Size(a) != PyDict_Size(b)) return Eq::Different;
  int polled = poll(1 + PyDict_Size(a));
  if (polled != 1) return polled < 0 ? Eq::Failed : Eq::Undecided;
  // A key pair kept as equal says that the key has a UTF-8 text; any other
  // key of `a` is read for it.
  MembersBeside members(b);
  PyObject* k;  // borrowed
  PyObject* v;  // borrowed
  Py_ssize_t pos = 0;
  while (PyDict_Next(a, &pos, &k, &v)) {
    if (!is_str(k)) return Eq::Undecided;
    bool known = false;
    PyObject* matched = nullptr;  // borrowed: the key of b found equal at the cursor
    auto same = [&](PyObject* key, PyObject* other_key) {
      known = keys_.known(key, other_key);
      if (known) return 1;
      int equal = str_keys_equal(key, other_key);
      if (equal == 1) matched = other_key;
      return equal;
    };
    PyObject* other = nullptr;  // borrowed
    int found = members.find(k, other, same);
    if (!known) {
      std::string_view text;
      if (plain_str(k, text) == 0) return Eq::Undecided;
      if (matched != nullptr) keys_.keep(k, matched);
    }
    if (found == MembersBeside::kOtherKeys) return Eq::Undecided;
    if (found != 1) return found < 0 ? Eq::Failed : Eq::Different;
    Eq e = alike(v, other, depth + 1);
    if (e != Eq::Equal) return e;
  }
  return Eq::Equal;
}

namespace {

// The items read at each end of a list by `bounded_hash`.
constexpr Py_ssize_t kBoundedListEnds = 8;

// The hash of `value` down to `levels` levels of containers; the containers
// below count by their kind and size only, and of a long list only the
// items at its ends count.
int bounded_hash(PyObject* value, int levels, std::uint64_t& out) {
  Kind kind = kind_of(value);
  if (!is_container(kind)) return leaf_hash(value, kind, out);
  Py_ssize_t size = kind == Kind::List ? PyList_Size(value) : PyDict_Size(value);
  std::uint64_t h = fold(tag(kind), static_cast<std::uint64_t>(size));
  if (levels == 0) {
    out = h;
    return 1;
  }
  if (kind == Kind::List) {
    // Alike lists have alike items at every position: the first and last
    // few items tell most lists of one size apart, in time that does not
    // grow with the list.
    const Py_ssize_t ends = kBoundedListEnds;
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (i == ends && size > 2 * ends) i = size - ends;
      std::uint64_t item = 0;
      int ok = bounded_hash(PyList_GetItem(value, i), levels - 1, item);
      if (ok != 1) return ok;
      h = fold(h, item);
    }
    out = h;
    return 1;
  }
  return dict_hash(
      value, h,
      [&](PyObject* v, std::uint64_t& member) { return bounded_hash(v, levels - 1, member); }, out);
}

}  // namespace

int Canonical::shallow_hash(PyObject* value, std::uint64_t& out) {
  return bounded_hash(value, kShallowLevels, out);
}

int Canonical::shallow_hash_beside(PyObject* a, PyObject* b, std::size_t depth, std::uint64_t& hash,
                                   Eq& eq) {
  static_assert(kShallowLevels == 1, "the items are hashed as the top level's");
  const Py_ssize_t size =
      a == b || !is_list(a) || !is_list(b) || depth > kMaxDiffDepth ? -1 : PyList_Size(a);
  if (size < 0 || size > 2 * kBoundedListEnds) {
    int ok = shallow_hash(a, hash);
    if (ok == 1) eq = alike(a, b, depth);
    return ok;
  }
  // What `alike` answers before it reads an item, then item by item as it
  // does, stopping at the first difference; the hash reads every item.
  Eq state = Eq::Equal;
  if (size != PyList_Size(b)) {
    state = Eq::Different;
  } else {
    int polled = poll(1 + size);
    if (polled != 1) return polled;
  }
  std::uint64_t h = fold(tag(Kind::List), static_cast<std::uint64_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* x = PyList_GetItem(a, i);  // borrowed
    std::uint64_t item = 0;
    if (kind_of(x) == Kind::Float) {
      // A float is read once, for its hash and its comparison.
      const double d = PyFloat_AsDouble(x);
      item = float_hash(d);
      if (state == Eq::Equal) {
        PyObject* y = PyList_GetItem(b, i);  // borrowed
        state = kind_of(y) == Kind::Float
                    ? (json_doubles_equal(d, PyFloat_AsDouble(y)) ? Eq::Equal : Eq::Different)
                    : alike(x, y, depth + 1);
      }
    } else {
      int ok = bounded_hash(x, 0, item);
      if (ok != 1) return ok;
      if (state == Eq::Equal) state = alike(x, PyList_GetItem(b, i), depth + 1);
    }
    // Past a comparison that declined or failed nothing more is read: the
    // diff is declined, or fails, either way.
    if (state == Eq::Failed) return -1;
    if (state == Eq::Undecided) return 0;
    h = fold(h, item);
  }
  hash = h;
  eq = state;
  return 1;
}

std::uint32_t AlikeClasses::make(PyObject* value) {
  auto cls = static_cast<std::uint32_t>(classes_.size());
  classes_.push_back(Class{value, 0});
  return cls;
}

void AlikeClasses::reserve(std::size_t values) {
  // Short lists grow the table as they fill it, and none that they do not fill.
  if (values <= 32) return;
  std::size_t size = 64;
  while (size < values * 2) size *= 2;
  if (slots_.size() < size) slots_.assign(size, 0);
  buckets_.reserve(values);
  classes_.reserve(values);
}

void AlikeClasses::grow() {
  std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  slots_.assign(size, 0);
  for (std::uint32_t b = 0; b < buckets_.size(); ++b) {
    std::size_t at = mix(buckets_[b].shallow) & (size - 1);
    while (slots_[at] != 0) at = (at + 1) & (size - 1);
    slots_[at] = b + 1;
  }
}

AlikeClasses::Bucket* AlikeClasses::bucket(std::uint64_t shallow, bool add) {
  if (slots_.empty()) {
    if (!add) return nullptr;
    grow();
  }
  std::size_t mask = slots_.size() - 1;
  std::size_t at = mix(shallow) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    Bucket& b = buckets_[slots_[at] - 1];
    if (b.shallow == shallow) return &b;
  }
  if (!add) return nullptr;
  buckets_.push_back(Bucket{shallow});
  slots_[at] = static_cast<std::uint32_t>(buckets_.size());
  if (buckets_.size() * 2 > slots_.size()) grow();
  return &buckets_.back();
}

int AlikeClasses::find_compared(Canonical& canonical, const Bucket& bucket, PyObject* value,
                                std::size_t depth, PyObject* different, std::uint32_t& cls) {
  if (bucket.compared != 0 && bucket.first != different) {
    Eq eq = canonical.alike(bucket.first, value, depth);
    if (eq == Eq::Equal) {
      cls = bucket.first_cls;
      return 1;
    }
    if (eq != Eq::Different) return eq == Eq::Failed ? -1 : 0;
  }
  for (std::uint32_t e = bucket.rest; e != kEnd; e = compared_[e].next) {
    if (compared_[e].value == different) continue;
    Eq eq = canonical.alike(compared_[e].value, value, depth);
    if (eq == Eq::Equal) {
      cls = compared_[e].cls;
      return 1;
    }
    if (eq != Eq::Different) return eq == Eq::Failed ? -1 : 0;
  }
  cls = kNone;
  return 1;
}

int AlikeClasses::find(Canonical& canonical, std::vector<Entry>& entries, PyObject* value,
                       std::size_t depth, PyObject* different, std::uint32_t& cls) {
  for (const Entry& entry : entries) {
    if (entry.value == different) continue;
    Eq e = canonical.alike(entry.value, value, depth);
    if (e == Eq::Equal) {
      cls = entry.cls;
      return 1;
    }
    if (e != Eq::Different) return e == Eq::Failed ? -1 : 0;
  }
  cls = kNone;
  return 1;
}

int AlikeClasses::classify(Canonical& canonical, PyObject* value, std::size_t depth, bool add,
                           std::uint32_t& cls, PyObject* different) {
  cls = kNone;
  std::uint64_t shallow = 0;
  int ok = canonical.poll();
  if (ok == 1) ok = canonical.shallow_hash(value, shallow);
  if (ok != 1) return ok;
  return classify_shallow(canonical, value, shallow, depth, add, cls, different);
}

int AlikeClasses::classify_shallow(Canonical& canonical, PyObject* value, std::uint64_t shallow,
                                   std::size_t depth, bool add, std::uint32_t& cls,
                                   PyObject* different) {
  cls = kNone;
  Bucket* found = bucket(shallow, add);
  if (found == nullptr) return 1;
  int ok = find_compared(canonical, *found, value, depth, different, cls);
  if (ok != 1) return ok;
  if (cls == kNone && found->compared < kCompared) {
    if (add) {
      cls = make(value);
      if (found->compared == 0) {
        found->first = value;
        found->first_cls = cls;
      } else {
        auto e = static_cast<std::uint32_t>(compared_.size());
        compared_.push_back(Entry{value, cls, kEnd});
        (found->rest == kEnd ? found->rest : compared_[found->last].next) = e;
        found->last = e;
      }
      ++found->compared;
    }
  } else if (cls == kNone) {
    std::uint64_t full = 0;
    ok = canonical.hash(value, depth, full);
    if (ok != 1) return ok;
    std::vector<Entry>* entries = nullptr;
    if (found->hashed != kEnd) {
      auto& table = hashed_[found->hashed];
      auto hashed = table.find(full);
      if (hashed != table.end()) {
        entries = &hashed->second;
      } else if (add) {
        entries = &table[full];
      }
    } else if (add) {
      found->hashed = static_cast<std::uint32_t>(hashed_.size());
      hashed_.emplace_back();
      entries = &hashed_.back()[full];
    }
    if (entries != nullptr) {
      ok = find(canonical, *entries, value, depth, different, cls);
      if (ok != 1) return ok;
      if (cls == kNone && add) {
        cls = make(value);
        entries->push_back(Entry{value, cls, kEnd});
      }
    }
  }
  if (cls != kNone) ++classes_[cls].members;
  return 1;
}

}  // namespace brevander
