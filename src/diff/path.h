// Diff-side paths: sequences of `Part`s from the document root, their
// formatting as JSON Pointers, and their equality.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/ref.h"

namespace brevander {

// One step of a path: a dict key (`Key`, a strong reference to the key
// object) or a list position (`Index`).
class Part {
 public:
  static Part of_key(Ref key) noexcept { return Part(std::move(key), 0); }
  static Part of_index(std::int64_t index) noexcept { return Part(Ref(), index); }

  Part(Part&&) noexcept = default;
  Part& operator=(Part&&) noexcept = default;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  bool is_index() const noexcept { return !key_; }
  bool is_key() const noexcept { return static_cast<bool>(key_); }
  std::int64_t index() const noexcept { return index_; }
  PyObject* key() const noexcept { return key_.get(); }  // borrowed
  void set_index(std::int64_t index) noexcept { index_ = index; }
  // A copy; a `Key` gains a reference.
  Part clone() const noexcept { return Part(key_.dup(), index_); }

 private:
  Part(Ref key, std::int64_t index) noexcept : key_(std::move(key)), index_(index) {}
  Ref key_;
  std::int64_t index_;
};

using Path = std::vector<Part>;

// `to` becomes a copy of `from` (every `Key` gains a reference), in the
// storage `to` already has.
void copy_into(Path& to, const Path& from);
// A copy of `path`, with room for one more part.
Path clone(const Path& path);

// Appends "/" and the JSON Pointer token of `part` to `out` ("~" written
// "~0", "/" written "~1"). False when a key has no UTF-8 text (the pointer
// is not representable); nothing is raised.
bool append_token(const Part& part, std::string& out);
// The two halves of `append_token`: a list position, and a dict key.
void append_index_token(std::int64_t index, std::string& out);
bool append_key_token(PyObject* key, std::string& out);

// Key equality for `parts_equal` once identity has failed: whether the two
// keys write the same pointer token, by their UTF-8 bytes; for keys without
// UTF-8 text (a lone surrogate) by their code points. A path key is a str
// (`str(key)` for other keys, which may be a str subclass): no Python code
// runs here, whatever its type. Never raises.
bool key_tokens_equal(PyObject* a, PyObject* b);

// Part equality, the equality of paths (not of values): indices by value;
// keys by identity, then as `key_tokens_equal`. Never raises.
inline bool parts_equal(const Part& a, const Part& b) {
  if (a.is_index() || b.is_index()) return a.is_index() && b.is_index() && a.index() == b.index();
  return a.key() == b.key() || key_tokens_equal(a.key(), b.key());
}
// Same length and pairwise equal parts. Never raises.
bool paths_equal(const Path& a, const Path& b);

}  // namespace brevander
