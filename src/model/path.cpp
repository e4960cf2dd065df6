#include "model/path.h"

#include <charconv>
#include <cstring>

namespace brevander {

Path clone(const Path& path) {
  Path copy;
  copy.reserve(path.size() + 1);
  for (const Part& part : path) copy.push_back(part.clone());
  return copy;
}

bool to_pointer(const Path& path, std::string& out) {
  for (const Part& part : path) {
    out.push_back('/');
    if (part.is_index()) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, part.index()).ptr;
      out.append(digits, end);
      continue;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(part.key(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      return false;
    }
    const char* end = text + size;
    for (const char* run = text; run < end;) {
      const char* special = run;
      while (special < end && *special != '/' && *special != '~') ++special;
      out.append(run, special);
      if (special == end) break;
      out.append(*special == '~' ? "~0" : "~1", 2);
      run = special + 1;
    }
  }
  return true;
}

bool parts_equal(const Part& a, const Part& b) {
  if (a.is_index() || b.is_index()) {
    return a.is_index() && b.is_index() && a.index() == b.index();
  }
  if (a.key() == b.key()) return true;
  Py_ssize_t size_a = 0;
  Py_ssize_t size_b = 0;
  const char* text_a = PyUnicode_AsUTF8AndSize(a.key(), &size_a);
  const char* text_b = text_a != nullptr ? PyUnicode_AsUTF8AndSize(b.key(), &size_b) : nullptr;
  if (text_a != nullptr && text_b != nullptr) {
    return size_a == size_b && std::memcmp(text_a, text_b, static_cast<std::size_t>(size_a)) == 0;
  }
  PyErr_Clear();
  Ref result = Ref::steal(PyObject_RichCompare(a.key(), b.key(), Py_EQ));
  int truth = result ? PyObject_IsTrue(result.get()) : -1;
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
