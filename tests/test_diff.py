"""The native diff (`_core.diff`): the operations turning one document into
another, with moves: sound patches on generated pairs, jsonpatch 1.33's own
patch wherever that one is right, long runs of moved list items, the index
that pairs moved values, and hostile keys and values."""

import copy
from collections import OrderedDict
from enum import IntEnum
from unittest import mock

import jsonpatch
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import brevander
from brevander import _version
from brevander._core import diff
from support.equality import strict_equal
from support.installed import agrees_with_installed, positional_only
from support.patches import check_sound, order_is_determined
from support.strategies import documents, edited_pairs, plain_scalars, reshaped_dict_pairs
from support.strategies_moves import mixed_lists, moved_lists, nested_moved_lists, single_moves


def op(name, path, value=None, **extra):
    """An operation dict with its keys in the order diff writes them."""
    result = {"op": name}
    if "from_" in extra:
        result["from"] = extra["from_"]
    result["path"] = path
    if name in ("add", "replace"):
        result["value"] = value
    return result


def move(from_, path):
    return op("move", path, from_=from_)


# ---------------------------------------------------------------------------
# Soundness and agreement, on generated pairs.


# The pairs drawn: edited documents and unrelated ones.
DRAWN = {"edited": edited_pairs(), "unrelated": st.tuples(documents(), documents())}


@pytest.mark.parametrize("pairs", DRAWN.values(), ids=DRAWN.keys())
@settings(max_examples=500, deadline=None)
@given(data=st.data())
def test_pairs_are_patched_soundly(pairs, data):
    check_sound(diff, *data.draw(pairs, label="pair"))


def _item_added_renumbering(self, path, key, item):
    """jsonpatch's `DiffBuilder._item_added`, re-expressing the positions of
    the operations that follow a removal from a list that it pairs with,
    whatever the key of the addition (jsonpatch does so only when that key is a
    list position too)."""
    index = self.take_index(item, jsonpatch._ST_REMOVE)
    if index is not None:
        op = index[2]
        if type(op.key) == int:  # noqa: E721 (jsonpatch's own test)
            for v in self.iter_from(index):
                op.key = v._on_undo_remove(op.path, op.key)
        self.remove(index)
        if op.location != jsonpatch._path_join(path, key):
            self.insert(
                jsonpatch.MoveOperation(
                    {"op": "move", "from": op.location, "path": jsonpatch._path_join(path, key)},
                    pointer_cls=self.pointer_cls,
                )
            )
    else:
        new_index = self.insert(
            jsonpatch.AddOperation(
                {"op": "add", "path": jsonpatch._path_join(path, key), "value": item}, pointer_cls=self.pointer_cls
            )
        )
        self.store_index(item, new_index, jsonpatch._ST_ADD)


def reference_patch(src, dst):
    """jsonpatch's patch when it is a sound one that RFC 6902 allows, else None.

    Where they differ from ours, jsonpatch's patches are wrong: it re-expresses
    list positions only for operations on the same list (not for those inside
    its items), and not at all when a removal from a list pairs with an
    addition under a dict key, so its patch can fail or give another document
    (or give the right one only because the values it moves repeat); and it
    moves an item into its own descendant, which RFC 6902 forbids."""
    try:
        patch = jsonpatch.make_patch(src, dst).patch
        result = jsonpatch.apply_patch(src, copy.deepcopy(patch))
        with mock.patch.object(jsonpatch.DiffBuilder, "_item_added", _item_added_renumbering):
            renumbered = jsonpatch.make_patch(src, dst).patch
    except Exception:  # its re-expression compares str and int positions
        return None
    if not strict_equal(result, dst, ordered=False) or renumbered != patch:
        return None
    if any(o["op"] == "move" and o["path"].startswith(o["from"] + "/") for o in patch):
        return None
    return patch


# The installed jsonpatch 1.35 or later is matched by make_patch, not by this
# diff; test_matched_diff compares the two.
compares_with_positional_jsonpatch = positional_only(
    "compares the positional diff with jsonpatch 1.33's own, which 1.35 replaced"
)


@compares_with_positional_jsonpatch
@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.filter_too_much])
@given(edited_pairs(plain_scalars))
def test_agrees_with_jsonpatch(pair):
    src, dst = pair
    assume(order_is_determined(src, dst))
    reference = reference_patch(src, dst)
    assume(reference is not None)
    assert diff(src, dst) == reference


def escaped(key):
    return "/" + key.replace("~", "~0").replace("/", "~1")


@settings(max_examples=400, deadline=None)
@given(reshaped_dict_pairs(), st.booleans())
def test_dict_keys_reshaped(pair, nested):
    """Removed keys in src order, added keys in dst order, then the changed
    common keys in src order (the member "-" by a remove and an add), at the
    root and below a key and a list."""
    src, dst = pair
    expected = [op("remove", escaped(k)) for k in src if k not in dst]
    expected += [op("add", escaped(k), dst[k]) for k in dst if k not in src]
    for k in src:
        if k in dst and src[k] != dst[k] and k == "-":
            expected += [op("remove", "/-"), op("add", "/-", dst[k])]
        elif k in dst and src[k] != dst[k]:
            expected += [op("replace", escaped(k), dst[k])]
    if nested:
        prefix = "/r/0"
        src, dst = {"r": [src, 0]}, {"r": [dst, 0]}
        expected = [dict(o, path=prefix + o["path"]) for o in expected]
    assert diff(src, dst) == expected


