#include "diff/diff.h"

#include <string>

#include "diff/builder.h"
#include "module/host.h"

namespace brevander {
namespace {

PyObject* verb_name(Verb verb) {
  switch (verb) {
    case Verb::Add:
      return names::add();
    case Verb::Remove:
      return names::remove();
    case Verb::Replace:
      return names::replace();
    default:
      return names::move();
  }
}

enum class Emit { Failed = -1, NotRepresentable = 0, Done = 1 };

// dict[key] = the JSON Pointer of `path`. `text` is a reusable buffer.
Emit set_pointer(PyObject* dict, PyObject* key, const Path& path, std::string& text) {
  text.clear();
  if (!to_pointer(path, text)) return Emit::NotRepresentable;
  Ref pointer = made(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!pointer || key == nullptr) return Emit::Failed;
  return PyDict_SetItem(dict, key, pointer.get()) < 0 ? Emit::Failed : Emit::Done;
}

Emit set_item(PyObject* dict, PyObject* key, PyObject* value) {
  if (key == nullptr || value == nullptr) return Emit::Failed;
  return PyDict_SetItem(dict, key, value) < 0 ? Emit::Failed : Emit::Done;
}

// The operation dict of `op`, or of the replace that joins `op` (a remove)
// with `add`, when `add` is given.
Emit emit(const Op& op, const Op* add, PyObject* result, std::string& text) {
  Ref dict = made(PyDict_New());
  if (!dict) return Emit::Failed;
  const Op& last = add != nullptr ? *add : op;
  Emit e = set_item(dict.get(), names::op(), add != nullptr ? names::replace() : verb_name(op.verb));
  if (e == Emit::Done && op.has_from) e = set_pointer(dict.get(), names::from(), op.from, text);
  if (e == Emit::Done) e = set_pointer(dict.get(), names::path(), last.path, text);
  if (e == Emit::Done && last.value) e = set_item(dict.get(), names::value(), last.value.get());
  if (e != Emit::Done) return e;
  return PyList_Append(result, dict.get()) < 0 ? Emit::Failed : Emit::Done;
}

}  // namespace

Ref diff(PyObject* src, PyObject* dst) {
  Builder builder;
  if (!builder.init()) return Ref();
  Walk walked = builder.compare_values(nullptr, src, dst);
  if (walked == Walk::Failed) return Ref();
  if (walked == Walk::Undecided) return Ref::borrow(Py_None);
  if (walked != Walk::Done) {
    internal_error("the walk unwound past the root");
    return Ref();
  }

  Ref result = made(PyList_New(0));
  if (!result) return Ref();
  const std::vector<Op>& ops = builder.ops();
  std::string text;
  for (std::size_t current = ops[0].next; current != 0;) {
    const Op& op = ops[current];
    const Op* add = nullptr;
    std::size_t next = op.next;
    // A remove directly followed by an add at the same path is one replace.
    if (next != 0 && op.verb == Verb::Remove && ops[next].verb == Verb::Add &&
        paths_equal(op.path, ops[next].path)) {
      add = &ops[next];
      next = add->next;
    }
    Emit e = emit(op, add, result.get(), text);
    if (e == Emit::Failed) return Ref();
    if (e == Emit::NotRepresentable) return Ref::borrow(Py_None);
    current = next;
  }
  return result;
}

}  // namespace brevander
