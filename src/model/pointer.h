// Apply-side JSON Pointers: reading a pointer string out of an operation and
// parsing it into a list of unescaped tokens.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevander {

// The unescaped tokens of any number of pointers, kept as one run of bytes
// and the end offset of each token, so that parsing a pointer allocates only
// when the store has to grow. A store is reused across the operations of a
// patch. Every token follows a "/" in the run (the pointer's own separators
// are kept), so a pointer without escapes is stored by one copy of its text.
class TokenStore {
 public:
  void clear() noexcept {
    bytes_.clear();
    ends_.clear();
  }
  // Room for `tokens` tokens of `bytes` bytes in all.
  void reserve(std::size_t tokens, std::size_t bytes) {
    ends_.reserve(tokens);
    bytes_.reserve(bytes);
  }
  // The number of tokens stored.
  std::size_t size() const noexcept { return ends_.size(); }

 private:
  friend class TokenList;
  friend bool parse_pointer(std::string_view text, TokenStore& store);

  std::string_view token(std::size_t i) const noexcept {
    std::size_t start = (i == 0 ? 0 : ends_[i - 1]) + 1;
    return std::string_view(bytes_.data() + start, ends_[i] - start);
  }

  std::string bytes_;
  std::vector<std::size_t> ends_;
};

// The parsed form of a pointer string, a view of tokens held by a
// `TokenStore` (which must outlive it and keep them); empty for the whole
// document.
class TokenList {
 public:
  TokenList() = default;
  TokenList(const TokenStore* store, std::size_t first, std::size_t count) noexcept
      : store_(store), first_(first), count_(count) {}

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::string_view operator[](std::size_t i) const noexcept { return store_->token(first_ + i); }
  std::string_view back() const noexcept { return (*this)[count_ - 1]; }

 private:
  const TokenStore* store_ = nullptr;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

enum class Lookup : std::int8_t { Failed = -1, Absent = 0, Found = 1 };

// Reads `op[key]` as a JSON Pointer, appending its tokens to `store` and
// setting `tokens` to them. `op` must be an exact dict. Failed: the dict lookup
// raised. Absent: no such member, a value that is not exactly a `str`, text
// without UTF-8 form, a bad "~" escape, or text not starting with "/"; the
// store is then left as it was.
Lookup read_pointer_member(PyObject* op, PyObject* key, TokenStore& store, TokenList& tokens);
// The same checks without building the tokens.
Lookup read_pointer_member(PyObject* op, PyObject* key);

// Splits `text` (a pointer, starting with "/") at every "/" and appends
// each piece to `store` unescaped, "~1" before "~0". False, with the store
// left as it was, when a "~" is not followed by "0" or "1".
bool parse_pointer(std::string_view text, TokenStore& store);

// Same number of tokens, each byte-for-byte equal.
inline bool tokens_equal(const TokenList& a, const TokenList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace brevander
