"""The options of make_patch and from_diff (compact, ignore, invertible) and
invert(patch): every patch turns src into dst (outside the ignored
locations) under jsonpatch's apply and brevander's, leaves its inputs alone,
and, when invertible, is undone by invert."""

import copy
import difflib
import json
import math
import re
from collections import UserDict, UserList

import jsonpatch
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from jsonpointer import JsonPointer, JsonPointerException

import brevander
from brevander import _core, _matched, _options, _version
from support import strategies as s
from support import strategies_moves as sm
from support.equality import container_ids, strict
from support.hash_seeds import output_under_every_hash_seed
from support.installed import agrees_with_installed, by_family, nan_matches, nan_never_matches
from support.outcomes import outcome
from support.patches import check_sound
from support.strategies import documents, edited_pairs
from support.strategies_api import Tagged, escape_token, pointers_in

soundness = settings(
    max_examples=150,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


@pytest.fixture(params=[False, True], ids=["plain", "compact"])
def compact(request):
    return request.param


# ---------------------------------------------------------------------------
# What a patch made with options must satisfy.


def parts(pointer):
    return tuple(JsonPointer(pointer).parts)


def differences(got, want, ignored, where=()):
    """The locations (paths of `want`) where `got` differs from `want` as JSON,
    leaving out the ignored ones and everything below them. Dict key order
    does not count; True and 1, 1 and 1.0, 0.0 and -0.0 all differ."""
    if where in ignored:
        return []
    if type(got) is type(want) and isinstance(want, (dict, list)):
        if isinstance(want, dict):
            tokens = list(want) + [k for k in got if k not in want]
            present = lambda doc, token: token in doc  # noqa: E731
        else:
            tokens = range(max(len(got), len(want)))
            present = lambda doc, token: token < len(doc)  # noqa: E731
        found = []
        for token in tokens:
            path = where + (str(token),)
            if path in ignored:
                continue
            if present(got, token) and present(want, token):
                found += differences(got[token], want[token], ignored, path)
            else:
                found.append(path)
        return found
    return [] if strict(got) == strict(want) else [where]


def below(path, pointers):
    """Whether the pointer text `path` is at or below one of `pointers` (tuples)."""
    tokens = parts(path)
    return any(tokens[: len(p)] == p for p in pointers)


def check_patch(src, dst, ignore=(), compact=False, invertible=False, make=brevander.make_patch):
    """Make the patch with the options and check every promise; returns it."""
    before = (strict(src), strict(dst))
    patch = make(src, dst, compact=compact, ignore=ignore, invertible=invertible)
    assert type(patch) is brevander.JsonPatch
    ignored = {parts(p) for p in ignore}
    ops = patch.patch
    for index, op in enumerate(ops):
        for where in ("path", "from"):
            if where in op:
                assert not below(op[where], ignored), (op, ignore)
        if op["op"] == "move":
            # Never into its own descendant.
            assert not parts(op["path"])[: len(parts(op["from"]))] == parts(op["from"]) or (op["path"] == op["from"]), (
                op
            )
        if invertible:
            assert op["op"] != "copy"
            if op["op"] in ("remove", "replace"):
                test = ops[index - 1] if index else {}
                assert test.get("op") == "test" and test["path"] == op["path"], ops
    with_jsonpatch = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(ops))
    with_brevander = brevander.apply_patch(src, ops)
    for result in (with_jsonpatch, with_brevander):
        assert differences(result, dst, ignored) == [], (ops, result)
    if invertible:
        inverse = brevander.invert(patch)
        for apply in (jsonpatch.apply_patch, brevander.apply_patch):
            back = apply(copy.deepcopy(with_brevander), copy.deepcopy(inverse.patch))
            assert strict(back, ordered=False) == strict(src, ordered=False), inverse.patch
        # The inverse is invertible too, and its inverse redoes the patch.
        redo = brevander.invert(inverse)
        again = brevander.apply_patch(src, redo)
        assert strict(again, ordered=False) == strict(with_brevander, ordered=False)
    assert (strict(src), strict(dst)) == before
    return patch


def ignored_pointers(src, dst):
    """Pointers to ignore: locations of dst and of src, near misses, escapes."""
    return st.lists(
        st.sampled_from(pointers_in(dst) + pointers_in(src) + ["/zz", "/01", "/a~1b", "/~0"]),
        max_size=3,
    )


pairs = st.one_of(edited_pairs(), st.tuples(documents(), documents()))


@soundness
@given(st.data())
@pytest.mark.parametrize("invertible", [False, True], ids=["", "invertible"])
@pytest.mark.parametrize("ignoring", [False, True], ids=["", "ignore"])
def test_every_combination_of_options_is_sound(compact, ignoring, invertible, data):
    src, dst = data.draw(pairs, label="pair")
    ignore = data.draw(ignored_pointers(src, dst), label="ignore") if ignoring else []
    check_patch(src, dst, ignore, compact=compact, invertible=invertible)


def aligning_diff(src, dst, path=""):
    """A small diff that lines list items up (by difflib), as an aligning
    diff does: its patches shift items across ignored indices and reach
    them in ways that the positional diff does not."""
    if type(src) is dict and type(dst) is dict:
        ops = []
        for key in src:
            where = f"{path}/{escape_token(key)}"
            ops += [{"op": "remove", "path": where}] if key not in dst else aligning_diff(src[key], dst[key], where)
        ops += [{"op": "add", "path": f"{path}/{escape_token(k)}", "value": dst[k]} for k in dst if k not in src]
        return ops
    if type(src) is list and type(dst) is list:
        texts = [[json.dumps(strict(v)) for v in items] for items in (src, dst)]
        ops = []
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, *texts, autojunk=False).get_opcodes():
            if tag == "equal":
                continue
            # src[i1] stands at j1 now: the items before it are dst's.
            paired = min(i2 - i1, j2 - j1) if tag == "replace" else 0
            for k in range(paired):
                ops += aligning_diff(src[i1 + k], dst[j1 + k], f"{path}/{j1 + k}")
            ops += [{"op": "remove", "path": f"{path}/{j1 + paired}"} for _ in range(i1 + paired, i2)]
            ops += [{"op": "add", "path": f"{path}/{k}", "value": dst[k]} for k in range(j1 + paired, j2)]
        return ops
    if strict(src) == strict(dst):
        return []
    if path.endswith("/-"):  # jsonpatch refuses a replace there
        return [{"op": "remove", "path": path}, {"op": "add", "path": path, "value": dst}]
    return [{"op": "replace", "path": path, "value": dst}]


