"""The compact diff of the native module `_options`: lists aligned by the least
number of insertions, deletions and substitutions of their items.

Every patch must turn src into dst (applied by jsonpatch and by brevander,
compared strictly: True is not 1, 1 is not 1.0, -0.0 is not 0.0), leave the
inputs alone, never move a value into its own descendant, and be the same in
every process whatever its hash seed.
"""

import copy
import json
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from brevander import _core, _options
from support import strategies as s
from support import strategies_hostile as h
from support import strategies_moves as sm
from support.equality import strict
from support.hash_seeds import output_under_every_hash_seed
from support.outcomes import raised, raised_as
from support.patches import check_sound

compact_diff = _options.compact_diff


# ---------------------------------------------------------------------------
# Soundness on generated documents.


# The pairs drawn: edited documents, unrelated ones, lists whose items moved,
# and such lists nested.
DRAWN = {
    "edited documents": s.edited_pairs(),
    "unrelated documents": st.tuples(s.documents(), s.documents()),
    "moved lists": sm.moved_lists(),
    "nested moved lists": sm.nested_moved_lists(),
}


@pytest.mark.parametrize("pairs", DRAWN.values(), ids=DRAWN.keys())
@settings(max_examples=400, deadline=None)
@given(data=st.data())
def test_sound_patches(pairs, data):
    check_sound(compact_diff, *data.draw(pairs, label="pair"))


records = st.lists(
    st.fixed_dictionaries({"id": st.integers(0, 8), "tags": st.lists(s.plain_scalars, max_size=3), "v": s.scalars}),
    max_size=8,
)


@settings(max_examples=300, deadline=None)
@given(records, records)
def test_lists_of_records(src, dst):
    """Records that share fields: substituted pairs compared in place or
    replaced, equal records moved between places."""
    check_sound(compact_diff, src, dst)
    check_sound(compact_diff, {"a": src, "b": dst}, {"a": dst, "b": src})


@st.composite
def long_list_edits(draw):
    """A long list (runs of equal items long enough to split the alignment)
    and a copy with a few items inserted, deleted, replaced and moved."""
    item = st.one_of(
        st.integers(0, 5),
        st.fixed_dictionaries({"id": st.integers(0, 3), "v": s.plain_scalars}),
        st.lists(st.integers(0, 2), max_size=3),
    )
    src = draw(st.lists(item, min_size=64, max_size=300))
    dst = copy.deepcopy(src)
    for _ in range(draw(st.integers(1, 8))):
        kind = draw(st.sampled_from(["insert", "delete", "replace", "move", "nested"]))
        at = draw(st.integers(0, len(dst) - 1))
        if kind == "insert":
            dst.insert(at, draw(item))
        elif kind == "delete" and len(dst) > 1:
            del dst[at]
        elif kind == "replace":
            dst[at] = draw(item)
        elif kind == "move":
            dst.insert(draw(st.integers(0, len(dst) - 1)), dst.pop(at))
        elif isinstance(dst[at], dict):
            dst[at]["v"] = draw(s.scalars)
    return src, dst


@settings(max_examples=150, deadline=None)
@given(long_list_edits())
def test_long_lists_with_few_edits(pair):
    check_sound(compact_diff, *pair)
    check_sound(compact_diff, {"k": [pair[0]]}, {"k": [pair[1]]})


# ---------------------------------------------------------------------------
# Minimality.


def levenshtein(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]


distinct = st.lists(st.integers(0, 40), unique=True, max_size=14)


@settings(max_examples=500, deadline=None)
@given(distinct, distinct)
def test_distinct_scalars_within_levenshtein_distance(a, b):
    patch = check_sound(compact_diff, a, b)
    assert len(patch) <= levenshtein(a, b)


