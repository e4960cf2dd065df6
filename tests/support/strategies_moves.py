"""Hypothesis strategies for lists whose items have moved.

Long runs of shifted items are the shape where most pending operations are
paired and cancelled again right away, so these lists are longer than the
shared documents, and their items repeat often enough to pair with the wrong
twin if pairing were not newest first.
"""

import copy

from hypothesis import strategies as st

from .equality import containers_in

MAX_LENGTH = 40  # items per generated list
MAX_MOVES = 4  # items moved, inserted or deleted per list

# Mostly distinct items, or few distinct ones with many duplicates; small
# lists and dicts among them pair through the interpreter's equality.
distinct_items = st.integers(0, 60)
repeated_items = st.one_of(
    st.integers(0, 3),
    st.sampled_from(["a", "b", 1.0, True, None]),
    st.lists(st.integers(0, 1), max_size=2),
    st.dictionaries(st.sampled_from("ab"), st.integers(0, 1), max_size=1),
)


@st.composite
def moved(draw, items):
    """A copy of `items` with a few of them moved, some inserted or deleted."""
    out = list(items)
    for _ in range(draw(st.integers(1, MAX_MOVES))):
        kind = draw(st.sampled_from(["move", "move", "move", "insert", "delete"]))
        if kind == "insert" or not out:
            out.insert(draw(st.integers(0, len(out))), draw(st.integers(0, 60)))
        elif kind == "delete":
            del out[draw(st.integers(0, len(out) - 1))]
        else:
            item = out.pop(draw(st.integers(0, len(out) - 1)))
            out.insert(draw(st.integers(0, len(out))), item)
    return out


@st.composite
def moved_lists(draw):
    """(src, dst): a list and a copy of it with moved items."""
    items = draw(st.lists(draw(st.sampled_from([distinct_items, repeated_items])), max_size=MAX_LENGTH))
    return items, draw(moved(items))


@st.composite
def nested_moved_lists(draw):
    """(src, dst): a list of lists, with moves both in the outer list and in
    the lists it holds, so that operations at two depths follow each other."""
    inner = st.lists(distinct_items, max_size=MAX_LENGTH // 4)
    src = draw(st.lists(inner, max_size=6))
    dst = [draw(moved(items)) if draw(st.booleans()) else list(items) for items in src]
    if dst and draw(st.booleans()):
        dst = draw(moved(dst))
    return src, dst


# Exact strs and ints only, from an alphabet small enough that a moved item
# often meets its twin, or lands beside an equal neighbour.
plain_items = st.one_of(st.integers(0, 30), st.integers(0, 3), st.sampled_from(["a", "b", "0", "3"]))


@st.composite
def single_moves(draw):
    """(src, dst): a list of strs and ints in which a few items moved one at a
    time (apart, overlapping, or one undoing another) or were inserted or
    deleted, sometimes with another
    edit after them, and sometimes beside a list whose pending removal or
    addition its items could pair with: a removal or an addition still
    pending when the moves are walked, or one that comes after them."""
    items = draw(st.lists(plain_items, min_size=2, max_size=MAX_LENGTH))
    out = list(items)
    for _ in range(draw(st.integers(1, 3))):
        # Mostly moves; an inserted or deleted item shifts the rest of the
        # list the same way, without a moved item to find.
        kind = draw(st.sampled_from(["move", "move", "insert", "delete"]))
        if kind == "insert":
            out.insert(draw(st.integers(0, len(out))), draw(plain_items))
        elif kind == "delete" and len(out) > 1:
            del out[draw(st.integers(0, len(out) - 1))]
        else:
            item = out.pop(draw(st.integers(0, len(out) - 1)))
            out.insert(draw(st.integers(0, len(out))), item)
    tail = draw(st.sampled_from(["none", "append", "drop", "replace"]))
    if tail == "append":
        out.append(draw(plain_items))
    elif tail == "drop":
        out.pop()
    elif tail == "replace":
        out[draw(st.integers(0, len(out) - 1))] = {"x": draw(plain_items)}
    context = draw(st.sampled_from(["bare", "nested", "pending", "added", "after"]))
    if context == "bare":
        return items, out
    if context == "nested":
        return {"a": [0, {"b": items}]}, {"a": [0, {"b": out}]}
    other = draw(plain_items)
    if context == "pending":
        # The first list loses an item before the second is walked.
        return [[other, 1], items], [[1], out]
    if context == "added":
        # The first list gains an item before the second is walked: its add
        # stays pending, with no pending removal beside it.
        return [[1], items], [[other, 1], out]
    # The second list loses an item after the moves are seen.
    return [items, [other, 1]], [out, [1]]


# Scalars and small lists, some of them holding those scalars: an item that
# leaves the outer list can land inside a list there, and the pairing of its
# removal with that addition is re-expressed by the pairings after it.
mixed_items = st.one_of(
    st.sampled_from([0, 1, "a"]),
    st.lists(st.sampled_from([0, 1]), max_size=2),
    st.lists(st.lists(st.sampled_from([0, 1]), max_size=1), min_size=1, max_size=1),
)


@st.composite
def mixed_lists(draw):
    """(src, dst): two short lists of scalars and small lists."""
    items = st.lists(mixed_items, min_size=1, max_size=6)
    return draw(items), draw(items)


# Items that other items of their list can land in, at any depth, beside
# scalars.
holder_items = st.recursive(
    st.sampled_from([0, 1, 0.0, "a"]),
    lambda inner: st.one_of(st.dictionaries(st.sampled_from("kl"), inner, max_size=2), st.lists(inner, max_size=2)),
    max_leaves=4,
)


@st.composite
def items_moved_inside(draw):
    """(src, dst): a short list some of whose items leave it for a dict or a
    list that a later item is (onto a member already there, at times), and
    give their place to another scalar or none. The positional diff writes
    such a leaving item as a move whose path leads through items that its
    own removal shifts."""
    src = draw(st.lists(holder_items, min_size=2, max_size=7))
    dst = copy.deepcopy(src)
    for _ in range(draw(st.integers(1, 2))):
        holders = [i for i, item in enumerate(dst) if isinstance(item, (dict, list)) and i > 0]
        if not holders:
            break
        at = draw(st.sampled_from(holders))
        leaving = draw(st.integers(0, at - 1))
        holder = draw(st.sampled_from(containers_in(dst[at])))
        item = dst[leaving]
        if isinstance(holder, dict):
            holder[draw(st.sampled_from("kl"))] = item
        else:
            holder.insert(draw(st.integers(0, len(holder))), item)
        if draw(st.booleans()):
            del dst[leaving]
        else:
            dst[leaving] = draw(st.sampled_from([-4, 9, "b"]))
    return src, dst