def with_aligning_diff(src, dst, compact, ignore, invertible):
    from brevander import _diff, _diff_options

    ops = _diff_options.rewritten(src, dst, aligning_diff, _diff.ignored_parts(ignore), invertible)
    return brevander.JsonPatch(ops)


@soundness
@given(st.data())
@pytest.mark.parametrize("invertible", [False, True], ids=["", "invertible"])
def test_ignore_and_invertible_are_sound_over_an_aligning_diff(invertible, data):
    src, dst = data.draw(pairs, label="pair")
    ignore = data.draw(ignored_pointers(src, dst), label="ignore")
    check_patch(src, dst, ignore, invertible=invertible, make=with_aligning_diff)


# ---------------------------------------------------------------------------
# With the options at their defaults, the patch is the plain one.


@soundness
@given(pairs)
def test_default_options_give_the_plain_patch(pair):
    src, dst = pair
    plain = brevander.make_patch(src, dst)
    for options in ({}, {"compact": False, "ignore": (), "invertible": False}, {"ignore": []}):
        made = brevander.make_patch(src, dst, **options)
        assert strict(made.patch) == strict(plain.patch)
        # The values are dst's own objects, as in the plain patch.
        assert [op.get("value") for op in made] == [op.get("value") for op in plain]
        if _version.COPIES_DIFF_VALUES:
            # The values are copies that share no container with dst, as the
            # installed jsonpatch's are.
            assert not container_ids([op.get("value") for op in made]) & container_ids(dst)
        else:
            # The values are dst's own objects, as in the plain patch.
            assert all(a.get("value") is b.get("value") for a, b in zip(made, plain))
    made = brevander.JsonPatch.from_diff(src, dst, True, None, JsonPointer, ignore=iter(()))
    assert strict(made.patch) == strict(plain.patch)


def test_installed_jsonpatch_takes_the_options():
    brevander.install()
    try:
        made = jsonpatch.JsonPatch.from_diff({"a": 1, "t": 1}, {"a": 2, "t": 2}, ignore=["/t"], invertible=True)
    finally:
        brevander.uninstall()
    assert type(made) is jsonpatch.JsonPatch
    assert made.patch == [{"op": "test", "path": "/a", "value": 1}, {"op": "replace", "path": "/a", "value": 2}]


# Pairs whose compact patch is a move: an item moved into another list, and
# within its list.
MOVED_ITEMS = {
    "between lists": (
        {"a": [{"x": i} for i in range(10)], "b": []},
        {"a": [{"x": i} for i in range(1, 10)], "b": [{"x": 0}]},
    ),
    "within a list": ({"a": [{"x": i} for i in range(10)]}, {"a": [{"x": i} for i in range(1, 10)] + [{"x": 0}]}),
}


@pytest.mark.skipif(not _version.HONOURS_OPTIMIZATION, reason="optimization=False turns moves off from jsonpatch 1.36")
@pytest.mark.parametrize(
    "options",
    [
        {"compact": True},
        {"compact": True, "invertible": True},
        {"compact": True, "ignore": ["/c"]},
        {"invertible": True},
    ],
    ids=lambda options: ",".join(options),
)
@pytest.mark.parametrize("src, dst", MOVED_ITEMS.values(), ids=MOVED_ITEMS.keys())
def test_optimization_false_writes_no_move_under_the_options(options, src, dst):
    """optimization=False writes only adds, removes and replaces (and tests),
    as in jsonpatch, whatever brevander's options."""
    assert any(op["op"] == "move" for op in brevander.JsonPatch.from_diff(src, dst, **options))
    patch = check_sound(lambda a, b: brevander.JsonPatch.from_diff(a, b, optimization=False, **options).patch, src, dst)
    assert {op["op"] for op in patch} <= {"add", "remove", "replace", "test"}, patch


def test_options_are_keyword_only():
    # The last positional parameter is jsonpatch's generate_test_ops, which is
    # invertible.
    src, dst = {"a": 1}, {"a": 2}
    invertible = brevander.make_patch(src, dst, invertible=True).patch
    assert brevander.make_patch(src, dst, JsonPointer, True).patch == invertible
    assert brevander.JsonPatch.from_diff(src, dst, True, None, JsonPointer, True).patch == invertible
    with pytest.raises(TypeError):
        brevander.make_patch({}, {}, JsonPointer, False, True)
    with pytest.raises(TypeError):
        brevander.JsonPatch.from_diff({}, {}, True, None, JsonPointer, False, True)


# ---------------------------------------------------------------------------
# ignore


