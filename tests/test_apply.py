"""`_core.apply`: which operations are done natively and which go back to
Python, what the callables receive, and what the call returns.

The Python layer is played by a `Recorder`, whose stand-in callables note
every call with its arguments; the differential tests against jsonpatch
itself are in test_apply_differential.py, and the RFC 6902 vectors in
test_conformance.py.
"""

import copy
import itertools

import jsonpatch
import pytest

from brevander import _core
from support.equality import strict_equal
from support.outcomes import outcome
from support.reference_apply import native_apply, reference_apply
from support.strategies import DictSub, ListSub


class Rejected(Exception):
    """Raised by the recording `get_operation` for operations it refuses."""


class Recorder:
    """Stand-ins for `get_operation` and `add_stage`.

    `get_operation` returns an operation object whose `apply` notes the
    document and returns `result(doc)` (the same document by default);
    `add_stage` notes its arguments and returns `stage(doc)`.
    """

    def __init__(self, reject=lambda op: False, result=None, stage=None):
        self.calls = []
        self.reject = reject
        self.result = result or (lambda doc: doc)
        self.stage = stage or (lambda doc: doc)

    def get_operation(self, op):
        self.calls.append(("get_operation", op))
        if self.reject(op):
            raise Rejected(op)
        return StandInOperation(self, op)

    def add_stage(self, doc, path, value):
        self.calls.append(("add_stage", copy.deepcopy(doc), path, value))
        return self.stage(doc)

    def kinds(self):
        return [call[0] for call in self.calls]

    def apply(self, patch, doc, in_place=True):
        return _core.apply(patch, doc, in_place, self.get_operation, self.add_stage)


class StandInOperation:
    def __init__(self, recorder, op):
        self.recorder = recorder
        self.op = op

    def apply(self, doc):
        self.recorder.calls.append(("apply", self.op, doc))
        return self.recorder.result(doc)


NATIVE = []
DELEGATED = ["get_operation", "apply"]
UNUSUAL = ["get_operation", "get_operation", "apply"]
STAGED = ["add_stage"]


def add(path, value):
    return {"op": "add", "path": path, "value": value}


def move(source, path):
    return {"op": "move", "from": source, "path": path}


def copy_op(source, path):
    return {"op": "copy", "from": source, "path": path}


def check(path, value):
    return {"op": "test", "path": path, "value": value}


def replace(path, value):
    return {"op": "replace", "path": path, "value": value}


def remove(path):
    return {"op": "remove", "path": path}


