// A pointer's tokens resolved in a document, and the str keys made for the tokens.
#include "apply/slot.h"

#include <cstring>

#include "host/host.h"

namespace brevander {

namespace {

// Up to this many decimal digits always fit in 64 bits.
constexpr std::size_t kSafeDigits = 16;

// A new `str` from UTF-8 token text; the internal error when it cannot be made.
Ref token_str(std::string_view token) {
  return made(PyUnicode_FromStringAndSize(token.data(), static_cast<Py_ssize_t>(token.size())));
}

// The cell hash of a token, from its length and its first and last eight
// bytes: constant time whatever the length. Tokens that differ only in the
// middle share a cell, which costs a new str when they alternate, never a
// wrong key.
std::uint64_t cell_hash(std::string_view token) {
  const std::size_t n = token.size();
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&head, token.data(), 8);
    std::memcpy(&tail, token.data() + n - 8, 8);
  } else if (n > 0) {
    std::memcpy(&head, token.data(), n);
  }
  // Every bit of the input reaches the low bits that pick the cell.
  std::uint64_t hash = head ^ ((tail << 29) | (tail >> 35)) ^ n;
  hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDull;
  hash = (hash ^ (hash >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return hash ^ (hash >> 33);
}

// Keys made by earlier calls, by token text (`Kept::keys`, host.h): patches
// name the same members from one call to the next, and a key found there
// comes with its hash computed. A direct-mapped table of owned references,
// kept for the life of the interpreter like its other objects and only used
// with the interpreter lock held. A call takes its own reference to every
// key it uses, so a cell given over to another text never frees a key that a
// call still holds. Only short texts are kept: a key stays there after its
// call, and a long member name would hold its memory for as long as no other
// text takes its cell.
constexpr std::size_t kSharedLongest = 64;  // bytes of UTF-8

// In *cell, the cell of the running interpreter's table for a short token
// of `hash`, or null for a long one. False, with the exception set, when the
// table cannot be had.
bool shared_cell(std::string_view token, std::uint64_t hash, KeptKey*& cell) {
  cell = nullptr;
  if (token.size() > kSharedLongest) return true;
  Kept* kept = brevander::kept();
  if (kept == nullptr) return false;
  // The shared table takes other bits of the hash than a call's table.
  cell = &kept->keys[(hash >> 32) & (Kept::kKeys - 1)];
  return true;
}

}  // namespace

void KeyCache::reserve(std::size_t tokens) {
  if (tokens <= kInline / 2) return;
  std::size_t size = kInline;
  while (size < 2 * tokens && size < kMost) size *= 2;
  more_.assign(size, 0);
  cells_ = more_.data();
  mask_ = size - 1;
}

PyObject* KeyCache::get(std::string_view token) {
  const std::uint64_t hash = cell_hash(token);
  std::uint32_t& cell = cells_[hash & mask_];
  if (cell != 0 && keys_[cell - 1].text == token) return keys_[cell - 1].key.get();
  KeptKey* shared;
  if (!shared_cell(token, hash, shared)) return nullptr;
  Ref key;
  std::string_view text;
  if (shared != nullptr && shared->key != nullptr && shared->text == token) {
    key = Ref::borrow(shared->key);
    text = shared->text;
  } else {
    key = token_str(token);
    if (!key) return nullptr;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key.get(), &size);
    if (utf8 == nullptr) return nullptr;
    text = std::string_view(utf8, static_cast<std::size_t>(size));
    if (shared != nullptr) {
      // The key this one displaces is released as it goes out of scope.
      Ref displaced = Ref::steal(shared->key);
      shared->key = key.dup().release();
      shared->text = text;
    }
  }
  if (keys_.empty()) keys_.reserve(8);
  keys_.push_back(Key{std::move(key), text});
  cell = static_cast<std::uint32_t>(keys_.size());
  return keys_.back().key.get();
}

bool list_index(std::string_view token, std::uint64_t& index) {
  if (token.empty()) return false;
  if (token.size() > 1 && token.front() == '0') return false;
  std::uint64_t value = 0;
  if (token.size() <= kSafeDigits) {
    for (char c : token) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
  } else {
    for (char c : token) {
      if (c < '0' || c > '9') return false;
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
  }
  index = value;
  return true;
}

Resolve resolve_slot(PyObject* doc, const TokenList& tokens, KeyCache& keys, Slot& out) {
  // Held strongly: a dict lookup may run a key's __eq__, which may change
  // the document.
  Ref current = Ref::borrow(doc);
  const std::size_t last = tokens.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    std::string_view token = tokens[i];
    PyObject* next;  // borrowed
    if (is_dict(current.get())) {
      PyObject* key = keys.get(token);  // borrowed
      if (key == nullptr) return Resolve::Failed;
      next = PyDict_GetItemWithError(current.get(), key);
      if (next == nullptr) return PyErr_Occurred() ? Resolve::Failed : Resolve::Nowhere;
    } else if (is_list(current.get())) {
      std::uint64_t index = 0;
      if (!list_index(token, index)) return Resolve::Nowhere;
      if (index >= static_cast<std::uint64_t>(PyList_Size(current.get()))) return Resolve::Nowhere;
      next = PyList_GetItem(current.get(), static_cast<Py_ssize_t>(index));
    } else {
      return Resolve::Nowhere;
    }
    current = Ref::borrow(next);
  }
  std::string_view token = tokens[last];
  if (is_dict(current.get())) {
    out.form = Slot::Member;
    out.key = token;
  } else if (is_list(current.get())) {
    out.form = Slot::Element;
    if (token == "-") {
      out.has_index = false;
    } else if (list_index(token, out.index)) {
      out.has_index = true;
    } else {
      return Resolve::Nowhere;
    }
  } else {
    return Resolve::Nowhere;
  }
  out.container = std::move(current);
  out.keys = &keys;
  return Resolve::Found;
}

Lookup slot_value(Slot& slot, Ref& value) {
  PyObject* container = slot.container.get();
  PyObject* found;  // borrowed
  if (slot.form == Slot::Member) {
    PyObject* key = slot.key_object();
    if (key == nullptr) return Lookup::Failed;
    found = PyDict_GetItemWithError(container, key);
    if (found == nullptr) return PyErr_Occurred() ? Lookup::Failed : Lookup::Absent;
  } else {
    if (!slot.has_index || slot.index >= static_cast<std::uint64_t>(PyList_Size(container))) {
      return Lookup::Absent;
    }
    found = PyList_GetItem(container, static_cast<Py_ssize_t>(slot.index));
  }
  value = Ref::borrow(found);
  return Lookup::Found;
}

int remove_slot(Slot slot, Journal& journal) {
  PyObject* container = slot.container.get();
  if (slot.form == Slot::Member) {
    PyObject* key = slot.key_object();
    if (key == nullptr) return -1;
    return journal.remove_member(container, key);
  }
  if (!slot.has_index) {
    internal_error("cannot remove the end of a list");
    return -1;
  }
  return journal.remove_element(container, static_cast<Py_ssize_t>(slot.index));
}

}  // namespace brevander