@pytest.mark.parametrize(
    "src, dst, ignore, expected",
    [
        # A nested member: left alone, its sibling changes.
        (
            {"meta": {"ts": 1, "v": 1}, "x": 1},
            {"meta": {"ts": 2, "v": 2}, "x": 1},
            ["/meta/ts"],
            [{"op": "replace", "path": "/meta/v", "value": 2}],
        ),
        # Missing in dst: not removed.
        ({"ts": 1, "a": 1}, {"a": 2}, ["/ts"], [{"op": "replace", "path": "/a", "value": 2}]),
        # Missing in src: not added.
        ({"a": 1}, {"a": 1, "ts": 5}, ["/ts"], []),
        # Missing in both, below a member that changes.
        ({"a": 1}, {"a": 2}, ["/nope/deeper"], [{"op": "replace", "path": "/a", "value": 2}]),
        # Below a member that dst drops: the removal is above the pointer.
        ({"a": {"ts": 1}, "b": 1}, {"b": 1}, ["/a/ts"], [{"op": "remove", "path": "/a"}]),
        # Escaped tokens: the member "~" of the member "a/b".
        (
            {"a/b": {"~": 1}, "c": 1},
            {"a/b": {"~": 2}, "c": 2},
            ["/a~1b/~0"],
            [{"op": "replace", "path": "/c", "value": 2}],
        ),
        # A dict member named "-".
        ({"-": 1, "a": 1}, {"-": 2, "a": 2}, ["/-"], [{"op": "replace", "path": "/a", "value": 2}]),
        # The root: nothing is compared.
        ({"a": 1}, [1, 2], [""], []),
        # A pointer and one below it.
        ({"a": {"b": 1, "c": 2}}, {"a": {"b": 2, "c": 3}}, ["/a", "/a/b"], []),
        # A list item, by its index in dst.
        ({"l": [1, 2, 3]}, {"l": [1, 5, 4]}, ["/l/1"], [{"op": "replace", "path": "/l/2", "value": 4}]),
        # An item that only src has: its removal would be at the pointer, so
        # the list is replaced whole, by a path above it.
        ({"l": [1, 2, 3, 4]}, {"l": [1, 2, 3]}, ["/l/3"], [{"op": "replace", "path": "/l", "value": [1, 2, 3]}]),
        # The same under a member named "-": a remove and an add, as jsonpatch
        # refuses a replace there.
        (
            {"-": [1, 2, 3]},
            {"-": [1, 2]},
            ["/-/2"],
            [{"op": "remove", "path": "/-"}, {"op": "add", "path": "/-", "value": [1, 2]}],
        ),
        # A member of a list item of dst that src does not have.
        (
            {"l": [{"id": 1, "ts": 1}]},
            {"l": [{"id": 1, "ts": 1}, {"id": 2, "ts": 2}]},
            ["/l/1/ts"],
            [{"op": "add", "path": "/l/1", "value": {"id": 2}}],
        ),
    ],
)
def test_ignored_locations(src, dst, ignore, expected):
    patch = check_patch(src, dst, ignore)
    assert strict(patch.patch) == strict(expected)


@pytest.mark.parametrize(
    "ignore",
    [["/l/0"], ["/l/1"], ["/l/2"], ["/l/0/x"], ["/l/-"], ["/l/0", "/l/2"], ["/l"]],
)
@pytest.mark.parametrize("invertible", [False, True])
def test_ignored_items_of_a_shifted_list(compact, ignore, invertible):
    src = {"l": [{"x": 1}, {"x": 2}, {"x": 3}], "n": 1}
    dst = {"l": [{"x": 0}, {"x": 1}, {"x": 2}, {"x": 3}], "n": 2}
    check_patch(src, dst, ignore, compact=compact, invertible=invertible)


def front_insertion_diff(src, dst):
    """A diff of a list that gained one item at the front, lining items up as
    an aligning diff does: the add, then each item against the one after it."""
    ops = [{"op": "add", "path": "/0", "value": dst[0]}]
    for op in _core.diff(src, dst[1:]):
        index, _, rest = op["path"][1:].partition("/")
        ops.append(dict(op, path=f"/{int(index) + 1}" + (f"/{rest}" if rest else "")))
    return ops


RECORDS = [{"id": 1, "ts": 1}, {"id": 2, "ts": 2}, {"id": 3, "ts": 3}]
SHIFTED = [{"id": 0, "ts": 0}, {"id": 1, "ts": 1}, {"id": 2, "ts": 9}, {"id": 3, "ts": 8}]


@pytest.mark.parametrize(
    "ignore, expected",
    [
        # The ignored fields get the values of the items that shifted there.
        (["/2/ts", "/3/ts"], [{"op": "add", "path": "/0", "value": {"id": 0, "ts": 0}}]),
        (
            ["/2/ts"],
            [{"op": "add", "path": "/0", "value": {"id": 0, "ts": 0}}, {"op": "replace", "path": "/3/ts", "value": 8}],
        ),
        (
            ["/2"],
            [{"op": "add", "path": "/0", "value": {"id": 0, "ts": 0}}, {"op": "replace", "path": "/3/ts", "value": 8}],
        ),
    ],
)
def test_ignored_locations_follow_the_items_an_aligning_diff_lines_up(ignore, expected):
    from brevander import _diff_options

    pointers = [parts(p) for p in ignore]
    ops = _diff_options.diff_ignoring(RECORDS, SHIFTED, pointers, front_insertion_diff)
    assert strict(ops) == strict(expected)
    result = brevander.apply_patch(RECORDS, ops)
    assert differences(result, SHIFTED, set(pointers)) == []


@pytest.mark.parametrize("pointer", ["a", "/~2", "/a~", "#/a", "/a/~x"])
def test_invalid_pointer_raises(pointer):
    with pytest.raises(JsonPointerException):
        brevander.make_patch({"a": 1}, {"a": 2}, ignore=["/a", pointer])


@pytest.mark.parametrize("ignore", ["/a", b"/a", [5], [None], [b"/a"]])
def test_ignore_must_hold_pointer_strings(ignore):
    with pytest.raises(TypeError, match="ignore"):
        brevander.make_patch({"a": 1}, {"a": 2}, ignore=ignore)


def test_ignore_does_not_change_the_documents():
    src = {"a": {"b": [1, {"c": 2}]}, "t": 1}
    dst = {"a": {"b": [1, {"c": 3}, 4]}, "t": 2}
    for ignore in (["/a/b/1/c"], ["/a/b/2"], ["/a/b/1", "/a/b/1/c"], ["/t"]):
        check_patch(src, dst, ignore)
        check_patch(dst, src, ignore)