# (document, one operation, resulting document, calls made). A delegated
# operation's stand-in returns the document it gets, so its result is the
# document as the native paths left it.
CASES = [
    # add
    ({}, add("/a", [1]), {"a": [1]}, NATIVE),
    ({"a": [1, 2]}, add("/a/0", 9), {"a": [9, 1, 2]}, NATIVE),
    ({"a": [1, 2]}, add("/a/2", 9), {"a": [1, 2, 9]}, NATIVE),
    ({"a": [1, 2]}, add("/a/-", 9), {"a": [1, 2, 9]}, NATIVE),
    ({"x": 1}, add("/x", 2), {"x": 2}, NATIVE),
    ({"x": 1}, add("/y", 2), {"x": 1, "y": 2}, NATIVE),
    ({"a": 1}, add("", [1]), [1], NATIVE),
    ([1], add("", {"k": 1}), {"k": 1}, NATIVE),
    ({"a/b": {}}, add("/a~1b/~0", 1), {"a/b": {"~": 1}}, NATIVE),
    ({}, add("/", 1), {"": 1}, NATIVE),
    ({"a": [1, 2]}, add("/a/3", 9), {"a": [1, 2]}, DELEGATED),
    ({"a": [1]}, add("/a/01", 9), {"a": [1]}, DELEGATED),
    ({"a": [1]}, add("/a/+1", 9), {"a": [1]}, DELEGATED),
    ({"a": [1]}, add("/a/-1", 9), {"a": [1]}, DELEGATED),
    ({"a": [1]}, add("/a/18446744073709551615", 9), {"a": [1]}, DELEGATED),
    ({"a": [1]}, add("/a/18446744073709551616", 9), {"a": [1]}, DELEGATED),
    ({}, add("/a/b", 1), {}, DELEGATED),
    ({"a": 5}, add("/a/x", 1), {"a": 5}, DELEGATED),
    ({"a": "str"}, add("/a/0", 1), {"a": "str"}, DELEGATED),
    ({"a": [{}, {}]}, add("/a/2/x", 1), {"a": [{}, {}]}, DELEGATED),
    ({"a": [{"x": 1}]}, add("/a/-/x", 1), {"a": [{"x": 1}]}, DELEGATED),
    (5, add("", 1), 5, DELEGATED),
    (DictSub(a=1), add("", 1), DictSub(a=1), DELEGATED),
    (DictSub(a=1), add("/b", 1), DictSub(a=1), DELEGATED),
    ({"a": ListSub([1])}, add("/a/0", 1), {"a": ListSub([1])}, DELEGATED),
    ({}, {"op": "add", "path": "/a"}, {}, DELEGATED),
    # remove
    ({"a": 1, "b": 2}, remove("/a"), {"b": 2}, NATIVE),
    ({"a": [1, 2]}, remove("/a/0"), {"a": [2]}, NATIVE),
    ({"": 1}, remove("/"), {}, NATIVE),
    ({}, remove("/x"), {}, DELEGATED),
    ({"a": 1}, remove(""), {"a": 1}, DELEGATED),
    ({"a": [1]}, remove("/a/1"), {"a": [1]}, DELEGATED),
    ({"a": [1]}, remove("/a/-"), {"a": [1]}, DELEGATED),
    ({1: "x"}, remove("/1"), {1: "x"}, DELEGATED),
    (DictSub(a=1), remove("/a"), DictSub(a=1), DELEGATED),
    # replace
    ({"a": 1}, replace("", 7), 7, NATIVE),
    (3, replace("", 7), 7, NATIVE),
    (DictSub(a=1), replace("", [7]), [7], NATIVE),
    ({"a": [10, 20]}, replace("/a/1", 5), {"a": [10, 5]}, NATIVE),
    ({"a": 1, "b": 2}, replace("/a", 5), {"a": 5, "b": 2}, NATIVE),
    ({"a": []}, replace("/a/-", 1), {"a": []}, DELEGATED),
    ({"-": 1}, replace("/-", 2), {"-": 1}, DELEGATED),
    ({"a": [1]}, replace("/a/1", 1), {"a": [1]}, DELEGATED),
    ({}, replace("/a", 1), {}, DELEGATED),
    ({"a": 1}, {"op": "replace", "path": "/a"}, {"a": 1}, DELEGATED),
    # test
    ({"a": True}, check("/a", 1), {"a": True}, NATIVE),
    ({"a": [1]}, check("/a/0", 1.0), {"a": [1]}, NATIVE),
    ({"a": 1}, check("", {"a": 1}), {"a": 1}, NATIVE),
    (5, check("", 5), 5, NATIVE),
    ({"a/b": {"~": 1}}, check("/a~1b/~0", 1), {"a/b": {"~": 1}}, NATIVE),
    ({"a": 2}, check("/a", 1), {"a": 2}, DELEGATED),
    ({"a": 1}, check("/b", 1), {"a": 1}, DELEGATED),
    ({"a": [1]}, check("/a/-", 1), {"a": [1]}, DELEGATED),
    ({"a": 1}, check("/a/b", 1), {"a": 1}, DELEGATED),
    ({"a": 1}, {"op": "test", "path": "/a"}, {"a": 1}, DELEGATED),
    # move
    ({"a": 1}, move("/a", "/a"), {"a": 1}, NATIVE),
    ({"a": 1}, move("/a", "/b"), {"b": 1}, NATIVE),
    ({"a": [1, 2, 3]}, move("/a/0", "/a/-"), {"a": [2, 3, 1]}, NATIVE),
    ({"l": [{}, {}]}, move("/l/0", "/l/0/x"), {"l": [{"x": {}}]}, NATIVE),
    ({"a": {"b": 1}}, move("/a/b", "/c"), {"a": {}, "c": 1}, NATIVE),
    ({}, move("/a", "/a"), {}, DELEGATED),
    ({"a": {}}, move("/a", "/a/b"), {"a": {}}, DELEGATED),
    ({"a": {"b": {}}}, move("/a", "/a/b/c"), {"a": {"b": {}}}, DELEGATED),
    ({"a": 1}, move("", "/b"), {"a": 1}, DELEGATED),
    ({"a": 1}, {"op": "move", "path": "/b"}, {"a": 1}, DELEGATED),
    ({"a": 1}, move("a", "/b"), {"a": 1}, DELEGATED),
    ({"a": 1}, move(5, "/b"), {"a": 1}, DELEGATED),
    ({"a": [1]}, move("/a/-", "/b"), {"a": [1]}, DELEGATED),
    ({"a": 1}, move("/a", "/b/c"), {}, STAGED),
    # copy
    ({"x": 1}, copy_op("", "/self"), {"x": 1, "self": {"x": 1}}, NATIVE),
    ([1], copy_op("", "/-"), [1, [1]], NATIVE),
    ({"a": {"b": 1}}, copy_op("/a", "/a/c"), {"a": {"b": 1, "c": {"b": 1}}}, NATIVE),
    ({"a": [1]}, copy_op("/a/0", "/a/0"), {"a": [1, 1]}, NATIVE),
    ({}, copy_op("/a", "/b"), {}, DELEGATED),
    ({"a": 1}, {"op": "copy", "path": "/b"}, {"a": 1}, DELEGATED),
    ({"a": 1}, copy_op("/a~", "/b"), {"a": 1}, DELEGATED),
    ({"a": [1]}, copy_op("/a/0", "/a/5"), {"a": [1]}, STAGED),
    (5, copy_op("", "/x"), 5, STAGED),
    # unusual operations: screened first, then delegated in their turn
    ({}, {"op": "frobnicate", "path": "/a"}, {}, UNUSUAL),
    ({}, {"op": "ADD", "path": "/a", "value": 1}, {}, UNUSUAL),
    ({}, {"op": "add", "value": 1}, {}, UNUSUAL),
    ({}, {"op": "add", "path": "a", "value": 1}, {}, UNUSUAL),
    ({}, {"op": "add", "path": "/a~2", "value": 1}, {}, UNUSUAL),
    ({}, {"op": "add", "path": 1, "value": 1}, {}, UNUSUAL),
    ({}, {"op": "add", "path": "/\ud800", "value": 1}, {}, UNUSUAL),
    ({}, DictSub(op="add", path="/a", value=1), {}, UNUSUAL),
    ({}, [("op", "add")], {}, UNUSUAL),
]