@settings(max_examples=200, deadline=None)
@given(
    st.lists(st.sampled_from(["x", "y", "zz", 7]), unique=True, max_size=4).flatmap(
        lambda items: st.tuples(st.permutations(items), st.permutations(items))
    )
)
def test_distinct_strs_and_ints(pair):
    a, b = map(list, pair)
    patch = check_sound(compact_diff, a, b)
    assert len(patch) <= levenshtein(a, b)


def record(i):
    return {"id": i, "name": f"user {i}", "tags": ["a", "b", i % 7], "score": i * 0.5}


RECORDS = [record(i) for i in range(5000)]


@pytest.mark.parametrize("where", [0, 1, 2500, 4999, 5000])
def test_one_record_inserted(where):
    dst = RECORDS[:where] + [record(-1)] + RECORDS[where:]
    patch = check_sound(compact_diff, RECORDS, dst)
    assert patch == [{"op": "add", "path": f"/{where}", "value": record(-1)}]


@pytest.mark.parametrize("where", [0, 1, 2500, 4999])
def test_one_record_deleted(where):
    dst = RECORDS[:where] + RECORDS[where + 1 :]
    patch = check_sound(compact_diff, RECORDS, dst)
    assert patch == [{"op": "remove", "path": f"/{where}"}]


@pytest.mark.parametrize("inserted, changed", [(0, 10), (10, 0), (2500, 4000), (4000, 100), (4999, 4999)])
def test_one_record_inserted_and_one_field_changed(inserted, changed):
    dst = copy.deepcopy(RECORDS)
    dst[changed]["name"] = "renamed"
    dst.insert(inserted, record(-1))
    patch = check_sound(compact_diff, RECORDS, dst)
    assert len(patch) == 2, patch
    assert {op["op"] for op in patch} == {"add", "replace"}


def test_records_in_a_document():
    src = {"users": RECORDS, "meta": {"count": 5000}}
    dst = {"users": RECORDS[:100] + [record(-1)] + RECORDS[100:], "meta": {"count": 5001}}
    assert check_sound(compact_diff, src, dst) == [
        {"op": "add", "path": "/users/100", "value": record(-1)},
        {"op": "replace", "path": "/meta/count", "value": 5001},
    ]


# ---------------------------------------------------------------------------
# Cases.

CASES = [
    # (src, dst, the patch)
    ([1, 2, 3], [0, 1, 2, 3], [{"op": "add", "path": "/0", "value": 0}]),
    ([1, 2, 3], [1, 3], [{"op": "remove", "path": "/1"}]),
    (
        ["A", "B", "C"],
        ["C", "D", "E"],
        [
            {"op": "replace", "path": "/0", "value": "C"},
            {"op": "replace", "path": "/1", "value": "D"},
            {"op": "replace", "path": "/2", "value": "E"},
        ],
    ),
    (["A", "B"], ["B", "A"], [{"op": "move", "from": "/1", "path": "/0"}]),
    ([1, 2, 3, 4], [2, 3, 4, 1], [{"op": "move", "from": "/0", "path": "/3"}]),
    # A record with one field changed is compared in place ...
    (
        [{"a": 1, "b": "some text", "c": [1, 2]}],
        [{"a": 1, "b": "other", "c": [1, 2]}],
        [{"op": "replace", "path": "/0/b", "value": "other"}],
    ),
    # ... one with every field changed is replaced whole.
    (
        [{"a": 1, "b": 2, "c": 3}],
        [{"a": 4, "b": 5, "c": 6}],
        [{"op": "replace", "path": "/0", "value": {"a": 4, "b": 5, "c": 6}}],
    ),
    ([[1, 2, 3, 4, 5, 6]], [[1, 2, 3, 4, 5, 7]], [{"op": "replace", "path": "/0/5", "value": 7}]),
    ([[1, 2]], [[3, 4]], [{"op": "replace", "path": "/0", "value": [3, 4]}]),
    # Values equal for the interpreter but not as JSON are told apart.
    ([1, True, 1.0], [True, 1.0, 1], [{"op": "move", "from": "/0", "path": "/2"}]),
    ([0.0], [-0.0], [{"op": "replace", "path": "/0", "value": -0.0}]),
    ([{"a": 1}], [{"a": True}], [{"op": "replace", "path": "/0/a", "value": True}]),
    # A removed item and an equal added one elsewhere become a move, across lists too.
    ({"a": [[1, 2], 3], "b": [4]}, {"a": [3], "b": [4, [1, 2]]}, [{"op": "move", "from": "/a/0", "path": "/b/1"}]),
    ({"a": [{"k": 1}, 2], "b": {}}, {"a": [2], "b": {"x": {"k": 1}}}, [{"op": "move", "from": "/a/0", "path": "/b/x"}]),
    # Dicts in the same order or not, with keys of every JSON kind.
    ([{"x": 1, "y": 2}], [{"y": 2, "x": 1}], []),
    ([{1: "a", None: "b"}, 5], [{None: "b", 1: "a"}], [{"op": "remove", "path": "/1"}]),
    ([float("nan")], [float("nan")], []),
    ([], [], []),
    (1, 2, [{"op": "replace", "path": "", "value": 2}]),
]