# The cases where jsonpatch 1.33's own patch is sound and ours deliberately
# differs: it compares list items with ==, and its unhashable index with == as
# well.
DELIBERATE_DIFFERENCES = [
    ([1], [True], [op("replace", "/0", True)]),
    ([0.0], [-0.0], [op("replace", "/0", -0.0)]),
    ([{"a": 1}], [{"a": 1.0}], [op("replace", "/0/a", 1.0)]),
    ({"a": [1]}, {"b": [True]}, [op("remove", "/a"), op("add", "/b", [True])]),
]


@pytest.mark.parametrize("src, dst, ours", DELIBERATE_DIFFERENCES)
def test_values_equal_for_python_but_different_json_differ(src, dst, ours):
    assert diff(src, dst) == ours
    check_sound(diff, src, dst)


@compares_with_positional_jsonpatch
@pytest.mark.parametrize("src, dst, ours", DELIBERATE_DIFFERENCES)
def test_deliberate_differences_from_jsonpatch(src, dst, ours):
    theirs = jsonpatch.make_patch(src, dst).patch
    assert theirs != ours
    assert not strict_equal(jsonpatch.apply_patch(src, theirs), dst, ordered=False)


# A removal from a list paired with an addition under a dict key: jsonpatch
# 1.33 leaves the positions of the later operations in that list as they were,
# so its patch is right only where the values it skips over repeat.
MOVES_TO_A_DICT_MEMBER = [
    ([[1, 0, 0], {}], [[0], {"b": 1}], True),
    ([[1, 0, 2], {}], [[0], {"b": 1}], False),
]


@pytest.mark.parametrize("src, dst", [case[:2] for case in MOVES_TO_A_DICT_MEMBER])
def test_positions_after_a_move_to_a_dict_member(src, dst):
    ours = check_sound(diff, src, dst)
    assert ours == [op("remove", "/0/2"), move("/0/0", "/1/b")]


@compares_with_positional_jsonpatch
@pytest.mark.parametrize("src, dst, theirs_right", MOVES_TO_A_DICT_MEMBER)
def test_jsonpatch_leaves_positions_after_a_move_to_a_dict_member(src, dst, theirs_right):
    theirs = jsonpatch.make_patch(src, dst).patch
    assert theirs == [op("remove", "/0/1"), move("/0/0", "/1/b")]
    assert strict_equal(jsonpatch.apply_patch(src, theirs), dst, ordered=False) == theirs_right
    assert reference_patch(src, dst) is None


# A changed member named "-": jsonpatch 1.33's replace takes "-" for the end of
# a list even in a dict and refuses it, so its own patch cannot be applied, and
# ours changes such a member by a remove and an add. From 1.35 jsonpatch
# replaces such a member, and make_patch gives its patch.
@pytest.mark.parametrize(
    "src, dst, ours, theirs_fails",
    [
        ({"-": 0}, {"-": 1}, [op("remove", "/-"), op("add", "/-", 1)], True),
        ({"a": {"-": [1]}}, {"a": {"-": {}}}, [op("remove", "/a/-"), op("add", "/a/-", {})], True),
        ([{"-": 1}], [{"-": 2}], [op("remove", "/0/-"), op("add", "/0/-", 2)], True),
        ({"-": 0, "b": 1}, {"-": 1, "c": 1}, [move("/b", "/c"), op("remove", "/-"), op("add", "/-", 1)], True),
        # Below the member, and members whose names only hold a "-".
        ({"-": {"x": 1}}, {"-": {"x": 2}}, [op("replace", "/-/x", 2)], False),
        ({"--": 0}, {"--": 1}, [op("replace", "/--", 1)], False),
        ({"a-": 0}, {"a-": 1}, [op("replace", "/a-", 1)], False),
    ],
)
def test_member_named_dash_is_changed_by_remove_and_add(src, dst, ours, theirs_fails):
    assert diff(src, dst) == ours
    assert strict_equal(jsonpatch.apply_patch(src, copy.deepcopy(ours)), dst, ordered=False)
    theirs = jsonpatch.make_patch(src, dst).patch
    if not theirs_fails:
        assert theirs == ours
    elif _version.MATCHED_RUNS:
        assert [o["op"] for o in theirs if o["path"].endswith("/-")] == ["replace"]
        assert strict_equal(jsonpatch.apply_patch(src, copy.deepcopy(theirs)), dst, ordered=False)
    else:
        with pytest.raises(jsonpatch.InvalidJsonPatch):
            jsonpatch.apply_patch(src, theirs)
    if _version.MATCHED_RUNS:
        assert brevander.make_patch(src, dst).patch == theirs


# ---------------------------------------------------------------------------
# Tables of cases.


