"""Hypothesis strategies for list alignment: long lists, popular items and
records that are inserted, removed, moved and changed.

Lists longer than 500 items on both sides take the other road of the matched
runs (difflib's popular-item rule, and the bound on comparisons); lists of a
few distinct values repeated make items popular.
"""

import copy

from hypothesis import strategies as st

# Scalars that differ as JSON but not all under Python's ==.
tricky = st.sampled_from([0, 1, 1.0, True, False, 0.0, -0.0, float("nan"), None, "1", ""])


@st.composite
def records(draw, ids):
    """A record: a dict with an id and a few fields, some holding lists."""
    record = {"id": draw(ids)}
    for key in draw(st.lists(st.sampled_from(["name", "tags", "n", "x"]), unique=True, max_size=3)):
        if key == "tags":
            record[key] = draw(st.lists(st.sampled_from(["a", "b", "c"]), max_size=3))
        else:
            record[key] = draw(st.one_of(tricky, st.integers(0, 3)))
    return record


@st.composite
def edited_list(draw, items, item, max_edits=8):
    """`items` (copied) with records or scalars inserted, removed, moved and changed."""
    out = copy.deepcopy(items)
    for _ in range(draw(st.integers(1, max_edits))):
        kind = draw(st.sampled_from(["insert", "remove", "move", "change", "swap", "reorder"]))
        n = len(out)
        if kind == "insert" or n == 0:
            out.insert(draw(st.integers(0, n)), draw(item))
        elif kind == "remove":
            del out[draw(st.integers(0, n - 1))]
        elif kind == "move":
            value = out.pop(draw(st.integers(0, n - 1)))
            out.insert(draw(st.integers(0, n - 1)), value)
        elif kind == "change":
            at = draw(st.integers(0, n - 1))
            if isinstance(out[at], dict) and draw(st.booleans()):
                out[at] = dict(out[at], n=draw(tricky))
            else:
                out[at] = draw(item)
        elif kind == "swap":
            i, j = draw(st.integers(0, n - 1)), draw(st.integers(0, n - 1))
            out[i], out[j] = out[j], out[i]
        else:
            i = draw(st.integers(0, n - 1))
            j = draw(st.integers(i, min(n, i + 6)))
            out[i:j] = reversed(out[i:j])
    return out


@st.composite
def record_list_pairs(draw, max_size=40):
    """(src, dst): lists of records, and the same list edited."""
    item = records(st.integers(0, 12))
    src = draw(st.lists(item, max_size=max_size))
    return src, draw(edited_list(src, item))


@st.composite
def long_list_pairs(draw):
    """(src, dst): lists of 480 to 700 items, of few distinct values (popular
    items) or of mostly distinct ones, edited."""
    size = draw(st.integers(480, 700))
    if draw(st.booleans()):
        item = st.one_of(tricky, st.integers(0, 3))
        src = [draw(item) for _ in range(size)]
    else:
        item = st.one_of(st.integers(0, 10**6), st.lists(st.integers(0, 3), max_size=2))
        base = draw(st.integers(0, 1000))
        src = [base + i for i in range(size)]
    return src, draw(edited_list(src, item, max_edits=20))


@st.composite
def nested_list_pairs(draw):
    """(src, dst): lists nested in lists and dicts, edited at several levels."""
    inner = st.lists(st.one_of(tricky, st.integers(0, 3)), max_size=5)
    src = {"a": draw(st.lists(inner, max_size=6)), "b": draw(st.lists(records(st.integers(0, 4)), max_size=5))}
    dst = {
        "a": draw(
            edited_list([draw(edited_list(x, tricky)) if x and draw(st.booleans()) else x for x in src["a"]], inner)
        ),
        "b": draw(edited_list(src["b"], records(st.integers(0, 4)))),
    }
    if draw(st.booleans()):
        dst = {k: dst[k] for k in reversed(list(dst))}
    return src, dst


@st.composite
def reordered_lists(draw, max_size=120, distinct=True):
    """(src, dst): a list and the same items reordered (reversed, shuffled,
    or with a few moved), then with up to `max_edits` items inserted,
    removed or changed unless `distinct`. Distinct ints when `distinct`,
    otherwise few values or records repeated."""
    size = draw(st.integers(0, max_size))
    if distinct:
        src = draw(st.permutations(range(size * 3)))[:size]
    else:
        item = draw(st.sampled_from([st.integers(0, 3), records(st.integers(0, 4)), tricky]))
        src = [draw(item) for _ in range(size)]
    how = draw(st.sampled_from(["reversed", "shuffled", "moved"]))
    if how == "reversed":
        dst = src[::-1]
    elif how == "shuffled":
        dst = list(draw(st.permutations(src)))
    else:
        dst = list(src)
        for _ in range(draw(st.integers(1, 6))):
            if dst:
                moved = dst.pop(draw(st.integers(0, len(dst) - 1)))
                dst.insert(draw(st.integers(0, len(dst))), moved)
    if not distinct:
        dst = draw(edited_list(copy.deepcopy(dst), item, max_edits=4))
    return src, dst
