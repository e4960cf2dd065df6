// The operations of the diff by matched runs, written out: the replay that
// turns locations into list positions, the joining of a remove directly
// followed by an add at the same path into a replace, and the operation dicts.
#include <string>

#include "diff/path.h"
#include "diff/runs.h"
#include "host/host.h"

namespace brevander {
namespace {

PyObject* verb_name(RunVerb verb) {
  switch (verb) {
    case RunVerb::Add:
      return names::add();
    case RunVerb::Remove:
      return names::remove();
    case RunVerb::Replace:
      return names::replace();
    case RunVerb::Move:
      return names::move();
    case RunVerb::Test:
      return names::test();
    default:
      return names::append();
  }
}

// The steps of one path, in the replay's arena of steps.
struct Steps {
  const PathStep* first;
  std::size_t count;
  const PathStep* begin() const noexcept { return first; }
  const PathStep* end() const noexcept { return first + count; }
  std::size_t size() const noexcept { return count; }
  const PathStep& operator[](std::size_t i) const noexcept { return first[i]; }
};

// Where a path lies in the arena (which moves as it grows).
struct Span {
  std::size_t at = 0;
  std::size_t count = 0;
  Steps in(const std::vector<PathStep>& arena) const noexcept {
    return Steps{arena.data() + at, count};
  }
};

// One operation with the list positions it applies at.
struct Replayed {
  const RunOp* op;
  Span from;
  Span path;
};

// The list positions of `location` now, appended to `arena`.
Span append_parts(const Location* location, std::vector<PathStep>& arena) {
  Span span{arena.size(), location == nullptr ? 0 : location->depth};
  arena.resize(span.at + span.count);
  parts_into(location, arena.data() + span.at);
  return span;
}

bool same_steps(Steps a, Steps b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i].key == nullptr) != (b[i].key == nullptr)) return false;
    if (a[i].key == nullptr ? a[i].index != b[i].index
                            : a[i].key != b[i].key && strs_equal(a[i].key, b[i].key) != 1) {
      return false;
    }
  }
  return true;
}

// The JSON Pointer of `steps` as a new str in `out`: 1, 0 when a key has no
// UTF-8 text, -1 with the exception set.
int pointer(Steps steps, std::string& text, Ref& out) {
  text.clear();
  for (const PathStep& s : steps) {
    if (s.key == nullptr) {
      append_index_token(s.index, text);
    } else if (!append_key_token(s.key, text)) {
      return 0;
    }
  }
  out = made(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  return out ? 1 : -1;
}

int set_pointer(PyObject* dict, PyObject* name, Steps steps, std::string& text) {
  Ref p;
  int ok = pointer(steps, text, p);
  if (ok != 1) return ok;
  return PyDict_SetItem(dict, name, p.get()) < 0 ? -1 : 1;
}

// The dict of one operation, members in jsonpatch's order: op, from, path,
// value. 1 with *out, 0 not representable, -1.
int operation_dict(RunVerb verb, const Steps* from, Steps path, PyObject* value, std::string& text,
                   Ref& out) {
  PyObject* name = verb_name(verb);  // borrowed
  if (name == nullptr) return -1;
  Ref dict = made(PyDict_New());
  if (!dict || PyDict_SetItem(dict.get(), names::op(), name) < 0) return -1;
  int ok = 1;
  if (from != nullptr) ok = set_pointer(dict.get(), names::from(), *from, text);
  if (ok == 1) ok = set_pointer(dict.get(), names::path(), path, text);
  if (ok == 1 && value != nullptr && PyDict_SetItem(dict.get(), names::value(), value) < 0) ok = -1;
  if (ok == 1) out = std::move(dict);
  return ok;
}

}  // namespace

Ref RunsWalk::emit() {
  // Every array back to its source items; the operations, in order, then
  // take out the item of each `from` before they place their `path`.
  locations_.reset_arrays();
  std::vector<Replayed> replayed;
  std::vector<PathStep> steps;  // the paths of all operations
  // The locations of the operations lie wherever the walk made them: the
  // ones of an operation a few ahead are fetched while this one is replayed.
  const RunOp* ahead = ops_.first();
  for (int k = 0; k < 8 && ahead != ops_.end(); ++k) ahead = ahead->next;
  for (const RunOp* op = ops_.first(); op != ops_.end(); op = op->next) {
    if (ahead != ops_.end()) {
      __builtin_prefetch(ahead->path);
      __builtin_prefetch(ahead->from);
      ahead = ahead->next;
    }
    Replayed r{op, {}, {}};
    if (op->verb == RunVerb::Move) {
      r.from = append_parts(op->from, steps);
      set_present(op->from, false);
    }
    r.path = append_parts(op->path, steps);
    if (op->verb == RunVerb::Remove) {
      set_present(op->path, false);
    } else if (op->verb == RunVerb::Add || op->verb == RunVerb::Move) {
      set_present(op->path, true);
    }
    replayed.push_back(r);
  }

  Ref result = made(PyList_New(0));
  if (!result) return Ref();
  std::string text;
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    const Replayed& r = replayed[i];
    Ref dict;
    int ok = canonical_.poll();
    if (ok < 0) return Ref();
    if (ok == 0) return Ref::borrow(Py_None);
    if (i + 1 < replayed.size() && r.op->verb == RunVerb::Remove &&
        replayed[i + 1].op->verb == RunVerb::Add &&
        same_steps(r.path.in(steps), replayed[i + 1].path.in(steps))) {
      // A remove directly followed by an add at the same path is one replace.
      ok = operation_dict(RunVerb::Replace, nullptr, replayed[i + 1].path.in(steps),
                          replayed[i + 1].op->value, text, dict);
      ++i;
    } else {
      const Steps from = r.from.in(steps);
      ok = operation_dict(r.op->verb, r.op->verb == RunVerb::Move ? &from : nullptr,
                          r.path.in(steps), r.op->value, text, dict);
    }
    if (ok < 0) return Ref();
    if (ok == 0) return Ref::borrow(Py_None);
    if (PyList_Append(result.get(), dict.get()) < 0) return Ref();
  }
  return result;
}

Ref diff_matched_runs(PyObject* src, PyObject* dst, const RunsOptions& options) {
  RunsWalk walk(options);
  Walked w = walk.compare_root(src, dst);
  if (w == Walked::Failed) return Ref();
  if (w == Walked::Declined) return Ref::borrow(Py_None);
  return walk.emit();
}

}  // namespace brevander
