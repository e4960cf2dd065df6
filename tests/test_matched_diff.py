"""The native diff by matched runs against the installed jsonpatch's own
DiffBuilder (1.35 and later): the same operations in the same order, their
members in the same order and their values strictly equal.
"""

import json

import jsonpatch
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from brevander import _options, _version
from brevander._invert import holds_nan
from support.equality import container_ids, strict
from support.patches import sound
from support.strategies import edited_pairs, reshaped_dict_pairs
from support.strategies_lists import long_list_pairs, nested_list_pairs, record_list_pairs, tricky

pytestmark = pytest.mark.skipif(not _version.MATCHED_RUNS, reason="jsonpatch before 1.35 aligns lists by position")

# The parameters the installed jsonpatch's DiffBuilder has.
VARIANTS = [{}]
if _version.HONOURS_OPTIMIZATION:
    VARIANTS.append({"optimization": False})
if _version.TEST_OPS:
    VARIANTS.append({"generate_test_ops": True})


def jsonpatch_ops(src, dst, **options):
    """jsonpatch's operations, uncopied, as its from_diff builds them."""
    builder = jsonpatch.DiffBuilder(src, dst, json.dumps, **options)
    builder._compare_values((), None, src, dst)
    return list(builder.execute())


def native_ops(src, dst, optimization=True, generate_test_ops=False):
    return _options.matched_diff(src, dst, moves=optimization, test_ops=generate_test_ops)


def check_same(src, dst, **options):
    want = jsonpatch_ops(src, dst, **options)
    got = native_ops(src, dst, **options)
    assert got is not None
    assert strict(got) == strict(want), (src, dst, options)
    # Before 1.49 a test of NaN never matches: such a patch cannot apply.
    nan_tested = any(o["op"] == "test" and holds_nan(o["value"]) for o in got)
    assert sound(got, src, dst) or (nan_tested and not _version.NAN_EQUALS_NAN)


SMALL = [
    ([1, 2, 3, 4], [1, 9, 3, 4]),
    ([{"i": 0}, {"i": 1}, {"i": 2}], [{"i": 9}, {"i": 0}, {"i": 1}, {"i": 2}]),
    ([[0], [1], [2]], [[1], [2]]),
    ([1, 2, 3], [1, 7, 8, 9, 3]),
    ([1, 7, 8, 9, 3], [1, 2, 3]),
    ([{"a": 1, "b": 2}, 5], [{"a": 1, "b": 3}, 6]),
    ([2, 3, 5], [3, 3, 4]),
    (["a", "b", "c", "d"], ["a", "c", "b", "d"]),
    ([1, 2, 3, 4], [2, 3, 4, 1]),
    ([1, 2], [True, 2]),
    ([0, 2], [-0.0, 2]),
    ([1.0, 2], [1, 2]),
    ([float("nan"), 1], [float("nan"), 2]),
    ({"a": 1, "b": {"x": 1}, "c": 3}, {"c": 4, "d": {"x": 1}, "e": 5}),
    ({"a": {"x": [1, 2]}}, {"b": {"x": [1, 2]}}),
    ({"l": [1, {"k": 1}, 2], "o": {}}, {"l": [1, 2], "o": {"m": {"k": 1}}}),
    ({"a": [1], "b": 2}, {"b": {"a": [1]}}),
    ([{"a": 1, "b": 2}, 0], [0, {"b": 2, "a": 1}]),
    ({"a": 1, "l": [1, 2, 3], "m": {"k": [5]}}, {"a": 2, "l": [1, 3], "n": {"k": [5]}}),
    ([1], {"a": 1}),
    (1, True),
    ("a", "a"),
    ({"-": 1, "a/b": [1], "~": 2}, {"-": 2, "a/b": [2], "~": 2}),
    ([[1, 2], [3]], [[3], [1, 2]]),
    ([1, 1, 1, 2], [2, 1, 1, 1]),
]


@pytest.mark.parametrize("options", VARIANTS, ids=repr)
@pytest.mark.parametrize("src, dst", SMALL)
def test_small_pairs(src, dst, options):
    check_same(src, dst, **options)