@pytest.mark.parametrize(
    "src, dst, expected",
    [
        (1, 1, []),
        (1, 2, [op("replace", "", 2)]),
        (1, True, [op("replace", "", True)]),
        (1, 1.0, [op("replace", "", 1.0)]),
        (0, False, [op("replace", "", False)]),
        (None, False, [op("replace", "", False)]),
        ("1", 1, [op("replace", "", 1)]),
        (0.0, -0.0, [op("replace", "", -0.0)]),
        (float("nan"), -float("nan"), []),
        (float("inf"), float("inf"), []),
        (10**30, int("1" + "0" * 30), []),  # two int objects
        ({}, [], [op("replace", "", [])]),
        ({"a": 1}, 1, [op("replace", "", 1)]),
        (1, [1], [op("replace", "", [1])]),
        ({"a": 1}, {"a": 2}, [op("replace", "/a", 2)]),
        ({"a": 1}, {"a": True}, [op("replace", "/a", True)]),
        ({"a": {"b": 1}}, {"a": [1]}, [op("replace", "/a", [1])]),
        ({"a": 1, "b": 2}, {"b": 2, "a": 1}, []),
        ({"a": 1}, {"a": 1, "b": 2}, [op("add", "/b", 2)]),
        ({"a": 1, "b": 2}, {"a": 1}, [op("remove", "/b")]),
        ([1, 2, 3], [1], [op("remove", "/1"), op("remove", "/1")]),
        ([1], [1, 2, 3], [op("add", "/1", 2), op("add", "/2", 3)]),
        ([1, 2], [1, 3], [op("replace", "/1", 3)]),
        ({"a": [1, 2]}, {"a": [2]}, [op("remove", "/a/0")]),
        ({2: 1, None: 1, 1.5: 1, True: 1}, [], [op("replace", "", [])]),
        (
            {"m~n": 1, "a/b": 1, "": 1},
            {"m~n": 2, "a/b": 2, "": 2},
            [op("replace", "/m~0n", 2), op("replace", "/a~1b", 2), op("replace", "/", 2)],
        ),
    ],
)
def test_cases(src, dst, expected):
    assert diff(src, dst) == expected
    check_sound(diff, src, dst)


@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ({1: "x"}, {1: "y"}, [op("replace", "/1", "y")]),
        ({True: "x"}, {True: "y"}, [op("replace", "/True", "y")]),
        ({None: "x"}, {None: "y"}, [op("replace", "/None", "y")]),
        ({1.5: "x"}, {1.5: "y"}, [op("replace", "/1.5", "y")]),
        ({(1, "a"): "x"}, {(1, "a"): "y"}, [op("replace", "/(1, 'a')", "y")]),
        ({1: "x"}, {}, [op("remove", "/1")]),
        ({}, {2: "x"}, [op("add", "/2", "x")]),
        ({"1": [0]}, {1: [0]}, []),  # one text: the add and the remove cancel
    ],
)
def test_key_text_of_keys_that_are_not_str(src, dst, expected):
    assert diff(src, dst) == expected


def test_operation_dicts_have_their_keys_in_order():
    result = diff({"x": [1, 2], "a": 1, "m": 1}, {"x": [2], "a": 2, "n": 1, "t": 3})
    assert [list(o) for o in result] == [
        ["op", "from", "path"],
        ["op", "path", "value"],
        ["op", "path"],
        ["op", "path", "value"],
    ]
    assert [o["op"] for o in result] == ["move", "add", "remove", "replace"]


def test_values_are_the_objects_of_dst():
    inner, listed = {"k": [1]}, [5]
    dst = {"a": inner, "b": [1, listed]}
    result = diff({"b": [1, 2]}, dst)
    assert result == [op("add", "/a", {"k": [1]}), op("replace", "/b/1", [5])]
    assert result[0]["value"] is inner and result[1]["value"] is listed


def nested_lists(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize(
    "src, dst",
    [
        ({"a": (1, 2)}, {"a": [1, 2]}),
        ({"a": [1, 2]}, {"a": (1, 2)}),
        ({"a": (1, 2)}, {"a": (1, 2)}),
        ([{1, 2}], [1]),
        ({"a": 1}, {"a": {1, 2}}),
        ({"a": OrderedDict()}, {"a": {}}),
        (OrderedDict(a=1), OrderedDict(a=1)),
        ({"a": IntEnum("E", "X").X}, {"a": 1}),
        (1, type("S", (str,), {})("x")),
        ({"a": {"b": {1, 2}}}, {"a": 1}),
        ({"a": {(1, 2): 0}}, {"a": 1}),
        ({"a": 1}, {"a": {"b": object()}}),
        ({"a": nested_lists(1001, 1)}, {"a": 1}),
        (nested_lists(1002, 1), nested_lists(1002, 2)),
        (nested_lists(1002, 1), nested_lists(1002, 1)),
        ({"\ud800": 1}, {"\ud800": 2}),
        ({"\ud800": [1]}, {"\ud800": [2]}),
        ({"a": 1}, {"a": 1, "\ud800": 2}),
    ],
    ids=[
        "tuple-src",
        "tuple-dst",
        "tuple-equal",
        "set-in-list",
        "set-dst",
        "ordered-dict-leaf",
        "ordered-dict-root",
        "int-enum",
        "str-subclass",
        "set-inside-container",
        "tuple-key-inside-container",
        "object-inside-dst",
        "too-deep-in-leaf",
        "too-deep-pair",
        "too-deep-equal",
        "surrogate-key",
        "surrogate-key-above",
        "surrogate-key-added",
    ],
)
def test_answers_none(src, dst):
    assert diff(src, dst) is None


@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ({"a": 1}, {"a": 1, "b": {1, 2}}, [op("add", "/b", {1, 2})]),
        ({"a": 1, "b": (1, 2)}, {"a": 1}, [op("remove", "/b")]),
        ([1], [1, object], [op("add", "/1", object)]),
        ({"\ud800": 1}, {"\ud800": 1}, []),
    ],
)
def test_values_added_or_removed_are_not_inspected(src, dst, expected):
    assert diff(src, dst) == expected