@pytest.mark.parametrize("doc, op, expected, calls", CASES)
def test_native_or_delegated(doc, op, expected, calls):
    recorder = Recorder()
    result = recorder.apply([op], doc)
    assert strict_equal(result, expected)
    assert recorder.kinds() == calls
    for call in recorder.calls:
        if call[0] == "get_operation":
            assert call[1] is op


def test_delegation_hands_over_the_working_document_and_takes_the_result():
    replacement = {"replaced": True}
    recorder = Recorder(result=lambda doc: replacement)
    doc = {"a": 1}
    ops = [add("/b", 2), remove("/missing"), add("/c", 3)]
    result = recorder.apply(ops, doc)
    assert recorder.calls == [("get_operation", ops[1]), ("apply", ops[1], doc)]
    assert doc == {"a": 1, "b": 2}
    assert result is replacement and result == {"replaced": True, "c": 3}


def test_add_stage_gets_the_document_after_the_removal_the_path_and_the_value():
    moved = [1, 2]
    doc = {"a": moved, "b": 0}
    op = move("/a", "/b/c")
    staged = {"staged": True}
    recorder = Recorder(stage=lambda doc: staged)
    result = recorder.apply([op, add("/x", 1)], doc)
    [(kind, seen, path, value)] = recorder.calls
    assert kind == "add_stage"
    assert seen == {"b": 0}
    assert path is op["path"]
    assert value is moved
    assert result is staged and result == {"staged": True, "x": 1}


def test_copy_hands_a_copy_to_add_stage():
    doc = {"a": [{"b": 1}]}
    recorder = Recorder()
    recorder.apply([copy_op("/a/0", "/a/7")], doc)
    [(_, _, path, value)] = recorder.calls
    assert path == "/a/7"
    assert value == {"b": 1} and value is not doc["a"][0]