PAIRS = st.one_of(
    edited_pairs(),
    edited_pairs(leaves=tricky),
    reshaped_dict_pairs(),
    record_list_pairs(),
    nested_list_pairs(),
)


@pytest.mark.parametrize("options", VARIANTS, ids=repr)
@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(pair=PAIRS)
def test_generated_pairs(pair, options):
    check_same(*pair, **options)


@pytest.mark.parametrize("options", VARIANTS, ids=repr)
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(pair=long_list_pairs())
def test_long_lists(pair, options):
    check_same(*pair, **options)


def test_long_lists_of_repeated_items_fall_back_by_position():
    # Over 250,000 comparisons of alike items, and more than the square of
    # the positional cost: jsonpatch compares by position.
    src = [i % 3 for i in range(1200)]
    dst = [(i + 1) % 3 for i in range(1200)]
    check_same(src, dst)


@pytest.mark.parametrize("seed", range(3))
def test_items_alike_at_the_top_but_different_below(seed):
    # Items whose top levels are alike (lists of one list of one int) fall
    # into one bucket, told apart by their full hashes beyond a few.
    import random

    rng = random.Random(seed)
    src = [[[i % 7]] for i in range(60)] + [[[{"k": i}]] for i in range(20)]
    dst = list(src)
    rng.shuffle(dst)
    dst[::9] = [[[100 + i]] for i in range(len(dst[::9]))]
    check_same(src, dst)
    check_same(dst, src)