def test_depth_limit_of_container_pairs():
    # The innermost list pair lies 1000 levels below the root: it is walked.
    src, dst = nested_lists(1001, 1), nested_lists(1001, 2)
    result = diff(src, dst)
    assert result == [op("replace", "/0" * 1000 + "/0", 2)]
    # 1001 levels below the root: the reference implementation decides.
    assert diff([src], [dst]) is None
    # A container in a leaf pair may hold a scalar at depth 1000, not deeper.
    assert diff({"a": nested_lists(1000, 1)}, {"a": 1}) == [op("replace", "/a", 1)]


# Moves and the re-expression of later list positions.
@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ({"a": [1]}, {"b": [1]}, [move("/a", "/b")]),
        ({"a": {"x": 1}}, {"b": {"x": 1}}, [move("/a", "/b")]),
        ({"a": 5, "k": [0]}, {"b": 5, "k": [0]}, [move("/a", "/b")]),
        ({"a": 1}, {"b": True}, [op("remove", "/a"), op("add", "/b", True)]),
        # The latest pending operation pairs first.
        ({"a": 1, "b": 1}, {"c": 1, "d": 1}, [move("/b", "/c"), move("/a", "/d")]),
        ([1, 2, 3], [2, 3, 1], [move("/0", "/2")]),
        ([3, 2], [0, 3], [op("add", "/0", 0), op("remove", "/2")]),
        ([0, 3, 1], [1], [op("remove", "/0"), op("remove", "/0")]),
        # The pending add of 8 is re-expressed when the remove of 7 is undone.
        ([7, 5], [5, 8, 7], [op("add", "/2", 8), move("/0", "/2")]),
        # A move into the item's own descendant is given up.
        ([3, []], [1, [3]], [op("replace", "/0", 1), op("add", "/1/0", 3)]),
        # ... and the remove it consumed no longer pairs.
        ([3, []], [1, [3], 3], [op("replace", "/0", 1), op("add", "/1/0", 3), op("add", "/2", 3)]),
        # Lists pair like scalars; the re-expressed move comes first.
        ([[1], [1], 0], [0, [1], [1]], [move("/2", "/0"), move("/1", "/2")]),
        # Equal lists pair newest first.
        ({"a": [1], "b": [1]}, {"c": [1]}, [op("remove", "/a"), move("/b", "/c")]),
    ],
)
def test_moves(src, dst, expected):
    assert diff(src, dst) == expected
    check_sound(diff, src, dst)


# Values that the interpreter calls equal but that are different JSON never
# pair: unhashable values are compared as JSON at every level, and a float's
# sign is part of its index key.
@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ({"a": [1]}, {"b": [True]}, [op("remove", "/a"), op("add", "/b", [True])]),
        ({"x": {"a": 1}}, {"y": {"a": 1.0}}, [op("remove", "/x"), op("add", "/y", {"a": 1.0})]),
        ([0, [1]], [[True]], [op("replace", "/0", [True]), op("remove", "/1")]),
        ({"a": [[0]]}, {"b": [[False]]}, [op("remove", "/a"), op("add", "/b", [[False]])]),
        ({"a": {1: 0}}, {"b": {True: 0}}, [op("remove", "/a"), op("add", "/b", {True: 0})]),
        ({"a": {"k": 0.0}}, {"b": {"k": -0.0}}, [op("remove", "/a"), op("add", "/b", {"k": -0.0})]),
        ([0.0], [-0.0], [op("replace", "/0", -0.0)]),
        ({"a": 0.0}, {"b": -0.0}, [op("remove", "/a"), op("add", "/b", -0.0)]),
        ({"a": -0.0}, {"b": -0.0}, [move("/a", "/b")]),
        # An older entry that is the same JSON is still found.
        ({"a": [1], "b": [True]}, {"c": [1]}, [op("remove", "/b"), move("/a", "/c")]),
        ({"a": {1: 0}}, {"b": {1: 0}}, [move("/a", "/b")]),
        ({"a": [float("nan")]}, {"b": [float("nan")]}, [op("remove", "/a"), op("add", "/b", [float("nan")])]),
    ],
)
def test_equal_for_python_but_different_json_never_pair(src, dst, expected):
    result = diff(src, dst)
    assert len(result) == len(expected)
    assert all(strict_equal(r, e, ordered=False) for r, e in zip(result, expected))


class Odd:
    """A value of kind Other with an equality of its own."""

    def __init__(self, n, fail=False):
        self.n, self.fail = n, fail

    def __eq__(self, other):
        if self.fail:
            raise Boom("from a value")
        return isinstance(other, Odd) and other.n == self.n

    __hash__ = None