def test_patch_values_do_not_alias_src():
    """Values taken from src for the ignored locations are copies: changing
    the patch (or what jsonpatch applies it to) never reaches src."""
    src = {"l": [[1], [2], [3], [4]]}
    dst = {"l": [[1], [2], [3]]}
    patch = brevander.make_patch(src, dst, ignore=["/l/3", "/l/0"])
    seen = container_ids(src)
    assert not any(container_ids(op.get("value")) & seen for op in patch)


# ---------------------------------------------------------------------------
# invertible


NAN = float("nan")


@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ({"a": 1}, {"a": 2}, [{"op": "test", "path": "/a", "value": 1}, {"op": "replace", "path": "/a", "value": 2}]),
        ({"a": 1, "b": 2}, {"b": 2}, [{"op": "test", "path": "/a", "value": 1}, {"op": "remove", "path": "/a"}]),
        ([1, 2, 3], [2, 3], [{"op": "test", "path": "/0", "value": 1}, {"op": "remove", "path": "/0"}]),
        ({"a": [1]}, {"b": [1]}, [{"op": "move", "from": "/a", "path": "/b"}]),
        (
            {"a": {"b": {"c": [1, 2]}}},
            {"a": {"b": {"c": [1]}}},
            [{"op": "test", "path": "/a/b/c/1", "value": 2}, {"op": "remove", "path": "/a/b/c/1"}],
        ),
        (
            {"a~b": 1, "c/d": 2},
            {"a~b": 0.0, "c/d": -0.0},
            [
                {"op": "test", "path": "/a~0b", "value": 1},
                {"op": "replace", "path": "/a~0b", "value": 0.0},
                {"op": "test", "path": "/c~1d", "value": 2},
                {"op": "replace", "path": "/c~1d", "value": -0.0},
            ],
        ),
        # The root changes kind: the whole document is tested.
        ({"a": 1}, [1], [{"op": "test", "path": "", "value": {"a": 1}}, {"op": "replace", "path": "", "value": [1]}]),
        # A member named "-" changes by a remove and an add where jsonpatch's
        # replace refuses it (1.33), and by jsonpatch's replace from 1.35.
        (
            {"-": 1},
            {"-": 2},
            by_family(
                [
                    {"op": "test", "path": "/-", "value": 1},
                    {"op": "remove", "path": "/-"},
                    {"op": "add", "path": "/-", "value": 2},
                ],
                [{"op": "test", "path": "/-", "value": 1}, {"op": "replace", "path": "/-", "value": 2}],
            ),
        ),
        # A member missing in src, below one that is there: an add, untested.
        ({"a": {}}, {"a": {"b": {"c": [1]}}}, [{"op": "add", "path": "/a/b", "value": {"c": [1]}}]),
        # NaN is only added, never tested; its inverse tests it.
        pytest.param(
            {"a": 1},
            {"a": 1, "b": NAN},
            [{"op": "add", "path": "/b", "value": NAN}],
            marks=pytest.mark.skipif(not _version.NAN_EQUALS_NAN, reason="the test of an added NaN never matches"),
        ),
    ],
)
def test_invertible_patches(src, dst, expected):
    patch = brevander.make_patch(src, dst, invertible=True)
    assert strict(patch.patch) == strict(expected)
    if not any(isinstance(op.get("value"), float) and math.isnan(op["value"]) for op in expected):
        check_patch(src, dst, invertible=True)


NAN_TAKEN_AWAY = [({"a": NAN}, {"a": 1}), ({"a": [1, {"b": NAN}]}, {}), ([NAN, 1], [1])]
# NaN inside the mappings and sequences that jsonpatch's test walks besides
# dict and list, in documents the native diff declines.
NAN_IN_OTHER_CONTAINERS = [({"a": UserDict(b=NAN)}, {}), ({"a": [UserList([NAN])]}, {"a": []})]


@nan_never_matches
@pytest.mark.parametrize("src, dst", NAN_TAKEN_AWAY + NAN_IN_OTHER_CONTAINERS)
def test_invertible_refuses_to_take_away_nan(src, dst):
    with pytest.raises(ValueError, match="NaN"):
        brevander.make_patch(src, dst, invertible=True)


@nan_matches
@pytest.mark.parametrize(
    "options", [{}, {"compact": True}, {"ignore": ["/elsewhere"]}], ids=["plain", "compact", "ignore"]
)
@pytest.mark.parametrize("src, dst", NAN_TAKEN_AWAY)
def test_invertible_tests_nan_where_a_test_matches_nan(src, dst, options):
    """Plain, and through the rewriting of compact and ignore."""
    ops = brevander.make_patch(src, dst, invertible=True, **options).patch
    if not options:
        assert strict(ops) == strict(agrees_with_installed(src, dst, generate_test_ops=True))
    assert [op["op"] for op in ops] == ["test", ops[1]["op"]] and ops[0]["path"] == ops[1]["path"]
    changed = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(ops))
    assert strict(changed) == strict(dst)
    back = jsonpatch.apply_patch(changed, brevander.invert(ops).patch)
    assert strict(back) == strict(src)


