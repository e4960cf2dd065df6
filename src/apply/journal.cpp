// The journal of the changes apply makes, and their undo for an atomic apply.
#include "apply/journal.h"

#include "host/host.h"

namespace brevander {

// Makes each change directly when nothing is kept; otherwise it also saves what the change
// displaces and pushes the inverse step. The step is pushed only after the change has succeeded,
// so a failed change leaves nothing to undo. rollback pops the steps from the back and passes each
// to undo, while restore_orders repairs the member order of dicts that lost members, one run of
// native changes at a time.
int Journal::set_member(PyObject* dict, PyObject* key, PyObject* value) {
  if (!keeping_) return PyDict_SetItem(dict, key, value);
  Ref old = Ref::borrow(PyDict_GetItemWithError(dict, key));
  if (!old && PyErr_Occurred() != nullptr) return -1;
  if (PyDict_SetItem(dict, key, value) < 0) return -1;
  Kind kind = old ? Kind::SetMember : Kind::DelMember;
  steps_.push_back(Undo{kind, Ref::borrow(dict), Ref::borrow(key), 0, std::move(old)});
  return 0;
}

int Journal::remove_member(PyObject* dict, PyObject* key) {
  if (!keeping_) return PyDict_DelItem(dict, key);
  Ref old = Ref::borrow(PyDict_GetItemWithError(dict, key));
  if (!old) {
    if (PyErr_Occurred() == nullptr) PyErr_SetObject(PyExc_KeyError, key);
    return -1;
  }
  // The order is taken while the key is still in the dict, or the recorded list would lack it.
  if (record_order(dict) < 0 || PyDict_DelItem(dict, key) < 0) return -1;
  steps_.push_back(Undo{Kind::SetMember, Ref::borrow(dict), Ref::borrow(key), 0, std::move(old)});
  return 0;
}

int Journal::insert_element(PyObject* list, Py_ssize_t index, PyObject* value) {
  if (PyList_Insert(list, index, value) < 0) return -1;
  if (keeping_) steps_.push_back(Undo{Kind::DelElement, Ref::borrow(list), Ref(), index, Ref()});
  return 0;
}

int Journal::append_element(PyObject* list, PyObject* value) {
  if (PyList_Append(list, value) < 0) return -1;
  if (keeping_) {
    // The new item's index is read after the append: a list grown to four items records 3.
    steps_.push_back(
        Undo{Kind::DelElement, Ref::borrow(list), Ref(), PyList_Size(list) - 1, Ref()});
  }
  return 0;
}

int Journal::set_element(PyObject* list, Py_ssize_t index, Ref value) {
  Ref old = keeping_ ? Ref::borrow(PyList_GetItem(list, index)) : Ref();
  // PyList_SetItem takes over the reference even when it fails, and drops the list's reference to
  // the old item, which is why `old` is held beforehand.
  if (PyList_SetItem(list, index, value.release()) < 0) return -1;
  if (keeping_)
    steps_.push_back(Undo{Kind::SetElement, Ref::borrow(list), Ref(), index, std::move(old)});
  return 0;
}

int Journal::remove_element(PyObject* list, Py_ssize_t index) {
  Ref old = keeping_ ? Ref::borrow(PyList_GetItem(list, index)) : Ref();
  if (PySequence_DelItem(list, index) < 0) return -1;
  if (keeping_) {
    steps_.push_back(Undo{Kind::InsertElement, Ref::borrow(list), Ref(), index, std::move(old)});
  }
  return 0;
}

int Journal::record_python(PyObject* undo) {
  if (!keeping_ || undo == Py_None) return 0;
  steps_.push_back(Undo{Kind::Python, Ref(), Ref(), 0, Ref::borrow(undo)});
  // The native changes after it are a run of their own.
  ++run_;
  // A dict already recorded must be recorded afresh if a later native change removes from it,
  // since its order may differ after the Python operation.
  ordered_.clear();
  return 0;
}

int Journal::record_order(PyObject* dict) {
  // Only the first removal in a run records the order. Removing a, then b from {a, b, c} keeps [a,
  // b, c], not a second list [b, c].
  if (!ordered_.emplace(dict, orders_.size()).second) return 0;
  // One pass of the interpreter's own over the dict's entries.
  Ref keys = made(PyDict_Keys(dict));
  if (!keys) return -1;
  orders_.push_back(Order{run_, Ref::borrow(dict), std::move(keys)});
  return 0;
}

int Journal::undo(Undo& step) {
  PyObject* container = step.container.get();
  switch (step.kind) {
    case Kind::DelMember:
      return PyDict_DelItem(container, step.key.get());
    case Kind::SetMember:
      return PyDict_SetItem(container, step.key.get(), step.value.get());
    case Kind::InsertElement:
      return PyList_Insert(container, step.index, step.value.get());
    case Kind::DelElement:
      return PySequence_DelItem(container, step.index);
    case Kind::SetElement:
      // The step gives its reference away here, so it can be undone only once.
      return PyList_SetItem(container, step.index, step.value.release());
    case Kind::Python: {
      PyObject* name = names::rollback();
      if (name == nullptr) return -1;
      Ref method = Ref::steal(PyObject_GetAttr(step.value.get(), name));
      if (!method) return -1;
      Ref done = Ref::steal(PyObject_CallNoArgs(method.get()));
      return done ? 0 : -1;
    }
  }
  return 0;
}

// Puts the members of each dict whose order the run recorded back in that
// order: from the first member out of place on, each recorded member that
// is present is taken out and set again at the end.
int Journal::restore_orders(std::size_t run) {
  // Orders are pushed as runs advance, so those of the latest run sit at the back.
  while (!orders_.empty() && orders_.back().run == run) {
    Order order = std::move(orders_.back());
    orders_.pop_back();
    PyObject* dict = order.dict.get();
    const Py_ssize_t recorded = PyList_Size(order.keys.get());
    // Held: a look-up may run the __eq__ of a key of another type, which may
    // change the dict and the list of its keys.
    std::vector<Ref> present;
    present.reserve(static_cast<std::size_t>(recorded));
    for (Py_ssize_t i = 0; i < recorded; ++i) {
      Ref key = Ref::borrow(PyList_GetItem(order.keys.get(), i));
      if (!key) return -1;
      int has = PyDict_Contains(dict, key.get());
      if (has < 0) return -1;
      if (has == 1) present.push_back(std::move(key));
    }
    // Skips the leading members already in place. After a and b are put back, {c, b, a} differs
    // from [a, b, c] at once, so all three are set again. Keys are compared by identity; an equal
    // but distinct key object merely ends the skip early.
    std::size_t start = 0;
    {
      DictWalk walk(dict);
      PyObject* key;    // borrowed
      PyObject* value;  // borrowed
      while (start < present.size() && walk.next(&key, &value, false) == 1 &&
             key == present[start].get()) {
        ++start;
      }
    }
    for (std::size_t i = start; i < present.size(); ++i) {
      PyObject* key = present[i].get();  // borrowed from `present`
      // The value is held because the deletion may drop its last other reference.
      Ref value = Ref::borrow(PyDict_GetItemWithError(dict, key));
      if (!value || PyDict_DelItem(dict, key) < 0 || PyDict_SetItem(dict, key, value.get()) < 0) {
        if (PyErr_Occurred() == nullptr) PyErr_SetObject(PyExc_KeyError, key);
        return -1;
      }
    }
  }
  return 0;
}

void Journal::rollback() {
  // The pending exception is set aside so that the calls below start with none set and cannot
  // overwrite it.
  Ref pending = take_exception();
  Ref failure;
  auto note = [&failure](int status) {
    if (status < 0 && !failure) failure = take_exception();
    if (status < 0) PyErr_Clear();
  };
  std::size_t run = run_;
  while (!steps_.empty()) {
    Undo step = std::move(steps_.back());
    steps_.pop_back();
    // Native changes made after a Python step are fully undone, member order included, before its
    // own rollback runs. With steps native, Python, native, run 1 is restored here and run 0 after
    // the loop.
    if (step.kind == Kind::Python) {
      note(restore_orders(run));
      --run;
    }
    note(undo(step));
  }
  note(restore_orders(run));
  orders_.clear();
  ordered_.clear();
  run_ = 0;
  if (failure) {
    // PyException_SetContext takes over the reference, hence the release.
    PyException_SetContext(failure.get(), pending.release());
    restore_exception(std::move(failure));
  } else {
    restore_exception(std::move(pending));
  }
}

}  // namespace brevander
