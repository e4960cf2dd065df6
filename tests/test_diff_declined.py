"""make_patch on documents that the native diff declines: a sound patch, the
same under every hash seed, and jsonpatch's own wherever jsonpatch's is sound
and its order is determined. From jsonpatch 1.35 on, whose diff does not
depend on the hash seed, that is the installed jsonpatch's patch wherever it
is sound, and its exception wherever it raises."""

import copy
import pickle
from collections import OrderedDict, UserDict, UserList
from pathlib import Path

import jsonpatch
import numpy
import pytest
from hypothesis import HealthCheck, given, settings

import brevander
from brevander import _core, _version
from support.equality import strict
from support.hash_seeds import output_under_every_hash_seed
from support.installed import agrees_with_installed, matched_runs_only, positional_only
from support.patches import (
    check_sound,
    keys_jsonpatch_misreads,
    moves_into_own_descendant,
    order_is_determined,
    sound,
)
from support.strategies import ListSub as L
from support.strategies_sound import documents, dressed_pairs


def check(src, dst):
    """brevander's patch is sound; where the native diff declines the
    documents, it is jsonpatch's wherever that one is sound and comes out in
    one order only. (The native diff takes documents whose subclasses lie
    only in added or removed values, and pairs such values with plain ones
    only when their classes match, where jsonpatch pairs them by ==.) From
    jsonpatch 1.35 on, it is the installed jsonpatch's patch wherever that
    one is sound."""
    if _version.MATCHED_RUNS:
        return agrees_with_installed(src, dst)
    before = copy.deepcopy((src, dst))
    got = brevander.make_patch(src, dst)
    assert type(got) is brevander.JsonPatch
    assert sound(got.patch, src, dst), got.patch
    # RFC 6902 forbids a move into the moved value's own descendant, which
    # jsonpatch carries out in a list.
    assert not moves_into_own_descendant(got.patch)
    assert strict((src, dst)) == strict(before)  # the inputs are left alone
    try:
        theirs = jsonpatch.make_patch(src, dst).patch
    except Exception:
        return got
    determined = order_is_determined(src, dst) and not (keys_jsonpatch_misreads(src) or keys_jsonpatch_misreads(dst))
    if determined and _core.diff(src, dst) is None and sound(theirs, src, dst):
        assert strict(got.patch) == strict(theirs)
    return got


# The documents where jsonpatch's own diff went wrong.
REPRODUCERS = {
    "list subclass, moves that do not apply": (L(["1", "2", "3", "4"]), L(["4", "3", "1", "2", "2"])),
    "OrderedDict, moves that do not apply": (
        OrderedDict(a=[1, 2, 3], b=1),
        OrderedDict(a=[3, 1], b=2),
    ),
    "list subclass, a removal left at its old position": (L([[1, 0, 2], {}]), L([[0], {"b": 1}])),
    "lone surrogate key, 0 against 0.0": ({"\ud800": [0]}, {"\ud800": [0.0]}),
    "lone surrogate key, a key read as a position": ({"-1": {}, " 1": []}, {" 1": [{}], "\ud800": []}),
    "lone surrogate key, removals in set order": (
        {"\ud800": 0, "a": 1, "b": 2, "c": 3, "d": 4},
        {"\ud800": 1},
    ),
    "lone surrogate key, a move into the item's own descendant": (
        {"x": [0, 0, [0.0]], "\ud800": 1},
        {"x": [0, {}, [0.0, 0]], "\ud800": 2},
    ),
}


# With pairs whose dicts gain, lose and change several keys each: jsonpatch's
# own order of their operations follows the hash seed.
SEEDED = {
    **REPRODUCERS,
    "OrderedDict, several keys gained, lost and changed": (
        OrderedDict(a=1, b=2, c=3, d=[1, 2]),
        OrderedDict(e=1, f=[2, 1], c=4, d=[2], g={"h": 3}),
    ),
    "lone surrogate key, several keys gained, lost and changed": (
        {"\ud800": {"x": 1, "y": 2, "z": 3}, "k": L([1, 2])},
        {"\ud800": {"p": 1, "q": 2}, "k": L([2, 3]), "m": 0},
    ),
}


@pytest.mark.parametrize("src, dst", SEEDED.values(), ids=SEEDED.keys())
def test_reproducers_get_a_sound_patch(src, dst):
    check(src, dst)


def cyclic():
    loop = []
    loop.append(loop)
    return loop


ARRAY = numpy.arange(3)
NAN = float("nan")


