// Locations inside a document: a JSON Pointer's token list resolved to the
// container that holds the target and the key or index inside it.
//
// Resolution walks only exact dicts and exact lists and accepts only
// canonical list indices; anything else gives no location, and the caller
// hands the operation to Python.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "apply/journal.h"
#include "host/ref.h"
#include "model/pointer.h"

namespace brevander {

// The `str` keys of one `apply` call, by token text. Patches name the same
// members again and again; a key made once serves every later step, with
// its hash already computed. A direct-mapped table of cells, 64 in place and
// about two per token for a longer patch, finds the key last used for a
// text; a new text takes the cell of the one it collides with. A short
// text not used yet in the call is looked up among the keys that earlier
// calls made before a new str is made. Every key used is kept until the
// call ends, so a key handed out stays valid.
class KeyCache {
 public:
  // Room for the keys of a patch whose paths hold `tokens` tokens.
  void reserve(std::size_t tokens);

  // A `str` of the token text, borrowed from the cache (valid while it
  // lives). Null with the exception set.
  PyObject* get(std::string_view token);

 private:
  struct Key {
    Ref key;
    // The UTF-8 text of `key`, held by the str itself.
    std::string_view text;
  };
  static constexpr std::size_t kInline = 64;
  static constexpr std::size_t kMost = std::size_t{1} << 12;
  // Per cell, 1 + the position in `keys_` of its key, or 0 for none.
  std::array<std::uint32_t, kInline> inline_{};
  std::vector<std::uint32_t> more_;
  std::uint32_t* cells_ = inline_.data();
  std::size_t mask_ = kInline - 1;
  std::vector<Key> keys_;
};

// A resolved location. `Member`: an exact dict and a key, which may be
// absent from it. `Element`: an exact list and an index, which may lie at or
// past the end, or no index for the end-of-list marker "-".
class Slot {
 public:
  enum Form : std::uint8_t { Member, Element };

  Form form = Member;
  Ref container;
  // Member: the key text, borrowed from the token list the slot was resolved
  // from (every caller keeps that list alive longer than the slot).
  std::string_view key;
  // Element: the index, meaningful only when `has_index`.
  bool has_index = false;
  std::uint64_t index = 0;

  // The key as a `str` (borrowed from the key cache). Null with the
  // exception set.
  PyObject* key_object() { return keys->get(key); }

  KeyCache* keys = nullptr;
};

enum class Resolve : std::int8_t { Failed = -1, Nowhere = 0, Found = 1 };

// The list index named by `token`: digits only, no leading zero unless the
// token is "0", and a value that fits in 64 bits.
bool list_index(std::string_view token, std::uint64_t& index);

// Resolves a non-empty token list against `doc` into `out`. Nowhere: a step
// leaves exact dicts and lists, a member is missing, an intermediate index is
// not canonical or not below the length. Failed: a dict lookup raised.
// Keys are taken from `keys`.
Resolve resolve_slot(PyObject* doc, const TokenList& tokens, KeyCache& keys, Slot& out);

// The value stored at the slot, as a new reference in `value`. Absent: no
// such member, an index at or past the end, or the end marker.
Lookup slot_value(Slot& slot, Ref& value);

// Deletes the value at the slot (which `slot_value` has found) through
// `journal`; 0, or -1 with the exception set.
int remove_slot(Slot slot, Journal& journal);

}  // namespace brevander