@pytest.mark.parametrize("src, dst, expected", CASES)
def test_cases(src, dst, expected):
    patch = compact_diff(src, dst)
    assert strict(patch) == strict(expected)
    if not any(x != x for x in (src if isinstance(src, list) else [])):
        check_sound(compact_diff, src, dst)


def test_values_are_those_of_dst():
    dst = [{"new": [1]}, 0]
    patch = compact_diff([0], dst)
    assert patch[0]["value"] is dst[0]


# ---------------------------------------------------------------------------
# What the native walk declines, and bad arguments.


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize(
    "src, dst",
    [
        ([(1, 2)], [[1, 2]]),
        ([1, {1, 2}], [{1, 2}, 1]),
        ([s.ListSub([1])], [[1]]),
        ({"a": h.D(x=1)}, {"a": {"x": 1}}),
        ([{(1, 2): 0}], [{(1, 2): 0}]),
        (nested(1001), nested(1001)),
        ([nested(1000), 1], [nested(1000), 2]),
    ],
)
def test_declined(src, dst):
    assert compact_diff(src, dst) is None


@pytest.mark.parametrize(
    "src, dst",
    [
        ([{(1, 2): 0}, 1], [1]),
        ([nested(1000), 1], [1]),
        ([1], [1, {1, 2}]),
    ],
)
def test_values_only_removed_or_added_are_not_examined(src, dst):
    patch = compact_diff(src, dst)
    assert len(patch) == 1 and patch[0]["path"] == ("/0" if len(src) > 1 else "/1")


