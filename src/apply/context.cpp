// The native add, and the ways back to Python for the operations it hands over.
#include "apply/context.h"

#include "apply/slot.h"
#include "host/host.h"

namespace brevander {

// Carries out an add, or a whole operation, and returns the document that results. add_fast
// resolves the path to a slot and changes the container through the journal. ApplyContext::add
// tries that first and turns to the Python add stage only on a decline, when it still owns the
// value to pass on. In journaled mode both Python routes send their answer through journaled,
// which records the undo object before it returns the document.
Added add_fast(PyObject* doc, const TokenList& path, KeyCache& keys, Journal& journal, Ref& value,
               Ref& result) {
  if (path.empty()) {
    // An empty path replaces the whole document. The old container is not changed, so the journal
    // gets no step.
    if (!is_dict(doc) && !is_list(doc)) return Added::Declined;
    result = std::move(value);
    return Added::Placed;
  }
  Slot target;
  switch (resolve_slot(doc, path, keys, target)) {
    case Resolve::Failed:
      value.reset();
      return Added::Failed;
    case Resolve::Nowhere:
      return Added::Declined;
    case Resolve::Found:
      break;
  }
  PyObject* container = target.container.get();
  int status;
  if (target.form == Slot::Member) {
    PyObject* key = target.key_object();
    status = key == nullptr ? -1 : journal.set_member(container, key, value.get());
  } else if (!target.has_index) {
    status = journal.append_element(container, value.get());
  } else {
    // An index equal to the length inserts at the end: with three items, 3 is accepted and 4
    // declines, before anything has changed.
    if (target.index > static_cast<std::uint64_t>(PyList_Size(container))) return Added::Declined;
    status = journal.insert_element(container, static_cast<Py_ssize_t>(target.index), value.get());
  }
  // The container holds its own reference once the value is stored, so this one is dropped on
  // success and failure alike.
  value.reset();
  if (status < 0) return Added::Failed;
  result = Ref::borrow(doc);
  return Added::Placed;
}

Ref ApplyContext::add(PyObject* doc, PyObject* op, const TokenList& path, Ref value) {
  Ref result;
  switch (add_fast(doc, path, keys_, journal_, value, result)) {
    case Added::Failed:
      return Ref();
    case Added::Placed:
      return result;
    case Added::Declined:
      break;
  }
  if (mode_.journaled_calls) return journaled(call(add_stage_, doc, op, value.get()));
  PyObject* path_key = names::path();
  if (path_key == nullptr) return Ref();
  Ref location = Ref::borrow(PyDict_GetItemWithError(op, path_key));
  if (!location) {
    // The lookup of a missing key returns null without an exception, and a null result must carry
    // one.
    if (PyErr_Occurred() == nullptr) internal_error("operation has no 'path' member");
    return Ref();
  }
  return call(add_stage_, doc, location.get(), value.get());
}

Ref ApplyContext::delegate(PyObject* op, PyObject* doc) {
  if (mode_.journaled_calls) return journaled(call(run_operation_, op, doc));
  Ref operation = call(get_operation_, op);
  if (!operation) return Ref();
  PyObject* apply_name = names::apply();
  if (apply_name == nullptr) return Ref();
  return call_method1(operation.get(), apply_name, doc);
}

bool ApplyContext::screen(PyObject* op) { return static_cast<bool>(call(get_operation_, op)); }

Ref ApplyContext::journaled(Ref answer) {
  if (!answer) return Ref();
  if (!PyTuple_Check(answer.get()) || PyTuple_Size(answer.get()) != 2) {
    return Ref::steal(internal_error("a journaled step answered no (document, undo) pair"));
  }
  Ref doc = Ref::borrow(PyTuple_GetItem(answer.get(), 0));
  if (journal_.record_python(PyTuple_GetItem(answer.get(), 1)) < 0) return Ref();
  return doc;
}

}  // namespace brevander
