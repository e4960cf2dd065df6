// Deep copy of JSON documents: exact dicts and lists natively, with a memo and a depth limit.
#include "copy/copy.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/host.h"
#include "host/interrupts.h"
#include "host/stack.h"

namespace brevander {
namespace {

// Containers at depth 0 to kMaxCopyDepth are copied natively; deeper ones go
// to copy.deepcopy, and so do those met where the thread's stack runs low
// (host/stack.h).
constexpr unsigned kMaxCopyDepth = 1000;

// A nested container met by the walk is referenced by its parent, by the
// parent's shallow copy and by the walk itself. One more reference means it
// may be met again, so only then is it entered into the memo.
constexpr Py_ssize_t kSharedRefcount = 4;

// The cyclic garbage collector waits while a copy builds its containers.
// CPython runs a collection of the young generation for every 700 or so new
// containers, and each one walks the containers made since the last. Those
// of a copy are all reachable from it, so such a collection frees nothing:
// they took 40% of the time of copying a large document. The collector
// runs again once the copy is done, and while Python code runs within it
// (copy.deepcopy of a value copied in Python, a signal handler), which may
// leave garbage. A collector the caller had turned off stays off, and so
// does one that Python code run within the copy turns off (as after
// copy.deepcopy), here or in another thread: the state that code leaves is
// the caller's from then on.
class GcPause {
 public:
  GcPause() noexcept : paused_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (paused_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

  // Runs `step` with the collector as the caller had it, and pauses it
  // again only if it is on afterwards.
  template <class Step>
  auto resumed(Step step) {
    if (paused_) PyGC_Enable();
    auto result = step();
    paused_ = PyGC_Disable() == 1;
    return result;
  }

 private:
  bool paused_;
};

// copy.deepcopy(value), with Python's own memo.
Ref python_deepcopy(PyObject* value) {
  PyObject* copy_name = names::copy();
  PyObject* deepcopy_name = names::deepcopy();
  if (copy_name == nullptr || deepcopy_name == nullptr) return Ref();
  Ref module = Ref::steal(PyImport_Import(copy_name));
  if (!module) return Ref();
  return call_method1(module.get(), deepcopy_name, value);
}

// What the copy of a dict needs to know before it starts.
enum class DictMembers {
  kScalarsOnly,  // every key and every value a JSON scalar: the shallow copy is the copy
  kNested,       // JSON scalar keys, and a value at least that is not a scalar
  kOtherKeys,    // a key that is not a JSON scalar: copy.deepcopy takes the whole dict
};

DictMembers classify_members(PyObject* dict) {
  Py_ssize_t pos = 0;
  PyObject* key;  // borrowed
  PyObject* value;
  bool nested = false;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!is_scalar(key)) return DictMembers::kOtherKeys;
    nested = nested || !is_scalar(value);
  }
  return nested ? DictMembers::kNested : DictMembers::kScalarsOnly;
}

class Copier {
 public:
  Ref copy(PyObject* value, unsigned depth) {
    if (is_scalar(value)) return Ref::borrow(value);
    if (!is_dict_or_list(value) || depth > kMaxCopyDepth || stack_.reached()) {
      return in_python(value);
    }

    bool memoised = depth == 0 || Py_REFCNT(value) >= kSharedRefcount;
    auto key = reinterpret_cast<std::uintptr_t>(value);
    if (memoised && depth > 0) {
      if (key == root_) return root_copy_.dup();
      auto found = memo_.find(key);
      if (found != memo_.end()) return found->second.dup();
    }
    return is_dict(value) ? copy_dict(value, depth, memoised, key)
                          : copy_list(value, depth, memoised, key);
  }

 private:
  Ref in_python(PyObject* value) {
    return pause_.resumed([value] { return python_deepcopy(value); });
  }

  // check_signals, with the collector as the caller has it while a signal
  // handler runs.
  int signals() {
    return poll_.due() ? pause_.resumed([] { return PyErr_CheckSignals(); }) : 0;
  }

  // The top-level container has a place of its own, so that copying a small
  // document costs no hash map allocation. The caller keeps the top-level
  // container alive; every other memoised source is held here, so that its
  // address cannot be handed to a new container (made by Python code run
  // during the copy) that would then be mistaken for it.
  void remember(PyObject* source, std::uintptr_t key, const Ref& copy) {
    if (root_ == 0) {
      root_ = key;
      root_copy_ = copy.dup();
    } else {
      memo_[key] = copy.dup();
      sources_.push_back(Ref::borrow(source));
    }
  }

  Ref copy_dict(PyObject* source, unsigned depth, bool memoised, std::uintptr_t key) {
    DictMembers members = classify_members(source);
    if (members == DictMembers::kOtherKeys) return in_python(source);
    Ref result = made(PyDict_Copy(source));
    if (!result) return Ref();
    if (memoised) remember(source, key, result);
    if (members == DictMembers::kScalarsOnly) return result;
    DictWalk walk(source);
    PyObject* k;  // borrowed
    PyObject* v;  // borrowed
    int step = 1;
    while (step == 1) {
      // A signal handler may run here, where nothing borrowed is in use.
      if (signals() < 0) return Ref();
      step = walk.next(&k, &v);
      if (step != 1 || is_scalar(v)) continue;
      Ref held_key = Ref::borrow(k);
      Ref held_value = Ref::borrow(v);
      Ref copied = copy(held_value.get(), depth + 1);
      if (!copied || PyDict_SetItem(result.get(), held_key.get(), copied.get()) < 0) {
        return Ref();
      }
    }
    if (step < 0) return Ref();
    return result;
  }

  Ref copy_list(PyObject* source, unsigned depth, bool memoised, std::uintptr_t key) {
    Py_ssize_t length = PyList_Size(source);
    Ref result = made(PyList_GetSlice(source, 0, length));
    if (!result) return Ref();
    if (memoised) remember(source, key, result);
    for (Py_ssize_t i = 0; i < length && i < PyList_Size(source); ++i) {
      if (signals() < 0) return Ref();
      PyObject* borrowed = PyList_GetItem(source, i);
      if (borrowed == nullptr) return Ref();
      if (is_scalar(borrowed)) continue;
      Ref item = Ref::borrow(borrowed);
      Ref copied = copy(item.get(), depth + 1);
      if (!copied || PyList_SetItem(result.get(), i, copied.release()) < 0) return Ref();
    }
    return result;
  }

  // Address of a source container -> its copy.
  std::uintptr_t root_ = 0;
  Ref root_copy_;
  std::unordered_map<std::uintptr_t, Ref> memo_;
  // The memoised sources below the top level, kept alive for the whole copy.
  std::vector<Ref> sources_;
  SignalPoll poll_;   // one step for each member or item
  StackFloor stack_;  // where containers go to copy.deepcopy as beyond the depth limit
  GcPause pause_;
};

}  // namespace

Ref deepcopy(PyObject* obj) {
  if (is_scalar(obj)) return Ref::borrow(obj);
  Copier copier;
  return copier.copy(obj, 0);
}

}  // namespace brevander
