"""Hypothesis strategies for lists whose items have moved.

Long runs of shifted items are the shape where most pending operations are
paired and cancelled again right away, so these lists are longer than the
shared documents, and their items repeat often enough to pair with the wrong
twin if pairing were not newest first.
"""

from hypothesis import strategies as st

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
    items = draw(st.lists(draw(st.sampled_from([distinct_items, repeated_items])),
                          max_size=MAX_LENGTH))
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