def test_nested_at_the_limit():
    assert compact_diff(nested(1000), nested(1000)) == []
    assert _core.diff(nested(1000), nested(1000)) == []
    assert _core.diff(nested(1001), nested(1001)) is None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: compact_diff(), "compact_diff() missing 2 required positional arguments: 'src' and 'dst'"),
        (lambda: compact_diff(1), "compact_diff() missing 1 required positional argument: 'dst'"),
        (lambda: compact_diff(1, 2, 3), "compact_diff() takes 2 positional arguments but 3 were given"),
        (lambda: compact_diff(1, dst=2, other=3), "compact_diff() got an unexpected keyword argument 'other'"),
        (lambda: compact_diff(1, 2, src=3), "compact_diff() got multiple values for argument 'src'"),
    ],
)
def test_bad_arguments(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_keywords():
    assert compact_diff(dst=[1, 2], src=[2]) == [{"op": "add", "path": "/0", "value": 1}]


def test_module_surface():
    assert _options.__all__ == ["positional_diff", "compact_diff", "matched_diff", "apply"]
    assert _options.__doc__
    assert compact_diff.__doc__.startswith("Operations turning `src` into `dst`")
    assert _core.__all__ == ["diff", "apply", "validate", "deepcopy", "__version__"]


# ---------------------------------------------------------------------------
# The same patch under every hash seed.

SEED_SCRIPT = """
import json, random, sys
from brevander import _options
r = random.Random(7)
words = ["alpha", "beta", "gamma", "delta", "x", "é", "日本", ""]
def value(depth=0):
    k = r.random()
    if depth > 2 or k < 0.4:
        return r.choice(words + [1, 2, 2.5, True, None])
    if k < 0.7:
        return [value(depth + 1) for _ in range(r.randrange(5))]
    return {r.choice(words): value(depth + 1) for _ in range(r.randrange(5))}
out = []
for _ in range(300):
    a = [value() for _ in range(r.randrange(12))]
    b = [x for x in a if r.random() < 0.7]
    for _ in range(r.randrange(4)):
        b.insert(r.randrange(len(b) + 1), r.choice(a) if a and r.random() < 0.5 else value())
    out.append(_options.compact_diff({"k": a, "w": words}, {"k": b, "w": words[::-1]}))
print(json.dumps(out, ensure_ascii=False))
"""


def test_same_patch_under_every_hash_seed():
    output_under_every_hash_seed(SEED_SCRIPT)


# ---------------------------------------------------------------------------
# Leaks.

LEAK_CASES = [
    (lambda: ([1, 2, {"a": [3, 4]}, [5]], [[5], 0, {"a": [4, 3]}, 2]), None),
    (lambda: (RECORDS[:200], RECORDS[:50] + [record(-1)] + RECORDS[51:150]), None),
    (lambda: ({"a": [{"k": 1}, 2], "b": {}}, {"a": [2], "b": {"x": {"k": 1}}}), None),
    (lambda: ([{"x": 1, "y": [1, 2]}, {"x": 2}], [{"x": 9, "y": [2]}, {"x": 2, "z": 1}]), None),
    (lambda: ([1, {1, 2}], [{1, 2}, 1]), None),
    (lambda: (nested(1001), nested(1001)), None),
    (lambda: ([list(range(3000))], [list(range(1500, 4500))]), None),
    (lambda: ([1], [1], 2), TypeError),
    (lambda: ({"\ud800": [1]}, {"\ud800": [2]}), None),
]


def test_no_leak_over_many_calls(leak_check):
    cases = [(factory(), expected) for factory, expected in LEAK_CASES]
    for args, expected in cases:
        assert raised_as(raised(lambda: compact_diff(*args)), expected), args

    def one_round():
        for args, _expected in cases:
            raised(lambda: compact_diff(*args))

    leak_check(one_round, 128, inputs=cases)


# ---------------------------------------------------------------------------
# Long lists: beyond the cost bound the pairing by position takes over, and
# the patch is still sound.


@pytest.mark.parametrize("seed", range(3))
def test_beyond_the_cost_bound(seed):
    r = random.Random(seed)
    src = [r.randrange(10**6) for _ in range(6000)]
    dst = [x if r.random() < 0.5 else r.randrange(10**6) for x in src]
    dst[:0] = [r.randrange(10**6) for _ in range(1500)]
    patch = check_sound(compact_diff, src, dst)
    assert len(patch) <= 6000 + 1500


def test_beyond_the_cost_bound_unique_items_are_kept():
    """More insertions than the alignment's bound on the distance: the items
    unique on both sides still hold the lists together."""
    src = [f"item-{i}" for i in range(3000)]
    dst = [f"new-{i}" for i in range(1100)] + src[:1500] + ["changed"] + src[1501:]
    patch = check_sound(compact_diff, src, dst)
    assert len(patch) == 1101
    assert {op["op"] for op in patch} == {"add", "replace"}


def test_json_text_is_the_patch():
    src = {"a": [{"id": i} for i in range(50)]}
    dst = {"a": [{"id": i} for i in range(50) if i % 7]}
    patch = check_sound(compact_diff, src, dst)
    assert json.loads(json.dumps(patch)) == patch
