// Reading a patch: the operation vector and the classification of each
// operation by its "op" and "path" members.
#pragma once

#include <Python.h>

#include <vector>

#include "host/ref.h"
#include "model/pointer.h"
#include "model/verb.h"

namespace brevander {

// A classified operation: its verb and the tokens of its "path" (held by
// the store given to `classify_operation`).
struct Classification {
  Verb verb = Verb::Add;
  TokenList path;
};

// Every operation the patch yields, in order, as yielded. False with the
// exception set when the patch cannot be iterated or its iteration raised.
bool collect_operations(PyObject* patch, std::vector<Ref>& operations);

enum class Classify : std::int8_t { Failed = -1, Unusual = 0, Classified = 1 };

// Classifies `op` from its "op" and "path" members only. Unusual: not an
// exact dict, no "op" naming one of the six operations, or no usable "path".
// Failed: a dict lookup raised. The tokens of "path" go to `store`.
Classify classify_operation(PyObject* op, TokenStore& store, Classification& out);
// Classifies without building the token list of "path".
Classify classify_operation(PyObject* op);

}  // namespace brevander