@pytest.mark.parametrize(
    "src, ops",
    [
        # Operations the plain diff does not write, but a patch may hold.
        ({"a": [1], "b": 2}, [{"op": "copy", "from": "/a", "path": "/c"}]),
        ({"a": [1], "b": 2}, [{"op": "copy", "from": "/a", "path": "/b"}]),
        ({"a": 1}, [{"op": "add", "path": "/a", "value": 2}]),
        ({"a": 1}, [{"op": "add", "path": "", "value": [3]}]),
        ({"a": 1, "b": 2}, [{"op": "move", "from": "/a", "path": "/b"}]),
        ({"a": {"b": [1]}}, [{"op": "move", "from": "/a/b", "path": "/a"}]),
        ({"l": [1, 2, 3]}, [{"op": "move", "from": "/l/0", "path": "/l/2"}]),
        ({"a": {"b": 1}, "c": 2}, [{"op": "move", "from": "/a", "path": ""}]),
        ({"-": 1, "x": [2]}, [{"op": "copy", "from": "/x", "path": "/-"}]),
        # The end of a list, by "-": written as an index.
        ({"l": [1], "m": [5]}, [{"op": "add", "path": "/l/-", "value": 2}]),
        ({"l": [1], "m": [5]}, [{"op": "copy", "from": "/m/0", "path": "/l/-"}]),
        ({"l": [1], "m": [5]}, [{"op": "move", "from": "/m/0", "path": "/l/-"}]),
        ({"l": [1, 2, 3]}, [{"op": "move", "from": "/l/0", "path": "/l/-"}]),
        # Values added and then changed by later operations.
        (
            {},
            [
                {"op": "add", "path": "/a", "value": {"b": []}},
                {"op": "add", "path": "/a/b/0", "value": 1},
                {"op": "replace", "path": "/a/b/0", "value": 2},
            ],
        ),
    ],
)
def test_invertible_pass_rewrites_what_it_cannot_undo(src, ops):
    from brevander import _diff_options

    expected = brevander.apply_patch(src, copy.deepcopy(ops))
    written = _diff_options.invertible_operations(src, copy.deepcopy(ops))
    assert all(op["op"] != "copy" for op in written)
    done = brevander.apply_patch(src, written)
    assert strict(done, ordered=False) == strict(expected, ordered=False)
    back = brevander.apply_patch(done, brevander.invert(written))
    assert strict(back, ordered=False) == strict(src, ordered=False)


# ---------------------------------------------------------------------------
# invert


TESTED_REPLACE = [{"op": "test", "path": "/a", "value": 1}, {"op": "replace", "path": "/a", "value": 2}]


@pytest.mark.parametrize(
    "patch, expected",
    [
        ([], []),
        (TESTED_REPLACE, [{"op": "test", "path": "/a", "value": 2}, {"op": "replace", "path": "/a", "value": 1}]),
        (
            [{"op": "test", "path": "/a", "value": [1]}, {"op": "remove", "path": "/a"}],
            [{"op": "add", "path": "/a", "value": [1]}],
        ),
        (
            [{"op": "add", "path": "/l/0", "value": {"x": 1}}],
            [{"op": "test", "path": "/l/0", "value": {"x": 1}}, {"op": "remove", "path": "/l/0"}],
        ),
        ([{"op": "move", "from": "/l/0", "path": "/l/3"}], [{"op": "move", "from": "/l/3", "path": "/l/0"}]),
        # A last "-" is a member named "-".
        (
            [{"op": "add", "path": "/-", "value": 1}],
            [{"op": "test", "path": "/-", "value": 1}, {"op": "remove", "path": "/-"}],
        ),
        # A test on its own stays, in its place from the end.
        (
            [{"op": "test", "path": "/v", "value": 1}, {"op": "add", "path": "/b", "value": 2}],
            [
                {"op": "test", "path": "/b", "value": 2},
                {"op": "remove", "path": "/b"},
                {"op": "test", "path": "/v", "value": 1},
            ],
        ),
        # A test of another path does not make a remove invertible, but stays.
        (
            [
                {"op": "test", "path": "/b", "value": 1},
                {"op": "test", "path": "/a", "value": 2},
                {"op": "remove", "path": "/a"},
            ],
            [{"op": "add", "path": "/a", "value": 2}, {"op": "test", "path": "/b", "value": 1}],
        ),
    ],
)
def test_invert(patch, expected):
    for form in (patch, brevander.JsonPatch(patch), json.dumps(patch), json.dumps(patch).encode()):
        inverse = brevander.invert(form)
        assert type(inverse) is brevander.JsonPatch
        assert strict(inverse.patch) == strict(expected)


def test_inverse_does_not_share_values_with_the_patch():
    patch = [{"op": "test", "path": "/a", "value": [1]}, {"op": "replace", "path": "/a", "value": {"b": 2}}]
    inverse = brevander.invert(patch)
    assert inverse.patch[0]["value"] == {"b": 2} and inverse.patch[0]["value"] is not patch[1]["value"]
    assert inverse.patch[1]["value"] is not patch[0]["value"]


@pytest.mark.parametrize(
    "patch, message",
    [
        ([{"op": "remove", "path": "/a"}], 'operation 0 (remove at "/a"): no test of the value it removes'),
        (
            [{"op": "add", "path": "/b", "value": 1}, {"op": "replace", "path": "/a", "value": 1}],
            'operation 1 (replace at "/a"): no test of the value it replaces',
        ),
        ([{"op": "test", "path": "/b", "value": 1}, {"op": "remove", "path": "/a"}], 'operation 1 (remove at "/a")'),
        (
            [
                {"op": "test", "path": "/a", "value": 1},
                {"op": "add", "path": "/b", "value": 1},
                {"op": "remove", "path": "/a"},
            ],
            'operation 2 (remove at "/a")',
        ),
        ([{"op": "copy", "from": "/a", "path": "/b"}], 'operation 0 (copy at "/b"): a copy is not invertible'),
        ([{"op": "move", "from": 5, "path": "/c"}], "operation 0 (move at \"/c\"): its 'from' is not a JSON Pointer"),
    ],
)
def test_invert_names_the_operation_it_cannot_invert(patch, message):
    with pytest.raises(jsonpatch.InvalidJsonPatch, match="cannot invert " + re.escape(message)):
        brevander.invert(patch)


@pytest.mark.parametrize(
    "patch",
    [
        [{"op": "test", "path": "/a", "value": 1}, {"op": "remove", "path": "/a"}],
        [{"op": "add", "path": "/b", "value": 2}, {"op": "move", "from": "/b", "path": "/c"}],
        [{"op": "remove", "path": "/a"}],
        [{"op": "copy", "from": "/a", "path": "/b"}],
    ],
    ids=["tested remove", "add and move", "untested remove", "copy"],
)
def test_invert_reads_pointer_objects_as_their_text(patch):
    """Paths and froms given as pointer objects (beside the tests' paths of
    text), which jsonpatch's checks accept: the inverse, or the refusal, of
    the same patch written as text."""
    pointed = [
        op if op["op"] == "test" else {**op, **{k: JsonPointer(op[k]) for k in ("path", "from") if k in op}}
        for op in patch
    ]
    expected = outcome(lambda: brevander.invert(patch))
    for form in (pointed, brevander.JsonPatch(pointed)):
        assert outcome(lambda: brevander.invert(form)) == expected


