"""The diff options where a patch can go wrong without the plain diff going
wrong: invertible moves whose path passes list items that the move shifts,
NaN in invertible patches, the length bound of compact patches, and the
options with a pointer class of the caller's."""

import copy
import json

import jsonpatch
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from jsonpointer import JsonPointer

import brevander
import strategies as s
import strategies_moves as sm
from brevander import _version
from reference import strict

examples = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
NAN = float("nan")


def inward(ops):
    """The moves whose from is a proper prefix of their path."""
    return [op for op in ops if op["op"] == "move" and op["path"].startswith(op["from"] + "/")]


def applied(ops, doc):
    """`doc` with `ops` applied by jsonpatch and by brevander (each on copies)."""
    return [
        jsonpatch.apply_patch(copy.deepcopy(doc), copy.deepcopy(ops)),
        brevander.apply_patch(doc, copy.deepcopy(ops)),
    ]


def parts(pointer):
    return tuple(JsonPointer(pointer).parts)


def resolve(doc, where):
    for token in where:
        doc = doc[int(token)] if isinstance(doc, list) else doc[token]
    return doc


def check_invertible(src, dst, compact=False):
    before = strict((src, dst))
    patch = brevander.make_patch(src, dst, invertible=True, compact=compact)
    assert not inward(patch.patch), patch.patch
    for result in applied(patch.patch, src):
        assert strict(result, ordered=False) == strict(dst, ordered=False), patch.patch
    inverse = brevander.invert(patch)
    assert not inward(inverse.patch), inverse.patch
    for back in applied(inverse.patch, dst):
        assert strict(back, ordered=False) == strict(src, ordered=False), (patch.patch, inverse.patch)
    assert strict((src, dst)) == before


# ---------------------------------------------------------------------------
# invertible: a move's path is read once its from is taken out.


INVERTIBLE_MOVES = {
    "into a dict past an inserted item, beside an equal member": ([0, {}, {}], ["a", {"k": "a"}, {"k": 0}]),
    "into a list past a float that the move shifts": ([0, 0.0, [[]], 0], [-4, 0.0, [[0]], 0]),
    "into a nested list past an int that the move shifts": ([1, 0, [0, []]], [0, 0, [0, [1]]]),
    "onto a member of a shifted dict": ([5, {"k": 1}, {"k": 2}], [9, {"k": 1}, {"k": 5}]),
    "to the end of a shifted list": ([5, [1], [2]], [9, [1], [2, 5]]),
    "out of a list item to its list": ([0, 0, 0, [{}, {"k": 0}]], [0, 0, -4, [0, {}, {"k": 0}]]),
}


@pytest.mark.parametrize("compact", [False, True], ids=["plain", "compact"])
@pytest.mark.parametrize("src, dst", INVERTIBLE_MOVES.values(), ids=INVERTIBLE_MOVES.keys())
def test_invertible_moves_past_shifted_items(src, dst, compact):
    check_invertible(src, dst, compact)


@pytest.mark.parametrize(
    "src, move, expected",
    [
        # The member overwritten is the one of the item after the one the
        # path names before the move.
        ([5, {"k": 1}, {"k": 2}], {"op": "move", "from": "/0", "path": "/1/k"},
         [{"op": "test", "path": "/2/k", "value": 2}, {"op": "remove", "path": "/2/k"},
          {"op": "move", "from": "/0", "path": "/1/k"}]),
        # Before the moved item, nothing shifts.
        ([{"k": 1}, 5], {"op": "move", "from": "/1", "path": "/0/k"},
         [{"op": "test", "path": "/0/k", "value": 1}, {"op": "remove", "path": "/0/k"},
          {"op": "move", "from": "/1", "path": "/0/k"}]),
        # Nor among the members of a dict, whatever their names.
        ({"0": 5, "1": {"k": 1}}, {"op": "move", "from": "/0", "path": "/1/k"},
         [{"op": "test", "path": "/1/k", "value": 1}, {"op": "remove", "path": "/1/k"},
          {"op": "move", "from": "/0", "path": "/1/k"}]),
        ({"a": 5, "1": {"k": 1}}, {"op": "move", "from": "/a", "path": "/1/j"},
         [{"op": "move", "from": "/a", "path": "/1/j"}]),
        # Out of a list item to a position of its list: the inverse would
        # move the value into the item's descendant.
        ([[{"k": 0}]], {"op": "move", "from": "/0/0/k", "path": "/0/0"},
         [{"op": "test", "path": "/0/0/k", "value": 0}, {"op": "remove", "path": "/0/0/k"},
          {"op": "add", "path": "/0/0", "value": 0}]),
        # The end of a list that the move shifts: its index once the item is gone.
        ([5, [1], [2]], {"op": "move", "from": "/0", "path": "/1/-"}, [{"op": "move", "from": "/0", "path": "/1/1"}]),
    ],
)
def test_the_invertible_pass_reads_a_move_target_after_the_removal(src, move, expected):
    from brevander import _diff_options

    written = _diff_options.invertible_operations(src, [move])
    assert written == expected
    done = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(written))
    assert done == jsonpatch.apply_patch(copy.deepcopy(src), [move])
    back = jsonpatch.apply_patch(done, brevander.invert(written).patch)
    assert strict(back, ordered=False) == strict(src, ordered=False)


