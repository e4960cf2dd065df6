// Diff-side paths: their copies, their equality, and the pointer tokens of their parts.
#include "diff/path.h"

#include <charconv>
#include <cstring>

#include "host/host.h"

namespace brevander {

// The clear comes first, so `to` and `from` must be different paths: copying a path onto itself
// would leave it empty.
void copy_into(Path& to, const Path& from) {
  to.clear();
  for (const Part& part : from) to.push_back(part.clone());
}

Path clone(const Path& path) {
  Path copy;
  copy.reserve(path.size() + 1);
  copy_into(copy, path);
  return copy;
}

void append_index_token(std::int64_t index, std::string& out) {
  // Room for the slash and the longest 64-bit value, a sign and 19 digits, so the conversion
  // cannot run out of space and its error code is not looked at.
  char digits[24];
  digits[0] = '/';
  auto end = std::to_chars(digits + 1, digits + sizeof digits, index).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

bool append_key_token(PyObject* key_object, std::string& out) {
  std::string_view key;
  // Fails before anything is written, so `out` gains no half token.
  if (!utf8_text(key_object, key)) return false;
  out.push_back('/');
  if (std::memchr(key.data(), '/', key.size()) == nullptr &&
      std::memchr(key.data(), '~', key.size()) == nullptr) {
    out.append(key);  // nothing to escape, as most keys
    return true;
  }
  // Unescaped stretches are copied whole: for a/b~c the loop appends a, ~1, b, ~0 and the last
  // append adds c, giving /a~1b~0c. Bytes can be scanned singly because UTF-8 multibyte sequences
  // contain no ASCII bytes.
  const char* const end = key.data() + key.size();
  const char* run = key.data();
  for (const char* p = key.data(); p != end; ++p) {
    if (*p != '/' && *p != '~') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    out.append(*p == '~' ? "~0" : "~1", 2);
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  return true;
}

bool append_token(const Part& part, std::string& out) {
  if (part.is_index()) {
    append_index_token(part.index(), out);
    return true;
  }
  return append_key_token(part.key(), out);
}

bool key_tokens_equal(PyObject* a, PyObject* b) {
  std::string_view text_a;
  std::string_view text_b;
  if (utf8_text(a, text_a) && utf8_text(b, text_b)) return text_a == text_b;
  // The str type's own comparison of the code points, which runs no __eq__
  // of a str subclass.
  int order = PyUnicode_Compare(a, b);
  // -1 means either "less" or an error; both count as unequal, and the error must not stay set.
  if (order == -1 && PyErr_Occurred() != nullptr) PyErr_Clear();
  return order == 0;
}

bool paths_equal(const Path& a, const Path& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!parts_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace brevander