@pytest.mark.parametrize(
    "patch, error",
    [
        ([{"op": "add", "path": "/a"}], jsonpatch.InvalidJsonPatch),
        ([{"op": "test", "path": "/a"}, {"op": "remove", "path": "/a"}], jsonpatch.InvalidJsonPatch),
        ([{"op": "move", "path": "/a"}], jsonpatch.InvalidJsonPatch),
        ([{"op": "frob", "path": "/a"}], jsonpatch.InvalidJsonPatch),
        ([{"path": "/a"}], jsonpatch.InvalidJsonPatch),
        (["remove"], jsonpatch.InvalidJsonPatch),
        # What jsonpatch's checks and from_string raise themselves.
        ([{"op": "remove", "path": "a"}], JsonPointerException),
        ("[{", json.JSONDecodeError),
    ],
)
def test_invert_rejects_patches_that_are_not_valid(patch, error):
    with pytest.raises(error):
        brevander.invert(patch)


# ---------------------------------------------------------------------------
# compact


def test_compact_falls_back_where_the_compact_diff_declines(monkeypatch):
    monkeypatch.setattr(_options, "compact_diff", lambda src, dst: None)
    src, dst = {"a": [1, 2, 3], "b": {"c": 1}}, {"a": [0, 1, 2, 3], "b": {"c": 2}}
    patch = brevander.make_patch(src, dst, compact=True)
    assert strict(patch.patch) == strict(brevander.make_patch(src, dst).patch)


DECLINED = [
    (Tagged(a=[1, 2], b=1), Tagged(a=[0, 1, 2], b=2)),
    ({"a": (1, 2)}, {"a": [0, 1, 2]}),
    ({"a": Tagged(x=[1])}, {"a": {"x": [1, 2]}, "t": 1}),
    ([1, 2, 3], (1, 2, 3)),
    ({"\ud800": [1, 2], "t": 0}, {"\ud800": [0, 1, 2], "t": 1}),
]


@pytest.mark.parametrize("src, dst", DECLINED)
@pytest.mark.parametrize("option", ["invertible", "generate_test_ops"])
def test_tests_on_documents_the_native_diff_declines(option, src, dst):
    """jsonpatch's own diff makes these patches (before 1.40 it writes no
    tests), or brevander's sound one where jsonpatch's is not sound: each
    removal and replacement still has its test, so that the inverse undoes
    the patch."""
    patch = brevander.make_patch(src, dst, **{option: True})
    result = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(patch.patch))
    assert strict(as_json(result)) == strict(as_json(dst))
    back = jsonpatch.apply_patch(result, brevander.invert(patch).patch)
    assert strict(as_json(back)) == strict(as_json(src))


@pytest.mark.parametrize("src, dst", DECLINED)
@pytest.mark.parametrize("invertible", [False, True])
def test_compact_on_documents_it_declines(compact, invertible, src, dst):
    patch = brevander.make_patch(src, dst, compact=compact, ignore=["/t"], invertible=invertible)
    result = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(patch.patch))
    assert differences(as_json(result), as_json(dst), {("t",)}) == []
    if invertible:
        back = jsonpatch.apply_patch(result, brevander.invert(patch).patch)
        assert strict(as_json(back)) == strict(as_json(src))


def as_json(doc):
    """`doc` as JSON sees it: tuples as lists, dict subclasses as dicts."""
    return json.loads(json.dumps(doc))


class CountingPointer(JsonPointer):
    pass


class OwnPathsPointer(JsonPointer):
    """A pointer class that writes the paths of a diff itself: jsonpatch 1.45
    and later call the from_parts of a class that overrides it."""

    @classmethod
    def from_parts(cls, parts):
        return super().from_parts(parts)


@pytest.mark.parametrize("options", [{"compact": True}, {"ignore": ["/t"]}, {"invertible": True}])
@pytest.mark.parametrize("pointer_cls", [CountingPointer, OwnPathsPointer])
def test_options_with_own_pointer_class_and_dumps(monkeypatch, options, pointer_cls):
    """A custom pointer class gets the operations that JsonPointer gets, in
    a patch that keeps the pointer class; with jsonpatch 1.35 and later, a
    class whose paths jsonpatch writes in the class's own syntax (from 1.45
    one that overrides from_parts) gets jsonpatch's own diff, without the
    compact one. A custom dumps gets the plain diff under the options (the
    compact one compares as JSON)."""
    src, dst = {"a": [1, 2], "t": 1}, {"a": [0, 1, 2], "t": 2, "b": True}
    reference = brevander.make_patch(src, dst, **options).patch
    own_syntax = _version.MATCHED_RUNS and not _matched.rfc_paths(pointer_cls)
    if options.get("compact") and own_syntax:
        monkeypatch.setattr(_options, "compact_diff", _forbidden)
    made = brevander.make_patch(src, dst, pointer_cls=pointer_cls, **options)
    assert made.pointer_cls is pointer_cls
    if not (own_syntax and options.get("compact")):
        assert strict(made.patch) == strict(reference)
    result = made.apply(copy.deepcopy(src))
    assert differences(result, dst, {parts(p) for p in options.get("ignore", ())}) == []
    if options.get("compact"):
        monkeypatch.setattr(_options, "compact_diff", _forbidden)
    dumped = brevander.JsonPatch.from_diff(src, dst, dumps=lambda v: json.dumps(v), **options)
    result = dumped.apply(copy.deepcopy(src))
    assert differences(result, dst, {parts(p) for p in options.get("ignore", ())}) == []
    if options.get("invertible"):
        for invertible in (made, dumped):
            assert brevander.invert(invertible).apply(copy.deepcopy(dst)) == src