@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sm.items_moved_inside(), st.booleans())
def test_invertible_moves_into_later_items_of_a_list(pair, compact):
    check_invertible(*pair, compact=compact)


@examples
@given(sm.mixed_lists(), st.booleans())
def test_invertible_moves_between_small_lists(pair, compact):
    check_invertible(*pair, compact=compact)


# ---------------------------------------------------------------------------
# invertible: a NaN put into the document is tested by the inverse.


NAN_PUT = [({}, {"a": NAN}), ({"a": 1}, {"a": NAN}), ([], NAN), ({"a": [1]}, {"a": [1, {"b": NAN}]})]


@pytest.mark.skipif(_version.NAN_EQUALS_NAN, reason="a test of NaN matches NaN")
@pytest.mark.parametrize("compact", [False, True], ids=["plain", "compact"])
@pytest.mark.parametrize("src, dst", NAN_PUT)
def test_invertible_refuses_to_put_nan_where_no_test_matches_it(src, dst, compact):
    with pytest.raises(ValueError, match="NaN"):
        brevander.make_patch(src, dst, invertible=True, compact=compact)


@pytest.mark.skipif(not _version.NAN_EQUALS_NAN, reason="a test of NaN never matches")
@pytest.mark.parametrize("src, dst", NAN_PUT)
def test_invertible_patch_putting_nan_is_undone(src, dst):
    patch = brevander.make_patch(src, dst, invertible=True)
    assert strict(patch.patch[-1:]) == strict(brevander.make_patch(src, dst).patch[-1:])
    done = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(patch.patch))
    back = jsonpatch.apply_patch(done, brevander.invert(patch).patch)
    assert strict(back) == strict(src)


# ---------------------------------------------------------------------------
# compact: no container's operations are longer than one replace of it.


def text(ops):
    """The JSON text of operations, each with the ", " that follows it in a patch."""
    return sum(len(json.dumps(op)) + 2 for op in ops)


def by_dicts(doc, where=()):
    """The locations of the containers of `doc` that only dict members lead
    to (the root included): no list position above them can shift."""
    if isinstance(doc, (dict, list)):
        yield where
    if isinstance(doc, dict):
        for key, value in doc.items():
            yield from by_dicts(value, where + (key,))


def overlong(src, dst, ops):
    """The containers reached by dict members only, present in src and dst,
    whose operations (all strictly inside them, moves included) are longer
    as JSON text than one replace of them."""
    found = []
    for where in by_dicts(dst):
        try:
            before = resolve(src, where)
        except (KeyError, TypeError, ValueError, IndexError):
            continue
        if type(before) is not type(resolve(dst, where)):
            continue
        inside, crossing = [], False
        for op in ops:
            ends = [parts(op[name]) for name in ("from", "path") if name in op]
            below = [p[: len(where)] == where and len(p) > len(where) for p in ends]
            if any(p == where[: len(p)] for p in ends):
                crossing = True  # an operation at the container or above it
            elif any(below):
                crossing = crossing or not all(below)
                inside.append(op)
        path = "".join("/" + t.replace("~", "~0").replace("/", "~1") for t in where)
        value = resolve(dst, where)
        # jsonpatch refuses a replace whose last token is "-", even in a dict.
        whole = ([{"op": "remove", "path": path}, {"op": "add", "path": path, "value": value}]
                 if path.endswith("/-") else [{"op": "replace", "path": path, "value": value}])
        if not crossing and inside and text(inside) > text(whole):
            found.append((path, text(inside), text(whole)))
    return found