@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ({"a": [(1,)]}, {"b": [(1,)]}, [move("/a", "/b")]),
        ({"a": [Odd(1)]}, {"b": [Odd(1)]}, [move("/a", "/b")]),
        ({"a": [Odd(1)]}, {"b": [Odd(2)]}, "remove-add"),
        ({"a": [(1,)]}, {"b": [(True,)]}, [move("/a", "/b")]),  # the interpreter decides
        ({"a": {1: [0]}}, {"b": {1: [0]}}, [move("/a", "/b")]),
    ],
)
def test_values_that_are_not_json_pair_by_the_interpreter(src, dst, expected):
    result = diff(src, dst)
    if expected == "remove-add":
        assert [o["op"] for o in result] == ["remove", "add"]
    else:
        assert result == expected


def test_exceptions_of_values_compared_for_a_move_pass_through():
    with pytest.raises(Boom, match="from a value"):
        diff({"a": [Odd(1, fail=True)]}, {"b": [Odd(1)]})


def test_the_same_nan_object_pairs():
    nan = float("nan")
    assert diff({"a": [nan]}, {"b": [nan]}) == [move("/a", "/b")]


# Dict pairs of one size are walked as aligned while their keys are checked;
# keys found out of order later send the pair to the general walk, whose
# order of operations (removals, additions, then common keys) must come out,
# also when something below an earlier key already differed.
KEYS_OUT_OF_ORDER = [
    ({"a": [1], "b": 1, "c": 2}, {"a": [], "c": 2, "d": 1}, [move("/b", "/d"), op("remove", "/a/0")]),
    (
        {"p": {"a": [1], "b": 1, "c": 2}, "q": 1, "r": 2},
        {"p": {"a": [], "c": 2, "d": 1}, "r": 2, "s": 1},
        [move("/q", "/s"), move("/p/b", "/p/d"), op("remove", "/p/a/0")],
    ),
    (
        {"p": {"a": [1], "b": 2}, "q": 1},
        {"p": {"a": [2], "b": 2}, "r": 1},
        [move("/q", "/r"), op("replace", "/p/a/0", 2)],
    ),
    ({"a": {"x": (1,)}, "b": 1}, {"a": {"x": (1,)}, "c": 1}, None),
    ({"a": [1, {"k": 0}], "b": 1}, {"a": [1, {"k": 0, "j": 1}], "c": 1}, [move("/b", "/c"), op("add", "/a/1/j", 1)]),
    # Equal entries before the misaligned key, then a difference found
    # before the misalignment is.
    ({"a": {"x": [1]}, "b": 1, "c": 2}, {"a": {"x": [1]}, "b": 1, "d": 2}, [move("/c", "/d")]),
    (
        {"a": {"x": 1}, "b": [1, 2], "c": 3},
        {"a": {"x": 1}, "b": [1, 5], "d": 3},
        [move("/c", "/d"), op("replace", "/b/1", 5)],
    ),
    (
        {"a": [7], "b": {"y": [7, 8]}, "c": [7]},
        {"a": [7], "b": {"y": [8, 7]}, "d": [7]},
        [move("/c", "/d"), move("/b/y/0", "/b/y/1")],
    ),
]


@pytest.mark.parametrize("src, dst, expected", KEYS_OUT_OF_ORDER)
def test_keys_out_of_order_after_a_difference(src, dst, expected):
    assert diff(src, dst) == expected
    if expected is not None:
        check_sound(diff, src, dst)


@compares_with_positional_jsonpatch
@pytest.mark.parametrize("src, dst, expected", [c for c in KEYS_OUT_OF_ORDER if c[2] is not None])
def test_jsonpatch_orders_keys_out_of_order_alike(src, dst, expected):
    assert jsonpatch.make_patch(src, dst).patch == expected


def test_remove_then_add_at_one_path_is_joined():
    # The changed list item, a remove and an add at /1, is one replace; an add
    # followed by a remove at the same path stays two operations.
    assert diff(["a", "b"], ["a", "c"]) == [op("replace", "/1", "c")]
    assert diff({"k": 1, "j": [2]}, {"j": [3]}) == [
        op("remove", "/k"),
        op("replace", "/j/0", 3),
    ]


# ---------------------------------------------------------------------------
# Failures.


class Boom(Exception):
    pass


class Key:
    """A dict key whose hashing, equality and text can be made to raise or to
    run a callback."""

    def __init__(self, name, hash_value=0):
        self.name, self.hash_value = name, hash_value
        self.on_hash = self.on_eq = self.on_str = None

    def __hash__(self):
        if self.on_hash:
            self.on_hash()
        return self.hash_value

    def __eq__(self, other):
        if self.on_eq:
            self.on_eq()
        return self is other

    def __str__(self):
        if self.on_str:
            self.on_str()
        return self.name


def raise_boom():
    raise Boom("from a key")


@pytest.mark.parametrize("hook", ["on_hash", "on_eq", "on_str"])
def test_exceptions_of_keys_pass_through(hook):
    key, other = Key("k"), Key("j")  # one hash: looking one up compares with the other
    src, dst = {key: 1, "a": 1}, {other: 1}
    setattr(key, hook, raise_boom)
    setattr(other, hook, raise_boom)
    with pytest.raises(Boom, match="from a key"):
        diff(src, dst)