class DottedPointer(JsonPointer):
    """A pointer class with a syntax of its own, `.a.0` for `/a/0`, in which
    jsonpatch 1.45 and later write the paths of a diff (its from_parts)."""

    def __init__(self, pointer):
        super().__init__("".join("/" + escape_token(part) for part in pointer.split(".")[1:]))

    @classmethod
    def from_parts(cls, parts):
        return cls("".join(f".{part}" for part in parts))

    @property
    def path(self):
        return "".join(f".{part}" for part in self.parts)


@pytest.mark.skipif(_version.JSONPATCH < (1, 45), reason="jsonpatch writes a pointer class's own paths from 1.45")
@pytest.mark.parametrize(
    "options",
    [
        {"ignore": ["/l/2"]},
        {"ignore": ["/l/2"], "invertible": True},
        {"ignore": ["/l/2"], "compact": True},
        {"compact": True, "invertible": True},
    ],
    ids=lambda options: ",".join(options),
)
def test_options_with_a_pointer_class_of_its_own_syntax(options):
    """The options read and write the paths of a pointer class whose syntax
    is its own: the patch is in that syntax, names no ignored location, turns
    src into dst elsewhere, and is undone by invert when invertible."""
    src, dst = {"l": [0, 1, 2, 3], "x": {"y": 1}}, {"l": [9, 0, 1, 2, 3], "x": {"z": 1}}
    made = brevander.JsonPatch.from_diff(src, dst, pointer_cls=DottedPointer, **options)
    assert made.pointer_cls is DottedPointer
    assert all(op[m].startswith(".") for op in made for m in ("path", "from") if m in op), made.patch
    ignored = {parts(p) for p in options.get("ignore", ())}
    reached = [tuple(DottedPointer(op[m]).parts) for op in made for m in ("path", "from") if m in op]
    assert not [r for r in reached if any(r[: len(i)] == i for i in ignored)], made.patch
    result = made.apply(copy.deepcopy(src))
    assert differences(result, dst, ignored) == []
    if options.get("invertible"):
        assert brevander.invert(made).apply(result) == src


def _forbidden(src, dst):
    raise AssertionError("the compact diff was called")


# ---------------------------------------------------------------------------
# The same patch in every process.

DETERMINISM = r"""
import json, random, sys
import brevander

rng = random.Random(20261219)

def value(depth):
    r = rng.random()
    if depth <= 0 or r < 0.5:
        return rng.choice([0, 1, 2, 1.0, True, None, "x", "y", -0.0])
    if r < 0.75:
        return [value(depth - 1) for _ in range(rng.randrange(6))]
    return {rng.choice("abcdefghij"): value(depth - 1) for _ in range(rng.randrange(7))}

def edited(v, depth=0):
    if isinstance(v, list):
        v = [edited(x, depth + 1) if rng.random() < 0.3 else x for x in v]
        for _ in range(rng.randrange(3)):
            if v and rng.random() < 0.5:
                v.insert(rng.randrange(len(v) + 1), v.pop(rng.randrange(len(v))))
            else:
                v.insert(rng.randrange(len(v) + 1), value(2))
        return v
    if isinstance(v, dict):
        v = {k: edited(x, depth + 1) if rng.random() < 0.4 else x for k, x in v.items()}
        for k in rng.sample("abcdefghij", rng.randrange(4)):
            if k in v and rng.random() < 0.5:
                del v[k]
            else:
                v[k] = value(2)
        return v
    return value(1) if rng.random() < 0.3 else v

compact = sys.argv[1] == "1"
out = []
for _ in range(150):
    src = {k: value(3) for k in "abcdefgh"}
    dst = edited(src)
    keys = sorted(dst)
    ignore = ["/" + k for k in rng.sample(keys, min(2, len(keys)))]
    for options in ({"ignore": ignore}, {"invertible": True}, {"ignore": ignore, "invertible": True}):
        out.append(brevander.make_patch(src, dst, compact=compact, **options).patch)
print(json.dumps(out))
"""


def test_patches_do_not_depend_on_the_hash_seed(compact):
    output_under_every_hash_seed(DETERMINISM, "1" if compact else "0")


@pytest.mark.parametrize(
    "patch, doc",
    [
        ([{"op": "add", "path": "/l/-", "value": 5}], {"l": [1]}),
        ([{"op": "move", "from": "/a", "path": "/l/-"}], {"a": 5, "l": [1]}),
    ],
)
def test_inverse_of_an_add_at_the_end_of_a_list_fails_instead_of_going_wrong(patch, doc):
    """invert reads a last "-" as a member named "-"; at the end of a list
    the inverse does not apply."""
    changed = brevander.apply_patch(doc, patch)
    inverse = brevander.invert(patch)
    # From 1.35 on a "from" of "-" in a list is an invalid pointer.
    for apply in (jsonpatch.apply_patch, brevander.apply_patch):
        # From jsonpatch 1.35 a "from" that ends in "-" is an invalid pointer.
        with pytest.raises((jsonpatch.JsonPatchException, JsonPointerException, TypeError)):
            apply(copy.deepcopy(changed), inverse.patch)


@soundness
@given(st.data())
def test_any_patch_that_applies_is_made_invertible(data):
    """The invertible pass on patches of every operation (copies, moves onto
    members, adds at "-" and at the root), not only the ones diffs write."""
    from hypothesis import assume

    from brevander import _diff_options
    from support.strategies_api import patches

    doc = data.draw(documents(), label="doc")
    ops = data.draw(patches(doc, odd=False), label="ops")
    try:
        expected = jsonpatch.apply_patch(copy.deepcopy(doc), copy.deepcopy(ops))
    except (jsonpatch.JsonPatchException, JsonPointerException, TypeError, KeyError, IndexError):
        assume(False)
    before = strict(doc)
    written = _diff_options.invertible_operations(doc, copy.deepcopy(ops))
    assert strict(doc) == before
    assert all(op["op"] != "copy" for op in written)
    done = jsonpatch.apply_patch(copy.deepcopy(doc), copy.deepcopy(written))
    assert strict(done, ordered=False) == strict(expected, ordered=False)
    back = jsonpatch.apply_patch(done, brevander.invert(written).patch)
    assert strict(back, ordered=False) == strict(doc, ordered=False)


