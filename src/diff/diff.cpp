// Patch generation: the comparison walk run, then its pending operations written as dicts.
#include "diff/diff.h"

#include <cstdint>
#include <string>
#include <vector>

#include "diff/builder.h"
#include "host/host.h"
#include "host/interrupts.h"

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

enum class Emit : std::int8_t { Failed = -1, NotRepresentable = 0, Done = 1 };

Emit set_item(PyObject* dict, PyObject* key, PyObject* value) {
  if (key == nullptr || value == nullptr) return Emit::Failed;
  return PyDict_SetItem(dict, key, value) < 0 ? Emit::Failed : Emit::Done;
}

// Writes the JSON Pointers of the operations, one after another. Operations
// that follow each other mostly share the first parts of their paths (the
// same dict keys, the same list positions): the text of those parts is kept
// from the path written before, and only the rest is written.
//
// Keys are told apart by identity. Every key object stays held by the
// pending operations until the result is built, so no address is reused in
// the meantime; two distinct keys with one text only cost a new escape.
class PointerWriter {
 public:
  // The pointer of `path` as a new str in `out`.
  Emit write(const Path& path, Ref& out) {
    std::size_t same = 0;
    const std::size_t limit = path.size() < written_.size() ? path.size() : written_.size();
    while (same < limit && written_[same].key == path[same].key() &&
           (written_[same].key != nullptr || written_[same].index == path[same].index())) {
      ++same;
    }
    written_.resize(same);
    text_.resize(same == 0 ? 0 : written_[same - 1].end);
    for (std::size_t j = same; j < path.size(); ++j) {
      const Part& part = path[j];
      if (!append_token(part, text_)) return Emit::NotRepresentable;
      written_.push_back({part.key(), part.index(), text_.size()});
    }
    out = made(PyUnicode_FromStringAndSize(text_.data(), static_cast<Py_ssize_t>(text_.size())));
    return out ? Emit::Done : Emit::Failed;
  }

 private:
  struct Written {
    PyObject* key;  // borrowed, held by the operation the path belongs to
    std::int64_t index;
    std::size_t end;  // the length of the text up to and with this part
  };
  std::string text_;
  std::vector<Written> written_;  // the parts of the path written last
};

// The operation dicts of one shape (one verb, with or without "from" and
// "value") are copies of one template that holds the verb and has every key
// in place: a copy takes the keys in one go, and only the pointers and the
// value are then set.
Ref make_shape(Verb verb, bool has_from, bool has_value) {
  Ref dict = made(PyDict_New());
  if (!dict || set_item(dict.get(), names::op(), verb_name(verb)) != Emit::Done) return Ref();
  if (has_from && set_item(dict.get(), names::from(), Py_None) != Emit::Done) return Ref();
  if (set_item(dict.get(), names::path(), Py_None) != Emit::Done) return Ref();
  if (has_value && set_item(dict.get(), names::value(), Py_None) != Emit::Done) return Ref();
  return dict;
}

// The template of a shape; null with the exception set. Templates are made on
// first use and kept for the life of the interpreter, with the interned names
// they hold (host.h); they are only read (copied) with the interpreter lock
// held, never changed and never handed out.
PyObject* shape(Verb verb, bool has_from, bool has_value) {
  auto index = static_cast<std::size_t>(verb) * 4 + (has_from ? 2 : 0) + (has_value ? 1 : 0);
  if (index >= Kept::kShapes) return internal_error("operation shape out of range");
  Kept* kept = brevander::kept();
  if (kept == nullptr) return nullptr;
  PyObject*& cell = kept->shapes[index];  // owned
  if (cell == nullptr) {
    Ref made_shape = make_shape(verb, has_from, has_value);
    if (!made_shape) return nullptr;
    // The first use of an interned name may let another thread make the
    // same template meanwhile: the one stored first stays.
    if (cell == nullptr) cell = made_shape.release();
  }
  return cell;
}

Emit set_pointer(PyObject* dict, PyObject* key, const Path& path, PointerWriter& writer) {
  Ref pointer;
  Emit e = writer.write(path, pointer);
  if (e != Emit::Done) return e;
  return set_item(dict, key, pointer.get());
}

