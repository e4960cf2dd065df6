"""Hypothesis strategies shared by the test modules.

The knobs below keep generated documents small and their alphabets narrow, so
that equal values, duplicates and moves are frequent.
"""

from hypothesis import strategies as st

# Size knobs.
MAX_LEAVES = 24  # leaves per generated document, roughly
MAX_ITEMS = 6  # items per generated container
KEYS = ["a", "b", "c", "d", "a/b", "~", "", "1", "-"]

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
# Patches for apply: operations aimed at the locations of a given document.
#
# Pointers are drawn mostly from the document's own paths, so that many
# operations resolve, and partly from their near misses: a missing member, an
# index at or past the end, "-" in the middle of a path, indices that are not
# canonical, and tokens below scalars.

import copy  # noqa: E402


class DictSub(dict):
    """A dict subclass: every operation through it goes to Python."""


class ListSub(list):
    """A list subclass: every operation through it goes to Python."""


def documents_with_subclasses(max_leaves=MAX_LEAVES):
    """Documents in which some containers are dict or list subclasses."""
    return st.recursive(
        scalars,
        lambda children: st.one_of(
            st.lists(children, max_size=MAX_ITEMS),
            st.dictionaries(keys, children, max_size=MAX_ITEMS),
            st.lists(children, max_size=MAX_ITEMS).map(ListSub),
            st.dictionaries(keys, children, max_size=MAX_ITEMS).map(DictSub),
        ),
        max_leaves=max_leaves,
    )


# Tokens that no canonical index rule accepts, or that lie far past any end.
ODD_INDICES = [
    "01",
    "00",
    "-1",
    "+1",
    "1.0",
    " 1",
    "1 ",
    "18446744073709551615",
    "18446744073709551616",
    "99999999999999999999999",
    "١",
]


def escape_token(token):
    return token.replace("~", "~0").replace("/", "~1")


def to_pointer_text(tokens):
    return "".join("/" + escape_token(t) for t in tokens)


def locations(doc, prefix=()):
    """Every path of `doc` as a tuple of tokens, the root first."""
    found = [prefix]
    if isinstance(doc, dict):
        for key, value in doc.items():
            if isinstance(key, str):
                found.extend(locations(value, prefix + (key,)))
    elif isinstance(doc, list):
        for index, value in enumerate(doc):
            found.extend(locations(value, prefix + (str(index),)))
    return found


def value_at(doc, tokens):
    for token in tokens:
        doc = doc[int(token)] if isinstance(doc, list) else doc[token]
    return doc


@st.composite
def pointers(draw, doc):
    """Pointer text for `doc`: an existing path, or a near miss of one."""
    where = draw(st.sampled_from(locations(doc)))
    kind = draw(st.sampled_from(["exact", "exact", "child", "child", "sibling", "middle"]))
    if kind == "exact":
        tokens = list(where)
    elif kind == "child":
        target = value_at(doc, where)
        size = len(target) if isinstance(target, (list, dict)) else 0
        extra = st.sampled_from([str(size), str(size + 1), "-"] + ODD_INDICES)
        tokens = list(where) + [draw(st.one_of(keys, extra, st.integers(0, 3).map(str)))]
    elif kind == "sibling" and where:
        tokens = list(where[:-1]) + [draw(st.one_of(keys, st.sampled_from(["-", "0", "01"])))]
    else:
        cut = draw(st.integers(0, len(where)))
        tokens = list(where[:cut]) + ["-"] + list(where[cut:])
    return to_pointer_text(tokens)


# Scalars and their twins that Python's == takes for equal and JSON does not
# (a test of one against the other passes in jsonpatch 1.33 and fails from
# 1.35 on); NaN, which only equals NaN in a test from 1.49 on, is its own twin.
JSON_TWINS = {True: [1, 1.0], False: [0, -0.0, 0.0]}


def json_twin(value):
    """A value equal to `value` under Python's == whose JSON differs where
    it can (bools and the numbers equal to them swapped), in copied
    containers."""
    if isinstance(value, dict):
        return {k: json_twin(v) for k, v in value.items()}
    if isinstance(value, list):
        return [json_twin(v) for v in value]
    if isinstance(value, bool):
        return JSON_TWINS[value][0]
    if isinstance(value, (int, float)) and value in (0, 1) and not isinstance(value, bool):
        return bool(value)
    if isinstance(value, float) and value != value:
        return float("nan")
    return value


