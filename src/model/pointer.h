// Apply-side JSON Pointers: reading a pointer string out of an operation and
// parsing it into a list of unescaped tokens.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

namespace brevander {

// The parsed form of a pointer string; empty for the whole document.
using TokenList = std::vector<std::string>;

enum class Lookup { Error = -1, Absent = 0, Found = 1 };

// Reads `op[key]` as a JSON Pointer into `tokens`. `op` must be an exact
// dict. Error: the dict lookup raised. Absent: no such member, a value that
// is not exactly a `str`, text without UTF-8 form, a bad "~" escape, or text
// not starting with "/".
Lookup str_pointer(PyObject* op, PyObject* key, TokenList& tokens);
// The same checks without building the tokens (`tokens` may be null).
Lookup str_pointer(PyObject* op, PyObject* key, TokenList* tokens);

// Splits `text` (the pointer after its first "/") at every "/" and unescapes
// each piece, "~1" before "~0". The text must already be validated.
void parse_pointer(std::string_view text, TokenList& tokens);

// Same number of tokens, each byte-for-byte equal.
inline bool tokens_equal(const TokenList& a, const TokenList& b) { return a == b; }

}  // namespace brevander