@pytest.mark.parametrize(
    "src, dst, expected",
    [
        # A key holding a lone surrogate, written back into the pointer.
        ({"\ud800": {"a~/b": 1}}, {"\ud800": {"a~/b": 2}}, [{"op": "replace", "path": "/\ud800/a~0~1b", "value": 2}]),
        ({"x": {"\udc00": 1}}, {"y": {"\udc00": 1}}, [{"op": "move", "from": "/x", "path": "/y"}]),
        # Subclasses walked as their base.
        (OrderedDict(a=1, b=[1, 2]), OrderedDict(b=[2], a=1), [{"op": "remove", "path": "/b/0"}]),
        (UserDict(a=UserList([1, 2])), UserDict(a=UserList([2, 1])), [{"op": "move", "from": "/a/0", "path": "/a/1"}]),
        # Leaves of other types are the same only with their own type.
        ({"a": (1, 2)}, {"a": [1, 2]}, [{"op": "replace", "path": "/a", "value": [1, 2]}]),
        (L([(1, 2), 3]), L([3, (1, 2)]), [{"op": "move", "from": "/0", "path": "/1"}]),
        # Two keys with one text: no view stands for them, jsonpatch's walk does.
        (
            OrderedDict({1: "a", "1": "b"}),
            OrderedDict({1: "a", "1": "c"}),
            [{"op": "replace", "path": "/1", "value": "c"}],
        ),
        # Neither does: the whole document is replaced.
        (OrderedDict({1: "a", "1": "b"}), OrderedDict({1: "b", "1": "b"}), "replace"),
        # jsonpatch's patch is kept where it is sound, if not the shortest.
        (L([float("nan"), OrderedDict()]), [NAN, {}], [{"op": "replace", "path": "/0", "value": NAN}]),
    ],
)
def test_declined_documents(src, dst, expected):
    if expected == "replace":
        expected = [{"op": "replace", "path": "", "value": dst}]
    if _version.MATCHED_RUNS:
        # The installed jsonpatch's patch (or exception) wherever it is sound,
        # and the patch of the table only where it is not.
        got = agrees_with_installed(src, dst)
        if got is None or sound(jsonpatch.make_patch(src, dst).patch, src, dst):
            return
    got = brevander.make_patch(src, dst).patch
    assert strict(got) == strict(expected)
    assert sound(got, src, dst)


UNDIFFABLE = [
    # A leaf whose == raises is the same as itself only (jsonpatch raises).
    ({"a": numpy.arange(3)}, {"a": ARRAY}, [{"op": "replace", "path": "/a", "value": ARRAY}]),
    (L([ARRAY]), [ARRAY], []),
    # A document that holds itself cannot be viewed; jsonpatch's walk does it.
    (cyclic(), [1], [{"op": "replace", "path": "/0", "value": 1}]),
]

# jsonpatch 1.35 and later serialise every list item and compare leaves by
# their JSON text, so they raise on these documents, and make_patch with them.
raising_from_matched_runs = positional_only("jsonpatch 1.35 and later raise on these documents, and make_patch too")
raising_as_matched_runs = matched_runs_only("with 1.33 make_patch diffs these documents")


def raises_as_jsonpatch(src, dst):
    with pytest.raises(Exception) as theirs:
        jsonpatch.make_patch(src, dst)
    with pytest.raises(theirs.type) as ours:
        brevander.make_patch(src, dst)
    assert str(ours.value) == str(theirs.value)


@raising_from_matched_runs
@pytest.mark.parametrize("src, dst, expected", UNDIFFABLE)
def test_documents_jsonpatch_cannot_diff(src, dst, expected):
    got = brevander.make_patch(src, dst).patch
    assert [op.keys() for op in got] == [op.keys() for op in expected]
    assert all(
        a["op"] == b["op"] and a["path"] == b["path"] and a.get("value") is b.get("value")
        for a, b in zip(got, expected)
    )


def nested(depth, leaf):
    doc = leaf
    for _ in range(depth):
        doc = L([doc])
    return doc


@raising_as_matched_runs
@pytest.mark.parametrize("src, dst", [case[:2] for case in UNDIFFABLE])
def test_documents_jsonpatch_cannot_diff_raise_as_in_jsonpatch(src, dst):
    raises_as_jsonpatch(src, dst)


# Declined pairs where jsonpatch's patch is not sound (it takes a tuple for
# the list of the same items) and brevander's sound patch moves a value.
SOUND_WITH_A_MOVE = {
    "member renamed": ({"t": [1], "d": {"x": 3.5}}, {"t": (1,), "d": {"y": 3.5}}),
    "item moved": ({"t": [1], "l": [{"a": 1}, 2, 3]}, {"t": (1,), "l": [2, 3, {"a": 1}]}),
}