@st.composite
def operations(draw, doc, values=documents(max_leaves=4)):
    """One operation for `doc`, valid or not."""
    verb = draw(st.sampled_from(["add", "remove", "replace", "move", "copy", "test"]))
    path = draw(pointers(doc))
    op = {"op": verb, "path": path}
    if verb in ("add", "replace"):
        op["value"] = draw(values)
    elif verb in ("move", "copy"):
        op["from"] = draw(pointers(doc))
    elif verb == "test":
        tokens = path.split("/")[1:]
        try:
            present = value_at(doc, [t.replace("~1", "/").replace("~0", "~") for t in tokens])
        except (KeyError, IndexError, TypeError, ValueError):
            present = None
        op["value"] = draw(st.one_of(st.just(copy.deepcopy(present)), st.just(json_twin(present)), values))
    defect = draw(
        st.sampled_from(
            [None] * 40
            + [
                "no-value",
                "no-from",
                "bad-from",
                "no-path",
                "unknown-op",
                "op-not-str",
                "path-not-str",
                "bad-escape",
                "no-slash",
                "subclass-op",
                "not-a-dict",
                "into-own-child",
                "nan-value",
            ]
        )
    )
    if defect == "no-value":
        op.pop("value", None)
    elif defect == "no-from":
        op.pop("from", None)
    elif defect == "bad-from":
        op["from"] = draw(st.sampled_from(["a", "/a~2", 5]))
    elif defect == "no-path":
        del op["path"]
    elif defect == "unknown-op":
        op["op"] = draw(st.sampled_from(["frobnicate", "ADD", "add ", ""]))
    elif defect == "op-not-str":
        op["op"] = draw(st.sampled_from([1, None, ["add"]]))
    elif defect == "path-not-str":
        op["path"] = draw(st.sampled_from([1, None]))
    elif defect == "bad-escape":
        op["path"] = path + "/~2"
    elif defect == "no-slash":
        op["path"] = path.lstrip("/") or "a"
    elif defect == "subclass-op":
        op = DictSub(op)
    elif defect == "not-a-dict":
        op = draw(st.sampled_from([[1], 5, None]))
    elif defect == "into-own-child":
        # A move below its own "from" (the whole document, or an existing
        # location and one of its children or their near misses).
        source = draw(st.one_of(st.just(""), st.just(path)))
        op = {"op": "move", "from": source, "path": source + draw(st.sampled_from(["/0", "/a", "/-", "/0/0", "/1"]))}
    elif defect == "nan-value" and "value" in op:
        op["value"] = float("nan")
    return op


@st.composite
def documents_and_patches(draw, docs=containers, max_ops=6):
    """A document and a patch of operations aimed at it."""
    doc = draw(docs)
    patch = draw(st.lists(operations(doc), max_size=max_ops))
    return doc, patch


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
    least = 1 if depth == 0 else 0  # the document itself always changes
    if isinstance(value, list):
        items = list(value)
        for _ in range(draw(st.integers(least, EDIT_STEPS))):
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
        for _ in range(draw(st.integers(least, EDIT_STEPS))):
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
    src = draw(
        st.one_of(
            st.lists(documents(leaves, max_leaves), max_size=MAX_ITEMS),
            st.dictionaries(keys, documents(leaves, max_leaves), max_size=MAX_ITEMS),
            documents(leaves, max_leaves),
        )
    )
    dst = draw(_edited(_copy.deepcopy(src), _pool(src), leaves))
    return src, dst


# ---------------------------------------------------------------------------
# Dict pairs whose keys are reordered, inserted, dropped and renamed, with
# values that never repeat: nothing pairs into a move, so the operations are
# the removals in src order, the additions in dst order, then the changed
# common keys in src order.

RESHAPE_KEYS = KEYS + ["e", "f", "g", "h", "x~y", "é", "日本"]


@st.composite
def reshaped_dict_pairs(draw):
    """(src, dst) of str-keyed dicts holding distinct ints."""
    names = draw(st.lists(st.sampled_from(RESHAPE_KEYS), unique=True, max_size=len(RESHAPE_KEYS)))
    fresh = iter(range(1000, 2000))
    src = {k: next(fresh) for k in names[: draw(st.integers(0, len(names)))]}
    order = list(src)
    for _ in range(draw(st.integers(0, 6))):
        kind = draw(st.sampled_from(["drop", "insert", "move", "change", "swap"]))
        spare = [k for k in RESHAPE_KEYS if k not in order]
        if kind == "insert" and spare:
            order.insert(draw(st.integers(0, len(order))), draw(st.sampled_from(spare)))
        elif order and kind == "drop":
            order.pop(draw(st.integers(0, len(order) - 1)))
        elif order and kind == "move":
            key = order.pop(draw(st.integers(0, len(order) - 1)))
            order.insert(draw(st.integers(0, len(order))), key)
        elif len(order) > 1 and kind == "swap":
            i = draw(st.integers(0, len(order) - 2))
            order[i], order[i + 1] = order[i + 1], order[i]
    changed = set(draw(st.lists(st.sampled_from(order), max_size=3))) if order else set()
    dst = {k: next(fresh) if k not in src or k in changed else src[k] for k in order}
    return src, dst
