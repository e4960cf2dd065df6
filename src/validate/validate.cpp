/*
 * Collects the patch's operations, then tests them in order until one raises an exception.
 */
#include "validate/validate.h"

#include <vector>

#include "model/patch.h"
#include "module/host.h"

namespace brevander {

Ref validate(PyObject* patch, PyObject* check) {
  std::vector<Ref> operations;
  if (!items(patch, operations)) return Ref();
  for (const Ref& op : operations) {
    switch (fast_op(op.get())) {
      case Classify::Failed:
        return Ref();
      case Classify::Classified:
        break;
      case Classify::Unusual:
        // The result of `check` is dropped: returning False still accepts, only an exception
        // rejects.
        if (!call(check, op.get())) return Ref();
        break;
    }
  }
  return Ref::borrow(Py_None);
}

}  // namespace brevander