@pytest.mark.skipif(not _version.HONOURS_OPTIMIZATION, reason="optimization=False turns moves off from jsonpatch 1.36")
@pytest.mark.parametrize(
    "options",
    [{}, {"generate_test_ops": True}, {"invertible": True}, {"compact": True}, {"ignore": ["/q"]}],
    ids=lambda options: ",".join(options) or "none",
)
@pytest.mark.parametrize("src, dst", SOUND_WITH_A_MOVE.values(), ids=SOUND_WITH_A_MOVE.keys())
def test_optimization_false_writes_no_move_in_the_sound_patch(options, src, dst):
    assert any(op["op"] == "move" for op in brevander.JsonPatch.from_diff(src, dst, **options))
    patch = check_sound(lambda a, b: brevander.JsonPatch.from_diff(a, b, optimization=False, **options).patch, src, dst)
    assert all(op["op"] != "move" for op in patch), patch


# Declined pairs where jsonpatch's patch is not sound (it takes a tuple for the
# list of the same items) and the patch puts a NaN in. generate_test_ops tests
# only the values a patch takes away, so the sound patch standing in for
# jsonpatch's is made without a look at the NaN it puts in.
SOUND_PUTTING_NAN = {
    "member added": ({"t": [1]}, {"t": (1,), "n": float("nan")}),
    "item added": ({"l": [(1,), 2]}, {"l": [[1], 2, [float("nan")]]}),
    "member replaced": ({"t": [1], "n": 0}, {"t": (1,), "n": {"x": float("nan")}}),
}


@matched_runs_only("generate_test_ops is the invertible option with jsonpatch 1.33")
@pytest.mark.parametrize("src, dst", SOUND_PUTTING_NAN.values(), ids=SOUND_PUTTING_NAN.keys())
def test_generate_test_ops_puts_nan_in_the_sound_patch(src, dst):
    assert not sound(jsonpatch.JsonPatch.from_diff(src, dst).patch, src, dst)
    patch = check_sound(lambda a, b: brevander.make_patch(a, b, generate_test_ops=True).patch, src, dst)
    assert all(
        op["op"] not in ("remove", "replace")
        or (i and patch[i - 1]["op"] == "test" and patch[i - 1]["path"] == op["path"])
        for i, op in enumerate(patch)
    ), patch


def test_documents_too_deep_to_view_get_a_whole_replace():
    # jsonpatch's own recursion does not reach so deep: 1.35 and later raise
    # RecursionError, and brevander gives the sound patch there too.
    src, dst = nested(1200, 1), nested(1200, 2)
    assert brevander.make_patch(src, dst).patch == [{"op": "replace", "path": "", "value": dst}]
    assert brevander.make_patch(src, nested(1200, 1)).patch == []


differential = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


# Dict keys that are not strs. jsonpatch looks up every key of a path as a
# str, so no operation can name them; jsonpatch 1.33 writes str(key) all the
# same (a patch that fails, or that changes the str key of that text), and
# 1.48 and later raise TypeError.
OTHER_KEYS = {
    "removed": ({0: "nk"}, {}),
    "added": ({}, {True: "nk"}),
    "removed below": ({"a": {0: "nk"}}, {"a": {}}),
    "changed": ({0: [1]}, {0: [1, 2]}),
    "changed beside an equal one": ({1.5: "a", None: 1}, {1.5: "b", None: 1}),
    "changed beside a str key of its text": ({0: "a", "0": "b"}, {0: "z", "0": "b"}),
    "a str key of its text changed": ({0: "a", "0": "b"}, {0: "a", "0": "c"}),
}


@pytest.mark.parametrize(
    "options", [{}, {"compact": True}, {"invertible": True}], ids=["plain", "compact", "invertible"]
)
@pytest.mark.parametrize("src, dst", OTHER_KEYS.values(), ids=OTHER_KEYS.keys())
def test_keys_that_are_not_strs_are_not_written_into_paths(src, dst, options):
    try:
        jsonpatch.make_patch(src, dst)
    except TypeError:
        if options:
            with pytest.raises(TypeError):
                brevander.make_patch(src, dst, **options)
        else:
            raises_as_jsonpatch(src, dst)
        return
    check_sound(lambda a, b: brevander.make_patch(a, b, **options).patch, src, dst)