# ---------------------------------------------------------------------------
# Where a patch can go wrong without the plain diff going wrong: invertible
# moves whose path passes list items that the move shifts, NaN in invertible
# patches, the length bound of compact patches, and the options with a
# pointer class of the caller's.

examples = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def applied(ops, doc):
    """`doc` with `ops` applied by jsonpatch and by brevander (each on copies)."""
    return [
        jsonpatch.apply_patch(copy.deepcopy(doc), copy.deepcopy(ops)),
        brevander.apply_patch(doc, copy.deepcopy(ops)),
    ]


def resolve(doc, where):
    for token in where:
        doc = doc[int(token)] if isinstance(doc, list) else doc[token]
    return doc


def check_invertible(src, dst, compact=False):
    """The invertible patch of (src, dst) is sound, and so is its inverse
    from dst back to src."""
    made = []

    def make(src, dst):
        made.append(brevander.make_patch(src, dst, invertible=True, compact=compact))
        return made[0].patch

    check_sound(make, src, dst)
    inverse = brevander.invert(made[0])
    check_sound(lambda _dst, _src: inverse.patch, dst, src)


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
        (
            [5, {"k": 1}, {"k": 2}],
            {"op": "move", "from": "/0", "path": "/1/k"},
            [
                {"op": "test", "path": "/2/k", "value": 2},
                {"op": "remove", "path": "/2/k"},
                {"op": "move", "from": "/0", "path": "/1/k"},
            ],
        ),
        # Before the moved item, nothing shifts.
        (
            [{"k": 1}, 5],
            {"op": "move", "from": "/1", "path": "/0/k"},
            [
                {"op": "test", "path": "/0/k", "value": 1},
                {"op": "remove", "path": "/0/k"},
                {"op": "move", "from": "/1", "path": "/0/k"},
            ],
        ),
        # Nor among the members of a dict, whatever their names.
        (
            {"0": 5, "1": {"k": 1}},
            {"op": "move", "from": "/0", "path": "/1/k"},
            [
                {"op": "test", "path": "/1/k", "value": 1},
                {"op": "remove", "path": "/1/k"},
                {"op": "move", "from": "/0", "path": "/1/k"},
            ],
        ),
        (
            {"a": 5, "1": {"k": 1}},
            {"op": "move", "from": "/a", "path": "/1/j"},
            [{"op": "move", "from": "/a", "path": "/1/j"}],
        ),
        # Out of a list item to a position of its list: the inverse would
        # move the value into the item's descendant.
        (
            [[{"k": 0}]],
            {"op": "move", "from": "/0/0/k", "path": "/0/0"},
            [
                {"op": "test", "path": "/0/0/k", "value": 0},
                {"op": "remove", "path": "/0/0/k"},
                {"op": "add", "path": "/0/0", "value": 0},
            ],
        ),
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


@nan_never_matches
@pytest.mark.parametrize("compact", [False, True], ids=["plain", "compact"])
@pytest.mark.parametrize("src, dst", NAN_PUT + [(src, dst) for dst, src in NAN_IN_OTHER_CONTAINERS])
def test_invertible_refuses_to_put_nan_where_no_test_matches_it(src, dst, compact):
    with pytest.raises(ValueError, match="NaN"):
        brevander.make_patch(src, dst, invertible=True, compact=compact)


@pytest.mark.skipif(not _version.MATCHED_RUNS, reason="under jsonpatch 1.33 generate_test_ops is invertible")
@pytest.mark.parametrize("option", [{"compact": True}, {"ignore": ["/x"]}], ids=["compact", "ignore"])
@pytest.mark.parametrize("src, dst", NAN_PUT)
def test_generate_test_ops_puts_nan_in_under_compact_and_ignore(src, dst, option):
    """generate_test_ops tests only what the patch takes away, with compact
    and ignore as without them: a NaN put in is no reason to refuse."""
    patch = brevander.make_patch(src, dst, generate_test_ops=True, **option).patch
    assert strict(patch) == strict(brevander.make_patch(src, dst, generate_test_ops=True).patch)


@nan_matches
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
        whole = (
            [{"op": "remove", "path": path}, {"op": "add", "path": path, "value": value}]
            if path.endswith("/-")
            else [{"op": "replace", "path": path, "value": value}]
        )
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
    # The move counts at the dict it stays in, with the replace beside it.
    "a member renamed in a dict beside a changed one": ({"a": {"p": 1, "q": 2}}, {"a": {"r": 1, "q": 3}}),
}


@pytest.mark.parametrize("src, dst", COMPACT_LENGTHS.values(), ids=COMPACT_LENGTHS.keys())
def test_compact_operations_are_never_longer_than_a_replace(src, dst):
    patch = brevander.make_patch(src, dst, compact=True).patch
    assert overlong(src, dst, patch) == []
    for result in applied(patch, src):
        assert strict(result) == strict(dst)


records = st.lists(
    st.fixed_dictionaries(
        {"id": st.integers(0, 5), "tags": st.lists(st.integers(0, 9), max_size=6)},
        optional={"name": st.sampled_from(["a", "bb", "a long name"])},
    ),
    max_size=8,
)


@examples
@given(
    st.one_of(
        s.edited_pairs(),
        st.tuples(s.containers, s.containers),
        st.tuples(records, records).map(lambda pair: ({"r": pair[0], "n": 1}, {"r": pair[1], "n": 2})),
    )
)
def test_compact_patches_are_sound_and_bounded(pair):
    src, dst = pair
    patch = check_sound(lambda src, dst: brevander.make_patch(src, dst, compact=True).patch, src, dst)
    assert overlong(src, dst, patch) == []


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
