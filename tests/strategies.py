"""Hypothesis strategies shared by the test modules.

The knobs below keep generated documents small and their alphabets narrow, so
that equal values, duplicates and moves are frequent.
"""

from hypothesis import strategies as st

# Size knobs.
MAX_LEAVES = 24  # leaves per generated document, roughly
MAX_ITEMS = 6  # items per generated container
KEYS = ["a", "b", "c", "d", "a/b", "~", "", "1"]

# Scalars that are equal under Python's == but differ as JSON are all here on
# purpose: 1, 1.0 and True; 0, 0.0, -0.0 and False.
scalars = st.sampled_from([0, 1, 2, 1.0, 0.0, -0.0, 2.5, True, False, None, "x", "y", ""])
keys = st.sampled_from(KEYS)


def documents(leaves=scalars, max_leaves=MAX_LEAVES):
    """JSON documents made of exact dicts, lists and the given leaves."""
    return st.recursive(
        leaves,
        lambda children: st.one_of(
            st.lists(children, max_size=MAX_ITEMS),
            st.dictionaries(keys, children, max_size=MAX_ITEMS),
        ),
        max_leaves=max_leaves,
    )


containers = st.one_of(
    st.lists(documents(), max_size=MAX_ITEMS),
    st.dictionaries(keys, documents(), max_size=MAX_ITEMS),
)


# ---------------------------------------------------------------------------
# Document pairs for diff: a source document and an edited copy of it.
#
# Lists are edited by insertions, deletions, moves and replacements (and edits
# of nested items); dict keys are renamed, dropped, added and changed. Values
# that are inserted are often copies of values already in the document, so
# that removals and additions of equal values (moves) are frequent.

import copy as _copy  # noqa: E402

EDIT_STEPS = 4  # edits per container, at most

# Scalars whose JSON equality is the interpreter's equality: no two of them
# are == while being different JSON (no 1 and True, no 0 and 0.0). jsonpatch
# compares list items with ==, so only on these do both diffs see the same
# changes.
plain_scalars = st.sampled_from([0, 2, 2.5, True, None, "x", "y", ""])


def _pool(value):
    """Every value inside `value` (itself included), for inserted copies."""
    found, stack = [], [value]
    while stack:
        v = stack.pop()
        found.append(v)
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
    return found


@st.composite
def _new_value(draw, pool, leaves):
    if pool and draw(st.booleans()):
        return _copy.deepcopy(draw(st.sampled_from(pool)))
    return draw(documents(leaves, max_leaves=4))


@st.composite
def _edited(draw, value, pool, leaves, depth=0):
    if isinstance(value, list):
        items = list(value)
        for _ in range(draw(st.integers(0, EDIT_STEPS))):
            kind = draw(st.sampled_from(["insert", "delete", "move", "replace", "nested"]))
            n = len(items)
            if kind == "insert" or n == 0:
                items.insert(draw(st.integers(0, n)), draw(_new_value(pool, leaves)))
            elif kind == "delete":
                del items[draw(st.integers(0, n - 1))]
            elif kind == "move":
                item = items.pop(draw(st.integers(0, n - 1)))
                items.insert(draw(st.integers(0, n - 1)), item)
            elif kind == "replace":
                items[draw(st.integers(0, n - 1))] = draw(_new_value(pool, leaves))
            else:
                i = draw(st.integers(0, n - 1))
                items[i] = draw(_edited(items[i], pool, leaves, depth + 1))
        return items
    if isinstance(value, dict):
        entries = dict(value)
        for _ in range(draw(st.integers(0, EDIT_STEPS))):
            kind = draw(st.sampled_from(["rename", "delete", "add", "change", "nested"]))
            if kind != "add" and entries:
                key = draw(st.sampled_from(sorted(entries)))
                if kind == "rename":
                    entries[draw(keys)] = entries.pop(key)
                elif kind == "delete":
                    del entries[key]
                elif kind == "change":
                    entries[key] = draw(_new_value(pool, leaves))
                else:
                    entries[key] = draw(_edited(entries[key], pool, leaves, depth + 1))
            else:
                entries[draw(keys)] = draw(_new_value(pool, leaves))
        return entries
    if draw(st.integers(0, 3)) == 0:
        return draw(_new_value(pool, leaves))
    return value


@st.composite
def edited_pairs(draw, leaves=scalars, max_leaves=MAX_LEAVES):
    """(src, dst): a document and an independent, edited copy of it."""
    src = draw(st.one_of(
        st.lists(documents(leaves, max_leaves), max_size=MAX_ITEMS),
        st.dictionaries(keys, documents(leaves, max_leaves), max_size=MAX_ITEMS),
        documents(leaves, max_leaves),
    ))
    dst = draw(_edited(_copy.deepcopy(src), _pool(src), leaves))
    return src, dst
