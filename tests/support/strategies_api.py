"""Hypothesis strategies for the tests of the brevander package against
jsonpatch: patches aimed at a document, with every kind of defect, and
documents holding values that the core leaves to jsonpatch."""

import enum
from collections import OrderedDict

from hypothesis import strategies as st

from .strategies import MAX_ITEMS, MAX_LEAVES, documents, keys, scalars

# Pointers are drawn mostly from the locations that exist in the
# document, so that operations succeed often enough to reach later ones.

OP_NAMES = ["add", "remove", "replace", "move", "copy", "test"]
# Pointers that exist in no generated document, or are not pointers at all.
ODD_POINTERS = ["/zz", "/01", "/-1", "/0/0/0", "/", "/a/b/c", "a", "/~2", "/a~", "//"]
# Values of "path" or "from" that are not strings.
ODD_POINTER_VALUES = [0, None, ["/a"]]


def escape_token(key):
    return str(key).replace("~", "~0").replace("/", "~1")


def pointers_in(doc):
    """Every location of `doc` as a pointer, with the end positions of its lists."""
    found = [""]
    stack = [("", doc)]
    while stack:
        prefix, value = stack.pop()
        if isinstance(value, dict):
            children = [(f"{prefix}/{escape_token(k)}", v) for k, v in value.items()]
            found.append(prefix + "/new")
        elif isinstance(value, list):
            children = [(f"{prefix}/{i}", v) for i, v in enumerate(value)]
            found.extend([f"{prefix}/{len(value)}", prefix + "/-"])
        else:
            continue
        found.extend(p for p, _ in children)
        stack.extend(children)
    return found


@st.composite
def operations(draw, pointers, odd=True):
    """One operation: well formed mostly, with every kind of defect sometimes."""
    op = draw(st.sampled_from(OP_NAMES))
    operation = {"op": op, "path": draw(pointers)}
    if op in ("add", "replace", "test") and draw(st.integers(0, 9)):
        operation["value"] = draw(documents(max_leaves=4))
    if op in ("move", "copy") and draw(st.integers(0, 9)):
        operation["from"] = draw(pointers)
    if not odd or draw(st.integers(0, 5)):
        return operation
    defect = draw(st.integers(0, 8))
    if defect == 0:
        del operation["op"]
    elif defect == 1:
        operation["op"] = draw(st.sampled_from([1, None, "ADD", "frob", ""]))
    elif defect == 2:
        del operation["path"]
    elif defect == 3:
        operation[draw(st.sampled_from(["path", "from"]))] = draw(st.sampled_from(ODD_POINTER_VALUES))
    elif defect == 4:
        return draw(st.sampled_from(["add", b"remove", ""]))
    elif defect == 5:
        return draw(st.sampled_from([[], ["op"], 5, None]))
    elif defect == 6:
        return OrderedDict(operation)
    elif defect == 7:
        operation["extra"] = [1]
    else:
        return tuple(operation.items())
    return operation


def patches(doc, odd=True, max_size=5):
    """Patches (lists of operations, sometimes tuples) aimed at `doc`."""
    pointers = st.sampled_from(pointers_in(doc) + ODD_POINTERS)
    ops = st.lists(operations(pointers, odd=odd), max_size=max_size)
    if not odd:
        return ops
    return st.one_of(ops, ops.map(tuple))


class Tagged(dict):
    """A dict subclass: never treated as a plain dict by the core."""


class Row(list):
    """A list subclass."""


class Flag(enum.IntEnum):
    OFF = 0
    ON = 1


def odd_documents(max_leaves=MAX_LEAVES):
    """Documents that also hold values the core leaves to jsonpatch: tuples and
    subclasses of dict, list and int."""
    leaves = st.one_of(scalars, st.just((1, 2)), st.sampled_from([Flag.ON, Flag.OFF]))
    return st.recursive(
        leaves,
        lambda children: st.one_of(
            st.lists(children, max_size=MAX_ITEMS),
            st.dictionaries(keys, children, max_size=MAX_ITEMS),
            st.dictionaries(keys, children, max_size=MAX_ITEMS).map(Tagged),
            st.lists(children, max_size=MAX_ITEMS).map(Row),
        ),
        max_leaves=max_leaves,
    )
