/*
 * Copies and compares paths, and renders their parts, each an index or a key, as escaped JSON
 * Pointer tokens. Keys are handled as UTF-8; one without that form (a lone surrogate) makes
 * rendering return false and comparison fall back to Python's `==`, with no exception left
 * pending.
 */
#include "model/path.h"

#include <charconv>
#include <cstring>

namespace brevander {

// `to` must not be `from`: clearing it first would lose the parts.
void copy_into(Path& to, const Path& from) {
  to.clear();
  for (const Part& part : from) to.push_back(part.clone());
}

Path clone(const Path& path) {
  Path copy;
  // One spare slot lets the caller push a further part without reallocating.
  copy.reserve(path.size() + 1);
  copy_into(copy, path);
  return copy;
}

bool append_token(const Part& part, std::string& out) {
  if (part.is_index()) {
    char digits[24];
    digits[0] = '/';
    auto end = std::to_chars(digits + 1, digits + sizeof digits, part.index()).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
    return true;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(part.key(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  // Written only once the text is known to exist, so a false return leaves `out` unchanged.
  out.push_back('/');
  auto length = static_cast<std::size_t>(size);
  if (std::memchr(text, '/', length) == nullptr && std::memchr(text, '~', length) == nullptr) {
    out.append(text, length);  // nothing to escape, as most keys
    return true;
  }
  const char* const end = text + size;
  const char* run = text;
  // Key `a/b~c`: the loop appends `a`, `~1`, `b`, `~0`, and the append after it adds `c`, giving
  // `/a~1b~0c`.
  for (const char* p = text; p != end; ++p) {
    if (*p != '/' && *p != '~') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    out.append(*p == '~' ? "~0" : "~1", 2);
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  return true;
}

bool key_texts_equal(PyObject* a, PyObject* b) {
  Py_ssize_t size_a = 0;
  Py_ssize_t size_b = 0;
  const char* text_a = PyUnicode_AsUTF8AndSize(a, &size_a);
  const char* text_b = text_a != nullptr ? PyUnicode_AsUTF8AndSize(b, &size_b) : nullptr;
  if (text_a != nullptr && text_b != nullptr) {
    return size_a == size_b && std::memcmp(text_a, text_b, static_cast<std::size_t>(size_a)) == 0;
  }
  PyErr_Clear();
  Ref result = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
  int truth = result ? PyObject_IsTrue(result.get()) : -1;
  // A comparison that raises counts as unequal.
  if (truth < 0) PyErr_Clear();
  return truth == 1;
}

bool paths_equal(const Path& a, const Path& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!parts_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace brevander
