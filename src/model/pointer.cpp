// Apply-side JSON Pointers: the pointer string of an operation read and split into tokens.
#include "model/pointer.h"

#include <cstring>

#include "host/host.h"

namespace brevander {

namespace {

// Every "~" is followed by "0" or "1".
bool escapes_valid(std::string_view text) {
  for (std::size_t i = text.find('~'); i != std::string_view::npos; i = text.find('~', i + 2)) {
    if (i + 1 >= text.size() || (text[i + 1] != '0' && text[i + 1] != '1')) return false;
  }
  return true;
}

// The text of `op[key]` when it is exactly a `str` with a UTF-8 form.
Lookup pointer_text(PyObject* op, PyObject* key, std::string_view& text) {
  PyObject* value = PyDict_GetItemWithError(op, key);  // borrowed
  if (value == nullptr) return PyErr_Occurred() ? Lookup::Failed : Lookup::Absent;
  if (!is_str(value)) return Lookup::Absent;
  return utf8_text(value, text) ? Lookup::Found : Lookup::Absent;
}

}  // namespace

// One pass that checks the escapes and decodes them from left to right: in a
// text where every "~" starts an escape this is the same as turning "~1" into
// "/" and then "~0" into "~", since the first replacement makes no new "~0".
bool parse_pointer(std::string_view text, TokenStore& store) {
  std::string& bytes = store.bytes_;
  const std::size_t old_bytes = bytes.size();
  const std::size_t old_tokens = store.ends_.size();
  if (text.find('~') == std::string_view::npos) {
    // No escapes (the common case): the text is stored as it stands, and
    // each "/" after the first ends a token.
    bytes.append(text.data(), text.size());
    const char* const base = bytes.data() + old_bytes;
    const char* const end = base + text.size();
    for (const char* p = base + 1;; ++p) {
      p = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      store.ends_.push_back(static_cast<std::size_t>(p - bytes.data()));
    }
    store.ends_.push_back(bytes.size());
    return true;
  }
  if (bytes.capacity() < old_bytes + text.size()) bytes.reserve(old_bytes + text.size());
  const char* p = text.data() + 1;
  const char* const end = text.data() + text.size();
  const char* run = text.data();  // the start of the bytes not yet copied
  while (p != end) {
    if (*p == '/') {
      bytes.append(run, static_cast<std::size_t>(p - run));
      store.ends_.push_back(bytes.size());
      run = p++;
    } else if (*p == '~') {
      if (p + 1 == end || (p[1] != '0' && p[1] != '1')) {
        bytes.resize(old_bytes);
        store.ends_.resize(old_tokens);
        return false;
      }
      bytes.append(run, static_cast<std::size_t>(p - run));
      bytes.push_back(p[1] == '1' ? '/' : '~');
      p += 2;
      run = p;
    } else {
      ++p;
    }
  }
  bytes.append(run, static_cast<std::size_t>(p - run));
  store.ends_.push_back(bytes.size());
  return true;
}

Lookup read_pointer_member(PyObject* op, PyObject* key, TokenStore& store, TokenList& tokens) {
  std::string_view text;
  Lookup found = pointer_text(op, key, text);
  if (found != Lookup::Found) return found;
  if (text.empty()) {
    tokens = TokenList();
    return Lookup::Found;
  }
  if (text.front() != '/') return Lookup::Absent;
  std::size_t first = store.size();
  if (!parse_pointer(text, store)) return Lookup::Absent;
  tokens = TokenList(&store, first, store.size() - first);
  return Lookup::Found;
}

Lookup read_pointer_member(PyObject* op, PyObject* key) {
  std::string_view text;
  Lookup found = pointer_text(op, key, text);
  if (found != Lookup::Found) return found;
  if (!escapes_valid(text)) return Lookup::Absent;
  if (!text.empty() && text.front() != '/') return Lookup::Absent;
  return Lookup::Found;
}

}  // namespace brevander