def test_add_stage_reads_the_path_when_it_is_needed():
    later = move("/a", "/x/y")

    def retarget(doc):
        later["path"] = "/p/q"
        return doc

    recorder = Recorder(result=retarget)
    recorder.apply([remove("/missing"), later], {"a": 1})
    assert recorder.calls[-1][:3] == ("add_stage", {}, "/p/q")


def test_add_stage_without_a_path_is_an_internal_error():
    later = move("/a", "/x/y")

    def drop_path(doc):
        del later["path"]
        return doc

    recorder = Recorder(result=drop_path)
    with pytest.raises(BaseException) as raised:
        recorder.apply([remove("/missing"), later], {"a": 1})
    assert not isinstance(raised.value, Exception)
    assert type(raised.value).__name__ == "InternalError"


def test_members_are_read_when_the_operation_runs():
    later = add("/a", 1)

    def change_value(doc):
        later["value"] = [2]
        return doc

    recorder = Recorder(result=change_value)
    result = recorder.apply([remove("/missing"), later], {})
    assert result == {"a": [2]} and result["a"] is not later["value"]


def test_get_operation_calls_count():
    """Twice for an unusual operation (screened, then delegated), once for a
    classified one that is delegated, never for a native one."""
    unusual = {"op": "frobnicate", "path": "/a"}
    delegated = remove("/missing")
    recorder = Recorder()
    doc = {}
    recorder.apply([add("/a", 1), unusual, delegated, unusual, replace("/a", 2)], doc)
    assert [(kind, op) for kind, op, *_ in recorder.calls] == [
        ("get_operation", unusual),
        ("get_operation", unusual),
        ("get_operation", unusual),
        ("apply", unusual),
        ("get_operation", delegated),
        ("apply", delegated),
        ("get_operation", unusual),
        ("apply", unusual),
    ]
    assert all(call[2] is doc for call in recorder.calls if call[0] == "apply")


@pytest.mark.parametrize("in_place", [True, False])
def test_rejected_unusual_operation_changes_nothing(in_place):
    doc = {"a": 1}
    unusual = {"op": "frobnicate", "path": "/a"}
    recorder = Recorder(reject=lambda op: op is unusual)
    patch = [add("/b", 2), remove("/a"), unusual, remove("/missing")]
    with pytest.raises(Rejected):
        recorder.apply(patch, doc, in_place)
    assert doc == {"a": 1}
    assert recorder.calls == [("get_operation", unusual)]


def test_no_rollback_in_place():
    doc = {"a": 1}
    with pytest.raises(jsonpatch.JsonPatchConflict):
        native_apply([add("/b", 2), remove("/a"), remove("/missing"), add("/c", 3)], doc, True)
    assert doc == {"b": 2}


def test_no_rollback_after_a_failing_test():
    doc = {"a": [1]}
    with pytest.raises(jsonpatch.JsonPatchTestFailed):
        native_apply([add("/a/-", 2), check("/a/0", 5), add("/b", 3)], doc, True)
    assert doc == {"a": [1, 2]}


@pytest.mark.parametrize("doc", [{"a": [1]}, [1, {"b": 2}], 5, None, DictSub(a=1)], ids=lambda d: type(d).__name__)
def test_empty_patch(doc):
    assert Recorder().apply([], doc, True) is doc
    copied = Recorder().apply([], doc, False)
    assert strict_equal(copied, doc)
    if isinstance(doc, (dict, list)):
        assert copied is not doc


def test_copying_leaves_the_input_alone_even_through_delegation():
    doc = {"a": {"b": [1]}}

    def change(doc):
        doc["a"]["b"].append("delegated")
        return doc

    result = Recorder(result=change).apply([add("/a/b/-", 2), remove("/missing"), move("/a/b", "/c")], doc, False)
    assert doc == {"a": {"b": [1]}}
    assert result == {"a": {}, "c": [1, 2, "delegated"]}


def test_stored_values_are_copies_and_moves_keep_the_object():
    value = {"k": [1]}
    inner = [3]
    doc = {"inner": inner, "l": []}
    patch = [
        add("/a", value),
        replace("/inner", value),
        add("/l/-", value),
        replace("", {"doc": value, "moved": inner}),
        move("/moved", "/again"),
        copy_op("/again", "/copied"),
    ]
    result = Recorder().apply(patch, doc, True)
    assert result == {"doc": value, "again": inner, "copied": inner}
    assert result["doc"] is not value and result["doc"]["k"] is not value["k"]
    assert result["copied"] is not result["again"]
    # the value taken out by a move is stored itself
    again = [4]
    result = Recorder().apply([move("/a", "/b")], {"a": again}, True)
    assert result["b"] is again


