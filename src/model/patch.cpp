// Reading a patch: the vector of its operations, and the classification of each one.
#include "model/patch.h"

#include <cstring>

#include "host/host.h"
#include "host/interrupts.h"

namespace brevander {

bool collect_operations(PyObject* patch, std::vector<Ref>& operations) {
  if (is_list(patch)) {
    // An exact list yields its items in order; only a signal handler may
    // run Python code meanwhile, and change it.
    operations.reserve(static_cast<std::size_t>(PyList_Size(patch)));
    SignalPoll poll;
    for (Py_ssize_t i = 0; i < PyList_Size(patch); ++i) {
      if (check_signals(poll) < 0) return false;
      operations.push_back(Ref::borrow(PyList_GetItem(patch, i)));
    }
    return true;
  }
  Ref iterator = Ref::steal(PyObject_GetIter(patch));
  if (!iterator) return false;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    operations.push_back(std::move(item));
  }
  if (PyErr_Occurred() != nullptr) {
    operations.clear();
    return false;
  }
  return true;
}

namespace {

struct VerbName {
  const char* text;
  Py_ssize_t size;
  Verb verb;
};

constexpr VerbName kVerbNames[] = {
    {"add", 3, Verb::Add},   {"remove", 6, Verb::Remove}, {"replace", 7, Verb::Replace},
    {"move", 4, Verb::Move}, {"test", 4, Verb::Test},     {"copy", 4, Verb::Copy},
};

}  // namespace

namespace {

// Classification with the tokens of "path" written to `store` and `out`
// unless `out` is null.
Classify classify(PyObject* op, TokenStore* store, Classification* out) {
  if (!is_dict(op)) return Classify::Unusual;
  PyObject* op_key = names::op();
  if (op_key == nullptr) return Classify::Failed;
  PyObject* name = PyDict_GetItemWithError(op, op_key);  // borrowed
  if (name == nullptr) return PyErr_Occurred() ? Classify::Failed : Classify::Unusual;
  if (!is_str(name)) return Classify::Unusual;
  std::string_view text;
  if (!utf8_text(name, text)) return Classify::Unusual;
  const VerbName* match = nullptr;
  for (const VerbName& candidate : kVerbNames) {
    if (candidate.size == static_cast<Py_ssize_t>(text.size()) &&
        std::memcmp(candidate.text, text.data(), text.size()) == 0) {
      match = &candidate;
      break;
    }
  }
  if (match == nullptr) return Classify::Unusual;
  PyObject* path_key = names::path();
  if (path_key == nullptr) return Classify::Failed;
  switch (out != nullptr ? read_pointer_member(op, path_key, *store, out->path)
                         : read_pointer_member(op, path_key)) {
    case Lookup::Failed:
      return Classify::Failed;
    case Lookup::Absent:
      return Classify::Unusual;
    case Lookup::Found:
      break;
  }
  if (out != nullptr) out->verb = match->verb;
  return Classify::Classified;
}

}  // namespace

Classify classify_operation(PyObject* op, TokenStore& store, Classification& out) {
  return classify(op, &store, &out);
}

Classify classify_operation(PyObject* op) { return classify(op, nullptr, nullptr); }

}  // namespace brevander
