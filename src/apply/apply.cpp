// Patch application: the patch read and classified, the document copied, each operation run.
#include "apply/apply.h"

#include <vector>

#include "apply/context.h"
#include "apply/match.h"
#include "apply/slot.h"
#include "copy/copy.h"
#include "host/call.h"
#include "host/host.h"
#include "host/interrupts.h"
#include "model/patch.h"

namespace brevander {

namespace {

constexpr const char* kUnexpected = "unexpected C++ exception in brevander's apply";

// One operation of the patch with its classification, made before anything
// changes.
struct PlannedOp {
  PyObject* op;  // borrowed from the operation vector
  bool unusual;
  Classification classification;
};

// op[key] as a new reference; Absent when missing.
Lookup member(PyObject* op, PyObject* (*name)(), Ref& out) {
  PyObject* key = name();
  if (key == nullptr) return Lookup::Failed;
  PyObject* found = PyDict_GetItemWithError(op, key);  // borrowed
  if (found == nullptr) return PyErr_Occurred() ? Lookup::Failed : Lookup::Absent;
  out = Ref::borrow(found);
  return Lookup::Found;
}

// The parsed "from" pointer, its tokens in `store`; Absent when it is
// missing or unusable.
Lookup from_pointer(PyObject* op, TokenStore& store, TokenList& tokens) {
  PyObject* key = names::from();
  if (key == nullptr) return Lookup::Failed;
  store.clear();
  return read_pointer_member(op, key, store, tokens);
}

// `tokens` begins with every token of `prefix`.
bool starts_with(const TokenList& tokens, const TokenList& prefix) {
  if (tokens.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (tokens[i] != prefix[i]) return false;
  }
  return true;
}

// Applies one operation to the working document `doc`, natively where the
// document and the operation allow it, otherwise through the Python layer.
// Replaces `doc` with the resulting document; false with the exception set.
class OperationRunner {
 public:
  OperationRunner(ApplyContext& context, Ref& doc) noexcept : context_(context), doc_(doc) {}

  bool run(const PlannedOp& entry) {
    context_.journal().make_room();
    op_ = entry.op;
    Outcome outcome = entry.unusual ? Outcome::Delegate : native(entry.classification);
    // Every reference a native branch took is gone by now.
    if (outcome == Outcome::Delegate) outcome = become(context_.delegate(op_, doc_.get()));
    return outcome == Outcome::Done;
  }

 private:
  // Failed: the exception is set. Delegate: the Python layer decides.
  enum class Outcome : std::int8_t { Failed = -1, Delegate = 0, Done = 1 };

  Outcome native(const Classification& classification) {
    const TokenList& path = classification.path;
    switch (classification.verb) {
      case Verb::Add:
        return add(path);
      case Verb::Remove:
        return remove(path);
      case Verb::Replace:
        return replace(path);
      case Verb::Move:
        return move(path);
      case Verb::Copy:
        return copy(path);
      case Verb::Test:
        return test(path);
    }
    internal_error("unknown operation kind");
    return Outcome::Failed;
  }

  // The resulting document of the operation becomes the working document.
  Outcome become(Ref result) {
    if (!result) return Outcome::Failed;
    doc_ = std::move(result);
    return Outcome::Done;
  }

  static Outcome done_if(bool ok) { return ok ? Outcome::Done : Outcome::Failed; }

  // A lookup that found nothing usable: Failed on an error, Delegate when the
  // member or the location is absent.
  static Outcome missing(Lookup status) {
    return status == Lookup::Failed ? Outcome::Failed : Outcome::Delegate;
  }

  Outcome add(const TokenList& path) {
    Ref value;
    if (Lookup status = member(op_, names::value, value); status != Lookup::Found)
      return missing(status);
    Ref stored = deepcopy(value.get());
    if (!stored) return Outcome::Failed;
    value.reset();
    Ref result;
    switch (add_fast(doc_.get(), path, context_.keys(), context_.journal(), stored, result)) {
      case Added::Failed:
        return Outcome::Failed;
      case Added::Declined:
        return Outcome::Delegate;
      case Added::Placed:
        break;
    }
    return become(std::move(result));
  }

  Outcome remove(const TokenList& path) {
    if (path.empty()) return Outcome::Delegate;
    Slot target;
    if (Lookup status = resolve(path, target); status != Lookup::Found) return missing(status);
    return done_if(remove_slot(std::move(target), context_.journal()) == 0);
  }

  Outcome replace(const TokenList& path) {
    Ref value;
    if (Lookup status = member(op_, names::value, value); status != Lookup::Found)
      return missing(status);
    if (path.empty()) return become(deepcopy(value.get()));
    if (path.back() == "-") return Outcome::Delegate;
    Slot target;
    if (Lookup status = resolve(path, target); status != Lookup::Found) return missing(status);
    Ref stored = deepcopy(value.get());
    if (!stored) return Outcome::Failed;
    PyObject* container = target.container.get();
    if (target.form == Slot::Member) {
      PyObject* key = target.key_object();
      return done_if(key != nullptr &&
                     context_.journal().set_member(container, key, stored.get()) == 0);
    }
    if (!target.has_index) {
      internal_error("cannot replace the end of a list");
      return Outcome::Failed;
    }
    return done_if(context_.journal().set_element(container, static_cast<Py_ssize_t>(target.index),
                                                  std::move(stored)) == 0);
  }