def test_exceptions_of_the_callables_pass_unchanged():
    boom = ValueError("boom")

    def fail(*args):
        raise boom

    for patch, target in [
        ([remove("/missing")], "get_operation"),
        ([move("/a", "/b/c")], "add_stage"),
    ]:
        get_operation = fail if target == "get_operation" else Recorder().get_operation
        add_stage = fail if target == "add_stage" else Recorder().add_stage
        with pytest.raises(ValueError) as raised:
            _core.apply(patch, {"a": 1}, True, get_operation, add_stage)
        assert raised.value is boom
    recorder = Recorder(result=fail)
    with pytest.raises(ValueError) as raised:
        recorder.apply([remove("/missing")], {})
    assert raised.value is boom


class RaisingKey:
    """Hashes like `text`, and raises when compared with it while armed (the
    dict holding it is built disarmed)."""

    armed = False

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        if RaisingKey.armed:
            raise LookupError("compared " + self.text)
        return False


class RaisingValue:
    def __ne__(self, other):
        raise LookupError("unequal?")


@pytest.mark.parametrize(
    "patch, doc, message",
    [
        ([{RaisingKey("op"): 1, "op": "add", "path": "/a", "value": 1}], {}, "compared op"),
        ([{"op": "add", RaisingKey("path"): 1, "path": "/a", "value": 1}], {}, "compared path"),
        ([add("/a/b", 1)], {RaisingKey("a"): 1, "a": {}}, "compared a"),
        ([add("/a/b", 1)], {"a": {RaisingKey("b"): 1}}, "compared b"),
        ([remove("/a")], {RaisingKey("a"): 1, "a": 1}, "compared a"),
        ([{"op": "add", "path": "/a", RaisingKey("value"): 1, "value": 1}], {}, "compared value"),
        ([{"op": "move", "path": "/a", RaisingKey("from"): 1, "from": "/b"}], {}, "compared from"),
        ([check("/a", 1)], {"a": RaisingValue()}, "unequal?"),
    ],
)
def test_errors_of_lookups_and_comparisons_pass_unchanged(patch, doc, message):
    recorder = Recorder()
    RaisingKey.armed = True
    try:
        with pytest.raises(LookupError, match=message):
            recorder.apply(patch, doc)
    finally:
        RaisingKey.armed = False
    assert recorder.calls == []


def raising_generator():
    yield add("/a", 1)
    raise KeyError("patch")


@pytest.mark.parametrize(
    "patch, expected",
    [
        ((add("/a", 1), add("/b", 2)), {"a": 1, "b": 2}),
        ((op for op in [add("/a", 1), remove("/a")]), {}),
        ({"patch": 1}, None),
    ],
)
def test_any_iterable_patch(patch, expected):
    recorder = Recorder(reject=lambda op: True)
    if expected is None:
        # a dict yields its keys, which are unusual operations
        with pytest.raises(Rejected):
            recorder.apply(patch, {})
        assert recorder.calls == [("get_operation", "patch")]
    else:
        assert recorder.apply(patch, {}) == expected


@pytest.mark.parametrize("patch, error", [(5, TypeError), (raising_generator(), KeyError)], ids=["int", "generator"])
def test_unreadable_patch(patch, error):
    doc = {}
    with pytest.raises(error):
        Recorder().apply(patch, doc)
    assert doc == {}


# ---------------------------------------------------------------------------
# Leaks: every way out releases what it took.


def leak_patches():
    """Mixed patches: native, delegated, staged, unusual, raising."""
    return [
        ([add("/a", [1, {"b": 2}]), replace("/a/1/b", 3), move("/a", "/c"), check("/c/0", 1)], {"x": [1, 2]}),
        ([copy_op("", "/self"), copy_op("/x", "/y"), remove("/x/0")], {"x": [1, 2]}),
        ([remove("/missing")], {"x": 1}),
        ([move("/x", "/q/r")], {"x": [1]}),
        ([{"op": "frobnicate", "path": "/a"}], {}),
        ([add("/x/-", 1), check("/x/0", 99)], {"x": [1]}),
        ([add("/a", 1), {"op": "add", "path": "/a~2", "value": 1}], {}),
        ([replace("", {"new": [1]}), add("/new/5", 1)], {}),
        ([add("/d/k", [1])], {"d": DictSub(k=1)}),
    ]