def test_keys_out_of_order_decide_before_an_undecided_leaf():
    # The general walk removes the key first, and its text raises, although
    # an earlier key of the aligned position holds a pair that is undecided.
    key = Key("k")
    key.on_str = raise_boom
    with pytest.raises(Boom):
        diff({"a": {"x": (1,)}, key: 1}, {"a": {"x": (1,)}, "c": 1})


def test_key_text_is_made_before_the_values_are_compared():
    key = Key("k")
    key.on_str = raise_boom
    with pytest.raises(Boom):
        diff({key: (1,)}, {key: (1,)})


class SurrogateText(str):
    """The text of a key: a str subclass without UTF-8 text, whose __eq__, if
    it ran, would empty the dicts of its case."""

    def __eq__(self, other):
        self.case["ran"] = True
        for container in self.case["containers"]:
            container.clear()
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def test_path_keys_without_text_are_compared_without_their_eq():
    # The removal of src's key (at the path of its text) pairs with the
    # addition of the same value below the key "\udc00": comparing the two
    # paths compares that text with "\udc00", in the middle of the walk of
    # the str-keyed pair below, whose entries the walk reads borrowed.
    case = {"ran": False}
    text = SurrogateText("\udc01")
    text.case = case

    class TextKey:
        def __str__(self):
            return text

    value = 12_345_678
    below_src = {}
    below_dst = {"".join("ab"): value, "".join("cd"): "".join("x" * 40), "".join("ef"): ["".join("y" * 40)]}
    case["containers"] = [below_src, below_dst]
    assert diff({TextKey(): value, "\udc00": below_src}, {"\udc00": below_dst}) is None
    assert not case["ran"]


def internal_error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    error = info.value
    assert not isinstance(error, Exception)
    assert type(error).__module__ == "brevander._core"
    return error


@pytest.mark.parametrize("walk", ["aligned", "general"])
def test_dict_changed_size_during_walk(walk):
    key = Key("k")
    src = {key: 1, "a": 1}
    dst = {key: 2, "a": 1} if walk == "aligned" else {key: 2, "b": 1}
    key.on_str = lambda: src.__setitem__("new", 1)
    error = internal_error_of(lambda: diff(src, dst))
    assert error.args == ("dictionary changed size during iteration",)


def grows(d):
    return lambda: d.setdefault("new", 1)


def str_keyed_case(step):
    """Dicts whose keys are all str, taking the general walk, and a value
    whose hashing (when its removal or addition is indexed) grows a dict at
    `step`: a removal, an addition, or a removal below a common key."""
    value = Key("v")
    if step == "removal":
        src, dst = {"a": value, "b": 1}, {"c": 1, "b": 1}
        value.on_hash = grows(src)
    elif step == "addition":
        src, dst = {"a": 1, "b": 1}, {"c": value, "b": 1}
        value.on_hash = grows(dst)
    else:
        src, dst = {"a": {"x": value}, "b": 1}, {"a": {}, "c": 1}
        value.on_hash = grows(src)
    return src, dst


@pytest.mark.parametrize("step", ["removal", "addition", "common key"])
def test_str_keyed_dict_changed_size_during_walk(step):
    src, dst = str_keyed_case(step)
    error = internal_error_of(lambda: diff(src, dst))
    assert error.args == ("dictionary changed size during iteration",)


def replaced_value_case(step):
    """Str-keyed dicts taking the general walk, and a value whose hashing, at
    `step`, puts a new list in place of the one dst holds under "b"."""
    value = Key("v")
    if step == "removal":
        src, dst = {"a": value, "b": [1, 2]}, {"c": 1, "b": [1, 3]}
        expected = [op("remove", "/a"), move("/b/0", "/c"), op("add", "/b/0", 5)]
    elif step == "addition":
        src, dst = {"a": 1, "b": [1, 2]}, {"c": value, "b": [1, 3]}
        expected = [op("remove", "/a"), op("add", "/c", value), op("replace", "/b/0", 5)]
    else:
        src, dst = {"a": {"x": value}, "b": [1, 2], "c": 1}, {"a": {}, "b": [1, 3]}
        expected = [op("remove", "/c"), op("remove", "/a/x"), op("replace", "/b/0", 5)]

    def replace():
        dst["b"] = [5, 6]

    value.on_hash = replace
    return src, dst, expected + [op("replace", "/b/1", 6)]


@pytest.mark.parametrize("step", ["removal", "addition", "common key"])
def test_str_keyed_dict_value_replaced_during_walk(step):
    # Once Python code has run, the later keys are compared with what dst
    # holds then; the list it held before is gone.
    src, dst, expected = replaced_value_case(step)
    assert diff(src, dst) == expected


def test_dict_keys_changed_during_walk():
    key = Key("k")
    src = {"a": 1, key: 1}
    dst = {"a": 1, key: 2}

    def swap():
        if "a" in src:
            del src["a"]
            src["z"] = 1

    key.on_str = swap
    error = internal_error_of(lambda: diff(src, dst))
    assert error.args == ("dictionary keys changed during iteration",)


def test_list_shortened_during_walk():
    key = Key("k")
    src = [{key: 1}, 2, 3]
    key.on_str = lambda: src.clear()
    with pytest.raises(IndexError):
        diff(src, [{key: 2}, 2, 3])


