#include "model/pointer.h"

#include <algorithm>

namespace brevander {

namespace {

// Every "~" is followed by "0" or "1".
bool escapes_valid(std::string_view text) {
  for (std::size_t i = text.find('~'); i != std::string_view::npos; i = text.find('~', i + 2)) {
    if (i + 1 >= text.size() || (text[i + 1] != '0' && text[i + 1] != '1')) return false;
  }
  return true;
}

// Appends `piece` with "~1" turned into "/" and then "~0" into "~". In a
// validated text every "~" starts an escape, so one pass decodes both: the
// "~1" pass produces no new "~0" that the second pass could see, and the
// "~0" pass then yields the "~" of each "~0" left.
void append_unescaped(std::string_view piece, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = piece.find('~'); i != std::string_view::npos; i = piece.find('~', start)) {
    out.append(piece.substr(start, i - start));
    out.push_back(piece[i + 1] == '1' ? '/' : '~');
    start = i + 2;
  }
  out.append(piece.substr(start));
}

}  // namespace

void parse_pointer(std::string_view text, TokenList& tokens) {
  // One allocation for the list instead of one per doubling.
  tokens.reserve(tokens.size() + 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')));
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view piece =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string& token = tokens.emplace_back();
    if (piece.find('~') == std::string_view::npos) {
      token.assign(piece);
    } else {
      append_unescaped(piece, token);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

Lookup str_pointer(PyObject* op, PyObject* key, TokenList& tokens) {
  return str_pointer(op, key, &tokens);
}

Lookup str_pointer(PyObject* op, PyObject* key, TokenList* tokens) {
  PyObject* value = PyDict_GetItemWithError(op, key);  // borrowed
  if (value == nullptr) return PyErr_Occurred() ? Lookup::Error : Lookup::Absent;
  if (Py_TYPE(value) != &PyUnicode_Type) return Lookup::Absent;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return Lookup::Absent;
  }
  std::string_view text(data, static_cast<std::size_t>(size));
  if (!escapes_valid(text)) return Lookup::Absent;
  if (!text.empty() && text.front() != '/') return Lookup::Absent;
  if (tokens == nullptr) return Lookup::Found;
  tokens->clear();
  if (!text.empty()) parse_pointer(text.substr(1), *tokens);
  return Lookup::Found;
}

}  // namespace brevander
