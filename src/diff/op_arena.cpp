// The arena of the pending operations of one diff, linked in their output order.
#include "diff/op_arena.h"

#include "host/host.h"

namespace brevander {

std::size_t OpArena::new_entry() {
  if (free_.empty()) {
    // Past the head, room for a few operations at once.
    if (ops_.capacity() < 8) ops_.reserve(8);
    ops_.emplace_back();
    return ops_.size() - 1;
  }
  std::size_t n = free_.back();
  free_.pop_back();
  return n;
}

void OpArena::link_last(std::size_t n, Verb verb, Ref value) noexcept {
  // In an empty order `last` is 0, so the head's `next` and `prev` both become `n`.
  std::size_t last = ops_[0].prev;
  Op& op = ops_[n];
  op.value = std::move(value);
  op.verb = verb;
  // A reused entry may still hold an old `from`; this flag tells readers to ignore it.
  op.has_from = false;
  op.prev = last;
  op.next = 0;
  ops_[last].next = n;
  ops_[0].prev = n;
}

std::size_t OpArena::insert(Verb verb, Path path, Ref value) {
  std::size_t n = new_entry();
  ops_[n].path = std::move(path);
  link_last(n, verb, std::move(value));
  return n;
}

std::size_t OpArena::insert_copy(Verb verb, const Path& path, Ref value) {
  // This may grow the vector and move its entries, so `path` must not refer to one of them.
  std::size_t n = new_entry();
  copy_into(ops_[n].path, path);
  link_last(n, verb, std::move(value));
  return n;
}

std::size_t OpArena::insert_move(Path path, Path from) {
  std::size_t n = insert(Verb::Move, std::move(path), Ref());
  ops_[n].from = std::move(from);
  ops_[n].has_from = true;
  return n;
}

void OpArena::unlink(std::size_t i) noexcept {
  std::size_t p = ops_[i].prev;
  std::size_t q = ops_[i].next;
  ops_[p].next = q;
  ops_[q].prev = p;
}

void OpArena::cancel(std::size_t i) {
  unlink(i);
  Op& op = ops_[i];
  // Exact strs and scalars are freed without running Python code.
  if (op.value && !is_scalar(op.value.get())) return;
  for (const Part& part : op.path) {
    if (part.is_key() && !is_str(part.key())) return;
  }
  op.value = Ref();
  op.path.clear();
  // The next insert takes this entry first, as `free_` is used from its back.
  free_.push_back(i);
}

}  // namespace brevander