@pytest.mark.parametrize("seed", range(2))
def test_many_nested_items_alike_at_the_top(seed):
    # Thousands of nested items whose top levels are alike: their full
    # hashes, kept by address, decide the classes, moves and the runs.
    import random

    rng = random.Random(seed)
    src = [[[i % 50, [i]], [i // 3]] for i in range(1500)]
    dst = [[[i % 50, [i]], [i // 3]] for i in range(1500)]
    rng.shuffle(dst)
    for i in rng.sample(range(1500), 40):
        dst[i][1][0] = -i
    check_same(src, dst)
    check_same(dst, src)


@st.composite
def few_edits_in_long_lists(draw):
    """(src, dst): a long list of distinct records with a few of them moved,
    removed, inserted or changed inside, anywhere (the first and last
    items too), so that only a few of its items are ever named."""
    size = draw(st.integers(300, 2500))
    src = [{"id": i, "tags": [i % 5, i]} for i in range(size)]
    dst = json.loads(json.dumps(src))
    position = st.one_of(st.just(0), st.just(-1), st.integers(0, size - 1))
    for _ in range(draw(st.integers(1, 6))):
        at = draw(position) % len(dst)
        kind = draw(st.sampled_from(["move", "remove", "insert", "change"]))
        if kind == "move":
            dst.insert(draw(position) % len(dst), dst.pop(at))
        elif kind == "remove" and len(dst) > 1:
            del dst[at]
        elif kind == "insert":
            dst.insert(at, {"id": -at, "tags": []})
        else:
            dst[at]["tags"].append(-1)
    return src, dst


@pytest.mark.parametrize("options", VARIANTS, ids=repr)
@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(pair=few_edits_in_long_lists())
def test_few_edits_in_long_lists(pair, options):
    check_same(*pair, **options)


@st.composite
def reshaped_record_lists(draw):
    """(src, dst): short lists of small records, some reshaped (members
    reordered, removed, added or changed), with an item moved or inserted,
    so that the choice between matched runs and positions weighs the
    positional costs of records whose keys differ."""
    value = st.sampled_from([0, 1, 1.0, True, [0], {"q": 1}, "s"])
    record = st.dictionaries(st.sampled_from("abcde"), value, max_size=5)
    src = draw(st.lists(record, min_size=1, max_size=6))
    rng = draw(st.randoms(use_true_random=False))
    dst = []
    for item in src:
        if rng.random() < 0.6:
            members = list(item.items())
            if rng.random() < 0.3:
                rng.shuffle(members)
            item = dict(members)
            if item and rng.random() < 0.5:
                item.pop(rng.choice(list(item)))
            if rng.random() < 0.5:
                item[rng.choice("abcde")] = rng.choice([0, 2, [1], {"q": 2}])
        dst.append(item)
    if len(dst) > 1 and rng.random() < 0.5:
        dst.insert(rng.randrange(len(dst)), dst.pop(rng.randrange(len(dst))))
    if rng.random() < 0.3:
        dst.insert(rng.randrange(len(dst) + 1), draw(record))
    # As documents read from text: no list or dict shared between places.
    return json.loads(json.dumps(src)), json.loads(json.dumps(dst))


@pytest.mark.parametrize("options", VARIANTS, ids=repr)
@settings(max_examples=300, deadline=None)
@given(pair=reshaped_record_lists())
def test_lists_of_reshaped_records(pair, options):
    check_same(*pair, **options)


@st.composite
def coordinate_lists(draw):
    """(src, dst): lists of short lists of numbers, as the coordinates of
    geographic shapes are, with a few numbers changed in place (to another
    float, -0.0, NaN, an int or a bool of one value, or a list), points
    repeated, and sometimes an item moved, so that the items of dst are
    mostly where their alikes are in src."""
    number = st.sampled_from([0.5, 1.5, 2.5, -0.0, 0.0, 1.0])
    point = st.lists(number, min_size=0, max_size=3)
    src = draw(st.lists(point, min_size=2, max_size=40))
    if draw(st.booleans()):
        src = src + src[: draw(st.integers(0, len(src)))]  # repeated points
    rng = draw(st.randoms(use_true_random=False))
    dst = json.loads(json.dumps(src))
    for _ in range(draw(st.integers(1, 4))):
        at = rng.randrange(len(dst))
        if dst[at]:
            dst[at][rng.randrange(len(dst[at]))] = rng.choice([3.5, -0.0, float("nan"), 1, True, [1.5]])
        else:
            dst[at].append(3.5)
    if rng.random() < 0.2:
        dst.insert(rng.randrange(len(dst)), dst.pop(rng.randrange(len(dst))))
    return json.loads(json.dumps(src)), dst


@pytest.mark.parametrize("options", VARIANTS, ids=repr)
@settings(max_examples=300, deadline=None)
@given(pair=coordinate_lists())
def test_lists_of_points_with_numbers_changed(pair, options):
    check_same(*pair, **options)


def test_shuffled_long_list():
    import random

    rng = random.Random(5)
    src = list(range(2000))
    dst = list(src)
    rng.shuffle(dst)
    check_same(src, dst)


_NAN = float("nan")

# Positional costs compare with Python's ==, under which numbers of three
# kinds can be equal and a NaN is equal to itself inside containers only:
# pairs whose choice between matched runs and positions turns on it.
NUMBER_COSTS = [
    ([[1, 2], 7, 8, [3, 4]], [[True, 2.0], 8, 7, [3, 4.5]]),
    ([{"a": 1, "b": [0]}, 5, 6], [{"a": 1.0, "b": [False]}, 6, 5]),
    ([[_NAN, 1], 5, 6], [[_NAN, 2], 6, 5]),
    ([[_NAN], 5, 6], [[float("nan")], 6, 5]),
    ([_NAN, 5, 6, 1], [_NAN, 6, 5, True]),
    ([[2**53 + 1, 1], 4, 5], [[float(2**53), 1.5], 5, 4]),
    ([[-(2**63), 0.5], 4, 5], [[float(-(2**63)), 0], 5, 4]),
    ([[{"k": [1, 2]}, 3], [9], [8]], [[{"k": [1.0, 2]}, 3.5], [8], [9]]),
    ([["a", None], [1], [2]], [["a", 0], [2], [1]]),
]


@pytest.mark.parametrize("options", VARIANTS, ids=repr)
@pytest.mark.parametrize("src, dst", NUMBER_COSTS)
def test_positional_costs_compare_as_python_does(src, dst, options):
    check_same(src, dst, **options)


@pytest.mark.parametrize(
    "src, dst",
    [
        ({1: "a"}, {1: "b"}),  # a key that is no str
        ([{1, 2}], [{1, 3}]),  # a leaf that is no JSON
        ([(1, 2)], [[1, 2]]),  # a tuple
        (["\ud800"], ["x"]),  # a str without UTF-8 text
        ([2**70], [1]),  # an int beyond 64 bits
        # Below the first difference of items that are alike nowhere else.
        ([[1, [{1, 2}]], 5], [[2, [{1, 2}]], 5]),
        ([0, {"a": [1, (1,)]}], [{"a": [1, (1,)]}, 1]),
        # A removed member that nothing is found alike, with moves on.
        ({"a": [{1}], "b": 1}, {"b": 2}),
    ],
)
def test_declines_what_is_not_plain_json(src, dst):
    assert native_ops(src, dst) is None


@pytest.mark.parametrize(
    "src, dst",
    [
        # Inside list items that the walk goes into, after their first difference.
        ([[1, {1, 2}], 5], [[2, {1, 2}], 5]),
        ([{"a": 1, "b": (1,)}, 5], [{"a": 2, "b": (1,)}, 5]),
        ([[1, [2, b"x"]], 5], [[0, [3, b"x"]], 5]),
        # In the costs of pairs: a key that is no str, a leaf that is no JSON.
        ([{"a": 1, 2: 3}, 7, 8], [{"a": 2, 2: 3}, 8, 7]),
        ([[1, {1}], 7, 8], [[2, {1}], 8, 7]),
    ],
)
@pytest.mark.parametrize("optimization", [True, False])
def test_declines_what_is_not_plain_json_in_list_items(src, dst, optimization):
    assert native_ops(src, dst, optimization=optimization) is None


class CollidingKey:
    """A dict key that hashes as the str `target` and whose `__eq__`, were a
    look-up to run it, empties the containers of its case."""

    def __init__(self, target, case):
        self.target = target
        self.case = case

    def __hash__(self):
        return hash(self.target)

    def __eq__(self, other):
        self.case["ran"] = True
        for container in self.case["containers"]:
            container.clear()
        return False


def own(text):
    """A str of its own (not interned), freed once the documents let it go."""
    return "".join(list(text))


# Dicts whose member "x" of src meets, in dst, a key of another type with
# the same hash where the walk would look "x" up: in the walk of two dicts,
# and in the comparisons of list items (and of what lies below them) that
# classify them and count their costs.
COLLIDING = {
    "dicts": lambda key: ({own("x"): [own("v")], "a": 1}, {"a": 1, "b": 5, key("x"): 3}),
    "list items": lambda key: (
        {"l": [{"p": 1, own("x"): own("v" * 50), "q": own("u")}, 5]},
        {"l": [{"p": 1, key("x"): own("w" * 50), "q": own("u")}, 6]},
    ),
    "below list items": lambda key: (
        [{"k": {"p": 1, own("x"): own("v")}}, 7, 8],
        [{"k": {"p": 1, key("x"): own("v")}}, 8, 7],
    ),
}


@pytest.mark.parametrize("shape", list(COLLIDING))
@pytest.mark.parametrize("optimization", [True, False])
def test_declines_a_key_of_another_type_without_running_its_eq(shape, optimization):
    case = {"ran": False, "containers": []}
    src, dst = COLLIDING[shape](lambda target: CollidingKey(target, case))
    # The documents and the lists in them: emptied, they free what the walk reads.
    for doc in (src, dst):
        case["containers"] += [doc, *(v for v in (doc.values() if isinstance(doc, dict) else doc) if type(v) is list)]
    assert native_ops(src, dst, optimization=optimization) is None
    assert not case["ran"]


def test_values_are_the_documents_own_objects():
    value = {"k": [1]}
    ops = native_ops({}, {"a": value})
    assert ops[0]["value"] is value


def api_variants():
    """make_patch's keyword arguments of the installed jsonpatch."""
    return [{}, {"generate_test_ops": True}] if _version.TEST_OPS else [{}]


@pytest.mark.parametrize("installed", [False, True], ids=["brevander", "after install()"])
@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(pair=PAIRS, variant=st.sampled_from(api_variants()))
def test_make_patch_is_jsonpatchs(pair, variant, installed):
    """make_patch, and jsonpatch's own make_patch after install(), give the
    installed jsonpatch's patch, values copied as it copies them."""
    import brevander

    src, dst = pair
    want = jsonpatch.make_patch(src, dst, **variant)
    nan_tested = any(o["op"] == "test" and holds_nan(o["value"]) for o in want.patch)
    if nan_tested and not _version.NAN_EQUALS_NAN:
        # jsonpatch's patch cannot apply: its test of NaN never matches.
        with pytest.raises(ValueError, match="holds NaN"):
            brevander.make_patch(src, dst, **variant)
        return
    try:
        if installed:
            brevander.install()
            got = jsonpatch.make_patch(src, dst, **variant)
        else:
            got = brevander.make_patch(src, dst, **variant)
    finally:
        brevander.uninstall()
    assert strict(got.patch) == strict(want.patch)
    if _version.COPIES_DIFF_VALUES:
        values = set().union(*(container_ids(op["value"]) for op in got.patch if "value" in op))
        assert not values & container_ids(dst)


def test_values_share_no_container_with_dst_when_jsonpatch_copies_them():
    import brevander

    dst = {"a": {"k": [1]}, "l": [[2]]}
    patch = brevander.make_patch({"l": []}, dst).patch
    added = {op["path"]: op["value"] for op in patch}
    assert strict(added) == strict({"/a": {"k": [1]}, "/l/0": [2]})
    assert (added["/a"] is dst["a"]) is not _version.COPIES_DIFF_VALUES


def sharing(patch):
    """The containers of the patch's values in the order a walk meets them,
    each named by the place where the walk first met it: which values share
    which containers."""
    first, names = {}, []

    def walk(value):
        if isinstance(value, (dict, list)):
            names.append(first.setdefault(id(value), len(first)))
            for item in value.values() if isinstance(value, dict) else value:
                walk(item)

    for op in patch:
        if "value" in op:
            walk(op["value"])
    return names


def held_from(doc, patch):
    """For each operation of the patch, whether its value holds a container of `doc` itself."""
    held = container_ids(doc)
    return [bool(container_ids(op.get("value")) & held) for op in patch]


SHARED = {"k": [1]}


@pytest.mark.parametrize(
    "src, dst",
    [
        ({}, {"a": SHARED, "b": SHARED}),
        ({}, {"a": SHARED, "b": [SHARED, {"c": SHARED}]}),
        ([1], [SHARED, 2, SHARED]),
        ({"a": 1, "b": [0]}, {"a": SHARED, "b": [SHARED]}),
    ],
)
def test_values_shared_in_dst_are_shared_as_jsonpatch_shares_them(src, dst):
    import brevander

    got = brevander.make_patch(src, dst).patch
    want = jsonpatch.make_patch(src, dst).patch
    assert strict(got) == strict(want)
    assert sharing(got) == sharing(want)
    # Copies of dst's values (1.43 and later) or dst's own, as in jsonpatch.
    assert held_from(dst, got) == held_from(dst, want)
    if _version.COPIES_DIFF_VALUES:
        values = set().union(*(container_ids(op["value"]) for op in got if "value" in op))
        assert not values & container_ids(dst)


@pytest.mark.skipif(not _version.TEST_OPS, reason="generate_test_ops arrived in jsonpatch 1.40")
@pytest.mark.parametrize(
    "src, dst",
    [
        ({"a": SHARED, "b": 1}, {"b": 1}),
        ([SHARED, {"c": SHARED}], [2]),
        ({"a": {"b": [1]}}, {"a": 2}),
    ],
    ids=["member removed", "items replaced", "member replaced"],
)
def test_values_of_test_operations_share_with_src_as_in_jsonpatch(src, dst):
    """The tested values are copies of src's, or src's own, as jsonpatch makes them."""
    import brevander

    got = brevander.make_patch(src, dst, generate_test_ops=True).patch
    want = jsonpatch.make_patch(src, dst, generate_test_ops=True).patch
    assert strict(got) == strict(want)

    assert held_from(src, got) == held_from(src, want)
    assert sharing(got) == sharing(want)


@pytest.mark.skipif(not _version.HONOURS_OPTIMIZATION, reason="optimization=False is ignored before 1.36")
def test_optimization_false_writes_no_move():
    import brevander

    patch = brevander.JsonPatch.from_diff({"a": {"x": [1, 2]}}, {"b": {"x": [1, 2]}}, optimization=False)
    assert [op["op"] for op in patch.patch] == ["remove", "add"]


@pytest.mark.parametrize("optimization", [True, False])
@pytest.mark.parametrize(
    "src, dst",
    [({"a": {"x": [1, 2]}}, {"b": {"x": [1, 2]}}), ([[1, 2], 3], [3, [1, 2]])],
    ids=["member renamed", "item moved"],
)
def test_optimization_decides_moves_as_in_jsonpatch(src, dst, optimization):
    """Whether optimization=False turns moves off follows the installed
    jsonpatch itself (from 1.36 it does)."""
    import brevander

    theirs = jsonpatch.JsonPatch.from_diff(src, dst, optimization=optimization).patch
    assert sound(theirs, src, dst)
    mine = brevander.JsonPatch.from_diff(src, dst, optimization=optimization).patch
    assert strict(mine) == strict(theirs)


@pytest.mark.parametrize(
    "src, dst",
    [
        ({1: "a"}, {1: "b"}),
        ({"a": (1, 2)}, {"a": [1, 2]}),
        ([{1, 2}], [{1, 2}, 3]),
    ],
)
def test_documents_that_are_not_json_get_jsonpatchs_answer_where_it_is_sound(src, dst):
    import brevander

    def outcome(make):
        try:
            return make(src, dst).patch
        except Exception as exc:  # jsonpatch refuses some of them
            return type(exc), str(exc)

    ours, theirs = outcome(brevander.make_patch), outcome(jsonpatch.make_patch)
    if isinstance(theirs, list) and not sound(theirs, src, dst):
        assert sound(ours, src, dst)  # a tuple where dst has a list: jsonpatch sees no change
    else:
        assert strict(ours) == strict(theirs)


LEAK_INPUTS = [
    ({"a": "x", "l": [1, 2, {"k": [3]}]}, {"a": "xy", "l": [{"k": [3]}, 2, 9]}),
    ([{"i": n} for n in range(30)], [{"i": n} for n in range(29, -1, -1)]),
    ({"a": [1, (1,)]}, {"b": [1, (1,)]}),  # declined
    ({"a": {1: 2}}, {"a": {1: 3}}),  # declined
]


class Truthless:
    def __bool__(self):
        raise TypeError("no truth")


def test_flags_raise_what_their_truth_raises():
    with pytest.raises(TypeError, match="no truth"):
        _options.matched_diff([1], [2], moves=Truthless())


def test_no_leaks(leak_check):
    def work():
        for src, dst in LEAK_INPUTS:
            _options.matched_diff(src, dst)
            _options.matched_diff(src, dst, moves=False, test_ops=True, append=True)
        for bad in ({"nope": 1}, {"test_ops": Truthless()}):
            try:
                _options.matched_diff([1], [2], **bad)
            except TypeError:
                pass

    leak_check(work, 300, LEAK_INPUTS)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(pair=PAIRS)
def test_compact_is_never_longer_than_jsonpatchs_patch(pair):
    import brevander

    src, dst = pair
    compact = brevander.make_patch(src, dst, compact=True).patch
    assert len(compact) <= len(jsonpatch.make_patch(src, dst).patch)
    assert sound(compact, src, dst)


@pytest.mark.skipif(not _version.TEST_OPS, reason="generate_test_ops is new in jsonpatch 1.40")
@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(pair=st.one_of(PAIRS, st.just(([0, [1]], [1, []]))))
def test_invertible_is_generate_test_ops(pair):
    import brevander

    src, dst = pair
    want = jsonpatch.make_patch(src, dst, generate_test_ops=True).patch
    nan_tested = any(o["op"] == "test" and holds_nan(o["value"]) for o in want)
    if nan_tested and not _version.NAN_EQUALS_NAN:
        return
    assert strict(brevander.make_patch(src, dst, generate_test_ops=True).patch) == strict(want)
    puts_nan = any(o["op"] in ("add", "replace") and holds_nan(o["value"]) for o in want)
    if puts_nan and not _version.NAN_EQUALS_NAN:
        # The inverse would test the NaN put in, and no test matches NaN.
        with pytest.raises(ValueError, match="holds NaN"):
            brevander.make_patch(src, dst, invertible=True)
        return
    got = brevander.make_patch(src, dst, invertible=True).patch
    lifted = any(o["op"] == "move" and o["from"].startswith(o["path"] + "/") for o in want)
    if not lifted:
        # Where no move lifts a value out of the item at its own path (whose
        # inverse would read as a move into its own child), the two are one.
        assert strict(got) == strict(want)
    undone = brevander.invert(got).apply(brevander.apply_patch(src, got))
    assert strict(undone, ordered=False) == strict(src, ordered=False)  # a removed member comes back last


grown_strings = st.builds(
    lambda pair, suffix: (pair, suffix),
    edited_pairs(leaves=st.sampled_from(["", "a", "ab", "abc", "b", 1])),
    st.sampled_from(["", "c", "bc"]),
)


@pytest.mark.skipif(_version.JSONPATCH < (1, 45), reason="JsonPatchWithAppend is new in jsonpatch 1.45")
@pytest.mark.parametrize("test_ops", [False, True])
@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=grown_strings)
def test_append_patches_are_jsonpatchs(case, test_ops):
    import brevander

    (src, dst), suffix = case
    if isinstance(dst, dict):
        dst = {k: v + suffix if isinstance(v, str) else v for k, v in dst.items()}
    want = jsonpatch.JsonPatchWithAppend.from_diff(src, dst, generate_test_ops=test_ops).patch
    got = brevander.JsonPatchWithAppend.from_diff(src, dst, generate_test_ops=test_ops)
    assert strict(got.patch) == strict(want)
    assert strict(got.apply(src), ordered=False) == strict(dst, ordered=False) or not sound(want, src, dst)


def _dumps_ignoring_numbers(value):
    """A dumps under which numbers that differ are equal."""
    return json.dumps(value, default=str).translate(str.maketrans("0123456789", "0000000000"))


@pytest.mark.skipif(_version.JSONPATCH < (1, 45), reason="JsonPatchWithAppend is new in jsonpatch 1.45")
@pytest.mark.parametrize("name", ["JsonPatch", "JsonPatchWithAppend"])
def test_a_subclass_with_its_own_json_dumper_decides_equality_with_it(name):
    import brevander

    def subclass(module):
        return type("Mine", (getattr(module, name),), {"json_dumper": staticmethod(_dumps_ignoring_numbers)})

    src, dst = {"a": 1, "s": "ab", "l": [1, 2]}, {"a": 2, "s": "abc", "l": [3, 2, 5]}
    want = subclass(jsonpatch).from_diff(src, dst).patch
    assert strict(subclass(brevander).from_diff(src, dst).patch) == strict(want)


@pytest.mark.skipif(not _version.TEST_OPS, reason="generate_test_ops arrived in jsonpatch 1.40")
@pytest.mark.parametrize(
    "src, dst, optimization",
    [
        ({"a": SHARED}, {"c": SHARED}, False),
        ({"a": SHARED}, {"a": 1, "b": [SHARED]}, True),
        ({"a": [SHARED, 1]}, {"a": [2], "b": {"c": SHARED}}, True),
    ],
)
def test_the_values_of_tests_are_shared_as_jsonpatch_shares_them(src, dst, optimization):
    """A removed value that dst holds elsewhere: its test shares it with the
    add only where jsonpatch copies the tests with the rest (1.47 and later),
    not where it copies each test when it records it (1.40 to 1.46)."""
    import brevander

    got = brevander.JsonPatch.from_diff(src, dst, optimization, generate_test_ops=True).patch
    want = jsonpatch.JsonPatch.from_diff(src, dst, optimization, generate_test_ops=True).patch
    assert strict(got) == strict(want)
    assert sharing(got) == sharing(want)