def test_pairing_survives_an_eq_that_shortens_a_list():
    # Pairing a removed list with an added one compares them item by item; an
    # item's __eq__ that shortens the other list must not make the comparison
    # read past the new end.
    class Shortening:
        def __init__(self, victim=None):
            self.victim = victim

        def __eq__(self, other):
            if self.victim:
                del self.victim[1:]
            return True

        __hash__ = None

    added = [Shortening(), 1, 2]
    removed = [Shortening(added), 1, 2]
    src, dst = {"a": removed}, {"b": added}
    result = diff(src, dst)
    assert result == [{"op": "remove", "path": "/a"}, {"op": "add", "path": "/b", "value": added}]
    assert added[1:] == []


def leak_cases():
    key, raising = Key("k"), Key("r")
    raising.on_str = raise_boom
    shared = [1, {"a": [2]}]
    yield {"a": [1, 2, 3], "b": {"c": shared}}, {"a": [3, 1], "d": shared, "b": {}}
    yield {"a": [[1], [2], {"x": 1}]}, {"a": [{"x": 1}, [2], [1]], "n": None}
    yield {key: [1]}, {key: [2]}
    yield {"a": (1,)}, {"a": [1]}  # None
    yield {"\ud800": 1}, {"\ud800": 2}  # None
    yield {raising: 1}, {raising: 2}  # raises


def test_no_leaks(leak_check):
    cases = list(leak_cases())

    def one_round():
        for src, dst in cases:
            try:
                diff(src, dst)
            except Boom:
                pass

    leak_check(one_round, 1000, inputs=cases)


# ---------------------------------------------------------------------------
# Lists whose items have moved: long runs of shifted items.


def agrees(src, dst, patch):
    """The diff's `patch` is jsonpatch 1.33's wherever that one is right; from
    jsonpatch 1.35, whose diff aligns lists otherwise, make_patch is the
    installed jsonpatch's patch instead."""
    if _version.MATCHED_RUNS:
        agrees_with_installed(src, dst)
        return
    reference = reference_patch(src, dst)
    assume(reference is not None)
    assert patch == reference


def check_agrees(src, dst):
    agrees(src, dst, check_sound(diff, src, dst))


@settings(max_examples=500, deadline=None)
@given(st.one_of(moved_lists(), nested_moved_lists()))
def test_moved_items_agree_with_jsonpatch(pair):
    check_agrees(*pair)


@settings(max_examples=1000, deadline=None)
@given(single_moves())
def test_single_moved_items_agree_with_jsonpatch(pair):
    # A lone move, insertion or deletion of a str or int is dealt with
    # without pairing the reports of the positions it shifts; the patch must
    # be the one the pairing gives.
    check_agrees(*pair)


class Text(str):
    """A str subclass: what str() of the key below returns."""