COMPACT_LENGTHS = {
    "a list in a dict in a list": ([{"k": [0, 1]}], [{"k": [2, 3]}]),
    "a long list in a dict in a list": ([{"k": list(range(50))}], [{"k": list(range(50, 100))}]),
    "a list under a dict member": ({"a": list(range(100))}, {"a": list(range(100, 200))}),
    "a list under a dict member beside a big one": (
        {"a": list(range(100)), "b": [{"x": "y" * 30}] * 50},
        {"a": list(range(100, 200)), "b": [{"x": "y" * 30}] * 50},
    ),
    "the root, its one member removed": ({"a long key of a removed member": 1}, {}),
    "a dict whose members all change": ({"d": {k: k for k in "abcdefgh"}}, {"d": {k: 0 for k in "abcdefgh"}}),
}


@pytest.mark.parametrize("src, dst", COMPACT_LENGTHS.values(), ids=COMPACT_LENGTHS.keys())
def test_compact_operations_are_never_longer_than_a_replace(src, dst):
    patch = brevander.make_patch(src, dst, compact=True).patch
    assert overlong(src, dst, patch) == []
    for result in applied(patch, src):
        assert strict(result) == strict(dst)


records = st.lists(
    st.fixed_dictionaries({"id": st.integers(0, 5), "tags": st.lists(st.integers(0, 9), max_size=6)},
                          optional={"name": st.sampled_from(["a", "bb", "a long name"])}),
    max_size=8,
)


@examples
@given(st.one_of(s.edited_pairs(), st.tuples(s.containers, s.containers),
                 st.tuples(records, records).map(lambda pair: ({"r": pair[0], "n": 1}, {"r": pair[1], "n": 2}))))
def test_compact_patches_are_sound_and_bounded(pair):
    src, dst = pair
    before = strict(pair)
    patch = brevander.make_patch(src, dst, compact=True).patch
    assert not inward(patch)
    for result in applied(patch, src):
        assert strict(result, ordered=False) == strict(dst, ordered=False), patch
    assert overlong(src, dst, patch) == []
    assert strict(pair) == before


# ---------------------------------------------------------------------------
# A pointer class of the caller's reads the paths; the operations are the same.


class P(JsonPointer):
    pass


def without(doc, ignored):
    """A copy of `doc` without the dict members at the `ignored` locations."""
    doc = copy.deepcopy(doc)
    for where in ignored:
        container = resolve(doc, where[:-1])
        container.pop(where[-1], None)
    return doc


POINTER_CLASS = {
    "moves of 1 and true": ([1, True], [True, 1], {}),
    "compact, 0.0 against -0.0": ({"a": [0.0]}, {"a": [-0.0]}, {"compact": True}),
    "invertible, a removal left at its old position": ([[1, 0, 2], {}], [[0], {"b": 1}], {"invertible": True}),
    "ignore, a key read as a position": ([{"a": 0, "b": 0, "1": {}}], [{}, 0, {}], {"ignore": ["/0/b"]}),
}


@pytest.mark.parametrize("src, dst, options", POINTER_CLASS.values(), ids=POINTER_CLASS.keys())
def test_pointer_class_gets_the_sound_patch(src, dst, options):
    made = brevander.make_patch(src, dst, pointer_cls=P, **options)
    assert made.pointer_cls is P
    assert strict(made.patch) == strict(brevander.make_patch(src, dst, **options).patch)
    ignored = [parts(p) for p in options.get("ignore", ())]
    results = [
        made.apply(copy.deepcopy(src)),
        jsonpatch.JsonPatch(copy.deepcopy(made.patch), pointer_cls=P).apply(copy.deepcopy(src)),
    ]
    for result in results:
        assert strict(without(result, ignored)) == strict(without(dst, ignored))
    if options.get("invertible"):
        back = brevander.invert(made).apply(copy.deepcopy(dst))
        assert strict(back) == strict(src)