  Outcome move(const TokenList& path) {
    TokenList from;
    if (Lookup status = from_pointer(op_, from_tokens_, from); status != Lookup::Found)
      return missing(status);
    if (from.empty()) return Outcome::Delegate;
    // From 1.35 on, jsonpatch refuses a move into a child of its own value
    // before it resolves anything.
    if (context_.mode().move_check_first && path.size() > from.size() && starts_with(path, from))
      return Outcome::Delegate;
    Slot source;
    Ref value;
    if (Lookup status = resolve(from, source, &value); status != Lookup::Found)
      return missing(status);
    if (tokens_equal(from, path)) return Outcome::Done;
    if (source.form == Slot::Member && starts_with(path, from)) return Outcome::Delegate;
    if (remove_slot(std::move(source), context_.journal()) < 0) return Outcome::Failed;
    return become(context_.add(doc_.get(), op_, path, std::move(value)));
  }

  Outcome copy(const TokenList& path) {
    TokenList from;
    if (Lookup status = from_pointer(op_, from_tokens_, from); status != Lookup::Found)
      return missing(status);
    Ref value;
    if (from.empty()) {
      value = doc_.dup();
    } else {
      Slot source;
      if (Lookup status = resolve(from, source, &value); status != Lookup::Found)
        return missing(status);
    }
    Ref copied = deepcopy(value.get());
    if (!copied) return Outcome::Failed;
    value.reset();
    return become(context_.add(doc_.get(), op_, path, std::move(copied)));
  }

  Outcome test(const TokenList& path) {
    Ref actual;
    if (path.empty()) {
      actual = doc_.dup();
    } else {
      Slot target;
      if (Lookup status = resolve(path, target, &actual); status != Lookup::Found)
        return missing(status);
    }
    Ref expected;
    if (Lookup status = member(op_, names::value, expected); status != Lookup::Found)
      return missing(status);
    const ApplyMode& mode = context_.mode();
    if (mode.json_test) {
      // A failing or undecided test goes to Python, which raises its own
      // message or decides.
      switch (json_match(actual.get(), expected.get(), mode.nan_equals_nan)) {
        case Match::Failed:
          return Outcome::Failed;
        case Match::Equal:
          return Outcome::Done;
        case Match::Undecided:
        case Match::Unequal:
          return Outcome::Delegate;
      }
    }
    int unequal = python_not_equal(actual.get(), expected.get());
    if (unequal < 0) return Outcome::Failed;
    return unequal == 1 ? Outcome::Delegate : Outcome::Done;
  }

  // `resolve_slot` and then `slot_value` on the working document: Found when a value
  // is stored there (in `*value`, when asked for). Absent: no location or
  // nothing there.
  Lookup resolve(const TokenList& tokens, Slot& target, Ref* value = nullptr) {
    switch (resolve_slot(doc_.get(), tokens, context_.keys(), target)) {
      case Resolve::Failed:
        return Lookup::Failed;
      case Resolve::Nowhere:
        return Lookup::Absent;
      case Resolve::Found:
        break;
    }
    Ref found;
    Lookup status = slot_value(target, found);
    if (status == Lookup::Found && value != nullptr) *value = std::move(found);
    return status;
  }

  ApplyContext& context_;
  Ref& doc_;
  // The tokens of the current operation's "from", reused by every operation.
  TokenStore from_tokens_;
  PyObject* op_ = nullptr;  // borrowed from the operation vector
};

}  // namespace

Ref apply(PyObject* patch, PyObject* obj, bool in_place, PyObject* get_operation,
          PyObject* add_stage, const ApplyMode& mode, PyObject* run_operation) {
  std::vector<Ref> operations;
  if (!collect_operations(patch, operations)) return Ref();

  ApplyMode effective = mode;
  // A copy is never changed for the caller to see: nothing to undo.
  effective.atomic = mode.atomic && in_place;
  ApplyContext context(get_operation, add_stage, run_operation, effective);
  // The tokens of every "path", kept until the last operation is done.
  TokenStore paths;
  // Enough for most patches in one allocation each: paths of a few short
  // tokens.
  paths.reserve(4 * operations.size(), 32 * operations.size());
  std::vector<PlannedOp> entries(operations.size());
  SignalPoll poll;  // one step for each operation read, and each one run
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (check_signals(poll) < 0) return Ref();
    PlannedOp& entry = entries[i];
    entry.op = operations[i].get();
    switch (classify_operation(entry.op, paths, entry.classification)) {
      case Classify::Failed:
        return Ref();
      case Classify::Classified:
        entry.unusual = false;
        break;
      case Classify::Unusual:
        entry.unusual = true;
        if (!context.screen(entry.op)) return Ref();
        break;
    }
  }

  context.keys().reserve(paths.size());
  Ref doc = in_place ? Ref::borrow(obj) : deepcopy(obj);
  if (!doc) return Ref();
  OperationRunner runner(context, doc);
  for (const PlannedOp& entry : entries) {
    // A C++ exception of an operation (std::bad_alloc) becomes a Python one
    // here, not at the module's entry, so that the changes made so far are
    // undone.
    const bool ran =
        guarded(kUnexpected, false, [&] { return check_signals(poll) >= 0 && runner.run(entry); });
    if (!ran) {
      context.journal().rollback();
      return Ref();
    }
  }
  return doc;
}

}  // namespace brevander