// The operation dict of one verb with its pointers and value (`from` and
// `value` may be null): in *out, or empty.
Emit emit_dict(Verb verb, const Path* from, const Path& path, PyObject* value,
               PointerWriter& writer, Ref& out) {
  PyObject* model = shape(verb, from != nullptr, value != nullptr);  // borrowed
  if (model == nullptr) return Emit::Failed;
  Ref dict = made(PyDict_Copy(model));
  if (!dict) return Emit::Failed;
  Emit e = Emit::Done;
  if (from != nullptr) e = set_pointer(dict.get(), names::from(), *from, writer);
  if (e == Emit::Done) e = set_pointer(dict.get(), names::path(), path, writer);
  if (e == Emit::Done && value != nullptr) e = set_item(dict.get(), names::value(), value);
  if (e == Emit::Done) out = std::move(dict);
  return e;
}

// Whether the last step of `path` is the dict member "-". A replace there is
// refused on application (jsonpatch takes "-" for the end of a list even in
// a dict), so such a member is changed by a remove and an add instead.
bool ends_in_dash(const Path& path) {
  if (path.empty() || !path.back().is_key()) return false;
  PyObject* key = path.back().key();  // borrowed
  if (!is_str(key) || PyUnicode_GetLength(key) != 1) return false;
  // The text the pointer is written from (without one, the writer gives up).
  std::string_view text;
  return utf8_text(key, text) && text == "-";
}

// The result of a walk that ended in `walked`.
Ref emit(const Builder& builder, Walk walked) {
  if (walked == Walk::Failed) return Ref();
  if (walked == Walk::Undecided) return Ref::borrow(Py_None);
  if (walked != Walk::Done) {
    internal_error("the walk unwound past the root");
    return Ref();
  }

  const OpArena& ops = builder.ops();
  // Room for one dict per pending operation, two for a replace of the member
  // "-"; joined pairs leave the end empty, which is cut off at the end.
  Py_ssize_t room = 0;
  for (std::size_t current = ops.first(); current != 0; current = ops[current].next) {
    const Op& op = ops[current];
    room += op.verb == Verb::Replace && ends_in_dash(op.path) ? 2 : 1;
  }
  Ref result = made(PyList_New(room));
  if (!result) return Ref();
  // Until every item is set, the list is kept from the collector: a signal
  // handler run by the look below could otherwise reach it through
  // gc.get_objects() and read an item that is not there yet.
  PyObject_GC_UnTrack(result.get());
  Py_ssize_t used = 0;
  PointerWriter writer;
  SignalPoll poll;  // the operations hold what they use
  for (std::size_t current = ops.first(); current != 0;) {
    if (check_signals(poll) < 0) return Ref();
    const Op& op = ops[current];
    std::size_t next = op.next;
    Ref dict;
    Emit e;
    if (next != 0 && op.verb == Verb::Remove && ops[next].verb == Verb::Add &&
        paths_equal(op.path, ops[next].path) && !ends_in_dash(op.path)) {
      // A remove directly followed by an add at the same path is one replace.
      const Op& add = ops[next];
      e = emit_dict(Verb::Replace, nullptr, add.path, add.value.get(), writer, dict);
      next = add.next;
    } else if (op.verb == Verb::Replace && ends_in_dash(op.path)) {
      e = emit_dict(Verb::Remove, nullptr, op.path, nullptr, writer, dict);
      if (e == Emit::Done && PyList_SetItem(result.get(), used++, dict.release()) < 0) return Ref();
      if (e == Emit::Done) e = emit_dict(Verb::Add, nullptr, op.path, op.value.get(), writer, dict);
    } else {
      e = emit_dict(op.verb, op.has_from ? &op.from : nullptr, op.path, op.value.get(), writer,
                    dict);
    }
    if (e == Emit::Failed) return Ref();
    if (e == Emit::NotRepresentable) return Ref::borrow(Py_None);
    // The list takes over the reference.
    if (PyList_SetItem(result.get(), used++, dict.release()) < 0) return Ref();
    current = next;
  }
  if (used < room && PyList_SetSlice(result.get(), used, room, nullptr) < 0) return Ref();
  PyObject_GC_Track(result.get());
  return result;
}

}  // namespace

Ref diff(PyObject* src, PyObject* dst, DiffWays ways) {
  {
    Builder builder;
    builder.take(ways);
    Walk walked = builder.compare_values(nullptr, src, dst);
    builder.finish();
    if (walked != Walk::Done || !builder.ends_in_inward_move()) return emit(builder, walked);
  }
  // A move still runs into its own item's descendant: the walk is done
  // again, declining every pairing whose move reads so where it is met. The
  // Python code that the walk calls (the text of keys that are not strs, the
  // hashing and equality of values that are not JSON) runs again.
  Builder builder;
  builder.take(ways);
  builder.decline_inward_moves();
  Walk walked = builder.compare_values(nullptr, src, dst);
  builder.finish();
  return emit(builder, walked);
}

}  // namespace brevander
