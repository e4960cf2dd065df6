// Patch validation: classified operations accepted natively, every other one by Python.
#include "validate/validate.h"

#include <vector>

#include "host/host.h"
#include "host/interrupts.h"
#include "model/patch.h"

namespace brevander {

Ref validate(PyObject* patch, PyObject* check) {
  // Gathered in full before the loop, so a check that alters the patch cannot change which
  // operations are visited.
  std::vector<Ref> operations;
  if (!collect_operations(patch, operations)) return Ref();
  SignalPoll poll;
  for (const Ref& op : operations) {
    if (check_signals(poll) < 0) return Ref();
    switch (classify_operation(op.get())) {
      case Classify::Failed:
        return Ref();
      case Classify::Classified:
        break;
      case Classify::Unusual:
        // Only a null result, meaning check raised, stops validation; the returned object is
        // dropped, so returning False still accepts the operation.
        if (!call(check, op.get())) return Ref();
        break;
    }
  }
  return Ref::borrow(Py_None);
}

}  // namespace brevander