def test_no_leaks(leak_check):
    cases = leak_patches()

    def one_round():
        for patch, doc in cases:
            for in_place in (False, True):
                try:
                    native_apply(patch, copy.deepcopy(doc) if in_place else doc, in_place)
                except Exception:  # noqa: BLE001 - raising patches are part of the mix
                    pass

    leak_check(one_round, 1000, inputs=cases)


def test_many_distinct_member_names():
    """More names than any table of keys holds, within a call and across
    calls, non-ASCII ones among them, used again after others have come
    between."""
    names = [f"k{i}" for i in range(1500)] + ["ключ", "🙂", "a/b", "~", "", "k1 "]
    pointers = ["/d/" + name.replace("~", "~0").replace("/", "~1") for name in names]
    doc = {"d": {name: {"v": i} for i, name in enumerate(names[::2])}}
    adds = [add(p + "/w" if i % 2 == 0 else p, [i]) for i, p in enumerate(pointers)]
    state = reference_apply(copy.deepcopy(adds), copy.deepcopy(doc), False)
    later = [
        check(p, state["d"][name]) if i % 3 else remove(p)
        for i, (name, p) in enumerate(reversed(list(zip(names, pointers))))
    ]
    patch = adds + later
    reference = outcome(lambda: reference_apply(copy.deepcopy(patch), copy.deepcopy(doc), False))
    # The second call finds the keys the first one left behind.
    for _ in range(2):
        native = outcome(lambda: native_apply(copy.deepcopy(patch), copy.deepcopy(doc), False))
        assert native[0] == "returned"
        assert native == reference


@pytest.mark.parametrize(
    "count, length",
    [
        (3000, 6),  # more names per call than the keys kept between calls
        (1, 1 << 20),  # one long name per call
    ],
)
def test_keys_kept_between_calls_are_let_go(count, length, leak_check):
    """The keys that one call leaves for the next are released again once
    other names take their place, and a long name is not kept at all."""

    rounds = itertools.count()

    def one_round():
        # New names every round, each round's as long as the last one's.
        number = next(rounds)
        names = [f"{number:04}-{i}-".ljust(length, "x") for i in range(count)]
        result = native_apply([add(f"/{name}", 0) for name in names], {}, False)
        assert len(result) == count

    # One round fills the keys kept between calls.
    leak_check(one_round, 128, warmup=2)


class ReenteringKey:
    """Hashes like `text`; comparing it, once armed, runs a whole other patch
    over many other member names, which replaces every key the earlier calls
    made. Unarmed, it compares unequal and runs nothing, so that building a
    document around it leaves those keys in place."""

    def __init__(self, text):
        self.text = text
        self.compared = 0
        self.armed = False

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        if not self.armed:
            return False
        self.compared += 1
        # From here on only the caller of the lookup keeps `other` alive.
        del other
        names = [f"m{i}" for i in range(20000)]
        inner = native_apply([add(f"/{name}", i) for i, name in enumerate(names)], {}, False)
        assert inner == {name: i for i, name in enumerate(names)}
        return False


# The member is named by more than one character: a one-character str is a
# shared object of the interpreter that is never freed, which would hide a
# key released too early.
@pytest.mark.parametrize(
    "op, expected",
    [
        (add("/ab/b", 1), {"b": 1}),
        (replace("/ab", 2), 2),
        (check("/ab", {}), {}),
    ],
)
def test_keys_survive_a_nested_apply_during_their_lookup(op, expected):
    """The key being looked up stays alive while the lookup runs Python code
    that applies other patches, also when an earlier call made it."""
    native_apply([op], {"ab": {}}, True)
    key = ReenteringKey("ab")
    doc = {key: 0, "ab": {}}
    key.armed = True
    result = native_apply([op], doc, True)
    assert key.compared >= 1
    assert result["ab"] == expected
    assert result[key] == 0