class TextKey:
    """A dict key that is not a str; its text is a str subclass."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return Text(self.text)


@pytest.mark.parametrize("wrap", [lambda k, v: {k: v}, lambda k, v: [0, {k: v}]])
@settings(max_examples=100, deadline=None)
@given(pair=moved_lists())
def test_keys_of_any_type_give_the_patch_of_their_text(wrap, pair):
    # Operations under such a key are cancelled like any other, but their
    # paths hold the text object, which is released only with the diff.
    src, dst = pair
    key = TextKey("items")
    expected = diff(wrap("items", src), wrap("items", dst))
    assert diff(wrap(key, src), wrap(key, dst)) == expected


def into_descendant(operation):
    """Whether an operation moves a value into its own descendant."""
    return operation["op"] == "move" and operation["path"].startswith(operation["from"] + "/")


# A pairing whose move first reads as one into the item's own descendant is
# made all the same; the pairings after it re-express the move, and only the
# form it ends in is judged. These lists hold no dict, so jsonpatch's patch
# does not depend on the hash seed.
@pytest.mark.parametrize(
    "src, dst, expected",
    [
        # The move first reads /2 -> /2/0, then the pairing of 0 re-expresses it.
        (
            [1, "a", [], 0],
            [0, [], [1], "a"],
            [op("add", "/0", []), move("/1", "/2/0"), move("/3", "/0"), move("/2", "/3")],
        ),
        (
            {"x": [1, "a", [], 0]},
            {"x": [0, [], [1], "a"]},
            [op("add", "/x/0", []), move("/x/1", "/x/2/0"), move("/x/3", "/x/0"), move("/x/2", "/x/3")],
        ),
        (
            [0, "a", [], [0, 1]],
            [1, [[]], [0], [], "a"],
            [op("add", "/0", [[]]), move("/1", "/2/0"), op("remove", "/3/0"), move("/3/0", "/0"), move("/2", "/4")],
        ),
        (
            ["a", 0, "a", [], [[]]],
            [[0], [[]], 1, [0, 1], "a"],
            [
                op("replace", "/0", [0]),
                op("add", "/1", 1),
                move("/2", "/3/0"),
                op("add", "/3/1", 1),
                move("/4", "/1"),
                move("/3", "/4"),
            ],
        ),
        (
            [0, 1, [[]], [0, 1], [0]],
            [[0, 1], [], [0], 1, "a"],
            [move("/2/0", "/0"), move("/1", "/2/0"), move("/3", "/0"), move("/2", "/3"), op("replace", "/4", "a")],
        ),
    ],
)
def test_move_is_judged_as_finally_written(src, dst, expected):
    assert check_sound(diff, src, dst) == expected
    if _version.MATCHED_RUNS:
        agrees_with_installed(src, dst)
    else:
        assert jsonpatch.make_patch(src, dst).patch == expected


# Where jsonpatch 1.33's patch ends in a move into the item's own descendant.
# Either the move keeps that form here too, and the pairing is declined where
# it is met (the item is removed and added); or it leaves that form only
# because the list positions inside the moved item's new neighbours are
# re-expressed as well, which jsonpatch does not do.
@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ([3, []], [1, [3]], [op("replace", "/0", 1), op("add", "/1/0", 3)]),
        (
            [True, [[2]]],
            [2, [[True]], 1],
            [op("remove", "/0"), move("/0/0/0", "/0"), op("add", "/1/0/0", True), op("add", "/2", 1)],
        ),
        (
            [0, [], True],
            [1, [0], [], "b", 0],
            [
                op("replace", "/0", 1),
                op("add", "/1/0", 0),
                op("replace", "/2", []),
                op("add", "/3", "b"),
                op("add", "/4", 0),
            ],
        ),
        (
            [[], [1], [1]],
            [0, 1, [[]], [1]],
            [op("add", "/0", 0), move("/3/0", "/1"), move("/2", "/3/0"), move("/2", "/3")],
        ),
    ],
)
def test_no_move_into_its_own_descendant_is_written(src, dst, expected):
    assert check_sound(diff, src, dst) == expected
    if _version.MATCHED_RUNS:
        assert not any(into_descendant(o) for o in agrees_with_installed(src, dst))
    else:
        assert any(into_descendant(o) for o in jsonpatch.make_patch(src, dst).patch)


@settings(max_examples=1500, deadline=None)
@given(mixed_lists())
def test_moves_into_lists_agree_with_jsonpatch(pair):
    patch = check_sound(diff, *pair)
    assert not any(into_descendant(o) for o in patch)
    agrees(*pair, patch)


# ---------------------------------------------------------------------------
# The index of pending values finds a removed dict or list by its top level,
# and compares candidates that share it first by a comparison that stops at
# their first difference: values that agree at their top level and part deep
# inside (or in the middle of a long list) must still be told apart, and
# values equal throughout must still pair, wherever they are in the document.

LONG = [[i, {"k": i}] for i in range(40)]


def changed_in_the_middle(value):
    out = copy.deepcopy(value)
    out[20][1]["k"] = -1
    return out


# (moved value as removed, as added): the top levels agree in each.
CASES = {
    "long list, equal": (LONG, copy.deepcopy(LONG)),
    "long list, changed in the middle": (LONG, changed_in_the_middle(LONG)),
    "dict, changed deep": ({"a": {"b": {"c": [1, 2]}}, "d": 1}, {"a": {"b": {"c": [1, 3]}}, "d": 1}),
    "dict, a key renamed deep": ({"a": {"b": {"c": 1}}}, {"a": {"b": {"c_renamed": 1}}}),
    "True for 1 deep": ({"a": [[1]]}, {"a": [[True]]}),
    "-0.0 for 0.0 deep": ([{"x": [0.0]}], [{"x": [-0.0]}]),
}
# Values that are not JSON: walked in place, they leave the diff to
# jsonpatch, so they are moved under dict keys only.
NOT_JSON = {
    "equal values not JSON deep": ({"a": [[Odd(1)]]}, {"a": [[Odd(1)]]}),
    "unequal values not JSON deep": ({"a": [[Odd(1)]]}, {"a": [[Odd(2)]]}),
    "tuples deep": ([{"t": [(1, 2)]}], [{"t": [(1, 2)]}]),
}
PLACES = ["under dict keys", "in lists", "among decoys"]


@pytest.mark.parametrize(
    "case, placed", [(c, p) for c in CASES for p in PLACES] + [(c, "under dict keys") for c in NOT_JSON]
)
def test_moved_values_pair_exactly_when_equal(case, placed):
    removed, added = CASES.get(case) or NOT_JSON[case]
    if placed == "under dict keys":
        src, dst = {"old": removed, "same": 1}, {"new": added, "same": 1}
    elif placed == "in lists":
        src, dst = [removed, "x", "y"], ["x", "y", added]
    else:
        # Values sharing the top level of the moved one stay in place around it.
        decoys = [
            changed_in_the_middle(LONG) if isinstance(removed, list) and len(removed) == 40 else copy.deepcopy(removed)
            for _ in range(3)
        ]
        src = {"decoys": decoys, "old": removed}
        dst = {"decoys": copy.deepcopy(decoys), "new": added}
    patch = diff(src, dst)
    moves = [op for op in patch if op["op"] == "move"]
    # They pair when they are the same JSON, the interpreter's equality
    # deciding for what is not JSON.
    assert bool(moves) == strict_equal(removed, added, ordered=False), patch
    result = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(patch))
    assert strict_equal(result, dst, ordered=False), (patch, result)