# The dict holding a key that is not a str changes, and a NaN lies elsewhere.
# No operation can reach into that dict, so the sound patch replaces it
# whole, and only it: a replace of the whole document would test the NaN
# under generate_test_ops, which no test matches before jsonpatch 1.49.
OTHER_KEYS_BESIDE_NAN = {
    "member added": ({"n": [float("nan")], "b": {}}, {"n": [float("nan")], "b": {1: 2}}),
    "member changed below": (
        {"n": float("nan"), "b": {"k": {None: 1}}},
        {"n": float("nan"), "b": {"k": {None: 2}}},
    ),
    "list item": ([float("nan"), {True: 1}], [float("nan"), {True: 2}]),
}


@pytest.mark.parametrize(
    "options",
    [{}, {"generate_test_ops": True}, {"invertible": True}],
    ids=["plain", "generate_test_ops", "invertible"],
)
@pytest.mark.parametrize("src, dst", OTHER_KEYS_BESIDE_NAN.values(), ids=OTHER_KEYS_BESIDE_NAN.keys())
def test_dict_with_a_key_that_is_not_a_str_is_replaced_alone(src, dst, options):
    try:
        jsonpatch.make_patch(src, dst)
    except TypeError:
        with pytest.raises(TypeError):
            brevander.make_patch(src, dst, **options)
        return
    patch = check_sound(lambda a, b: brevander.make_patch(a, b, **options).patch, src, dst)
    assert all(op["path"] != "" for op in patch), patch


@differential
@given(documents(), documents())
def test_make_patch_is_sound_on_declined_documents(src, dst):
    check(src, dst)


@differential
@given(dressed_pairs())
def test_make_patch_is_sound_on_related_declined_documents(pair):
    check(*pair)


def test_installed_jsonpatch_gives_the_sound_patch():
    src, dst = REPRODUCERS["list subclass, moves that do not apply"]
    brevander.install()
    try:
        got = jsonpatch.make_patch(src, dst)
        assert type(got) is jsonpatch.JsonPatch
    finally:
        brevander.uninstall()
    assert got.patch == brevander.make_patch(src, dst).patch
    assert sound(got.patch, src, dst)


# The child unpickles the cases: their dicts are made again in the same order,
# and hashed with the child's seed.
SEED_SCRIPT = """
import pickle, sys
sys.path.insert(0, sys.argv[1])
import brevander
cases = pickle.load(sys.stdin.buffer)
print(repr([brevander.make_patch(src, dst).patch for src, dst in cases]))
"""


def test_patches_do_not_depend_on_the_hash_seed():
    here = str(Path(__file__).resolve().parent)
    cases = list(SEEDED.values())
    output = output_under_every_hash_seed(SEED_SCRIPT, here, stdin=pickle.dumps(cases))
    assert output.strip() == repr([brevander.make_patch(s, d).patch for s, d in cases])


def test_the_soundness_check_changes_neither_the_documents_nor_the_patch():
    from brevander._sound import applies

    src = L([{"a": 1}, OrderedDict(b=2), {"c": 3}])
    value = {"d": 1}
    ops = [
        # The item that slides into /0 after the move is changed, and so is
        # the value that the patch adds.
        {"op": "move", "from": "/0", "path": "/1/x"},
        {"op": "replace", "path": "/0/b", "value": 5},
        {"op": "add", "path": "/2", "value": value},
        {"op": "add", "path": "/2/e", "value": 2},
    ]
    before = copy.deepcopy((src, ops))
    dst = [OrderedDict(b=5), {"c": 3, "x": {"a": 1}}, {"d": 1, "e": 2}]
    assert applies(ops, src, dst)
    assert not applies(ops, src, [OrderedDict(b=5), {"c": 3, "x": {"a": 1}}, {"d": 1, "e": 2.0}])
    assert strict((src, ops)) == strict(before) and value == {"d": 1}


@pytest.mark.parametrize(
    "src, move, dst",
    [
        # jsonpatch carries these out: the item leaves, and the path is read
        # in the list without it.
        ([0, 0, [0.0]], {"op": "move", "from": "/1", "path": "/1/1"}, [0, [0.0, 0]]),
        (L([[1], [2]]), {"op": "move", "from": "/0", "path": "/0/0"}, [[[1], 2]]),
        # jsonpatch refuses it in a dict.
        ({"a": {}}, {"op": "move", "from": "/a", "path": "/a/b"}, {"a": {"b": {}}}),
    ],
)
def test_the_soundness_check_refuses_a_move_into_its_own_descendant(src, move, dst):
    from brevander._sound import applies

    assert not applies([move], src, dst)
