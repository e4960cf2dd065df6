"""Leak checks that do not rely on luck.

Each function is called many times over a table of inputs that reaches its
error paths as well as its results. Afterwards every object reachable from the
inputs (and the callables) has the reference count it had before, and the
memory that tracemalloc sees has stopped growing.
"""

from collections import OrderedDict

import jsonpatch
import pytest

from brevander import _api, _core, _options, _version
from support import strategies_hostile as h
from support.outcomes import raised, raised_as

ROUNDS = 300  # calls of each input in the warm-up, and again measured


class RaisingCopy:
    def __deepcopy__(self, memo):
        raise h.Boom("copy")


class DeletingCopy:
    """Removes a member of the dict being copied while it is copied."""

    def __init__(self, victim):
        self.victim = victim

    def __deepcopy__(self, memo):
        if self.victim.pop("gone", None) is None:
            self.victim["gone"] = 1
        return self


class ShorteningCopy:
    """Shortens the list being copied on every other copy, restores it between."""

    def __init__(self, victim):
        self.victim = victim
        self.taken = None

    def __deepcopy__(self, memo):
        if self.taken is None:
            self.taken = self.victim.pop()
        else:
            self.victim.append(self.taken)
            self.taken = None
        return self


def raising(*args):
    raise h.Boom("callable")


def returns_five(*args):
    return 5


def cyclic_list():
    a = [1, {"k": [2]}]
    a.append(a)
    return a


def dict_changing_under_copy():
    victim = {"x": None, "gone": 1}
    victim["x"] = DeletingCopy(victim)
    return victim


def list_shortening_under_copy():
    victim = [[1], None, [2], [3], [4]]
    victim[1] = ShorteningCopy(victim)
    return victim


# Hostile keys misbehave only once the inputs are built (see `armed`).
HOSTILE = h.Case()


def collides_with(key, behaviour):
    """A dict key that meets `key` in lookups and then misbehaves."""
    return h.Evil(HOSTILE, eq=behaviour, collide=key)


@pytest.fixture
def armed():
    """Lets the hostile keys misbehave for the length of a test."""
    HOSTILE.armed = True
    yield
    HOSTILE.armed = False


def raising_midway():
    yield {"op": "add", "path": "/a", "value": 1}
    raise h.Boom("midway")


# (arguments factory, expected exception type or None). Factories build fresh
# inputs once per test; the loop reuses them.
DEEPCOPY_CASES = [
    (lambda: ({"a": [1, {"b": 2.5}], "c": "text", "n": None},), None),
    (lambda: ([[1]] * 3,), None),
    (lambda: (cyclic_list(),), None),
    (lambda: ({(1, 2): [1], "a": [2]},), None),
    (lambda: ([(1, [2]), {3}, h.D(a=[1]), h.L([1]), h.I(3)],), None),
    (lambda: (h.deep_nesting(1001, "mixed"),), None),
    (lambda: ({"a": [RaisingCopy()]},), h.Boom),
    (lambda: ([1, [2, RaisingCopy()]],), h.Boom),
    (lambda: (dict_changing_under_copy(),), "dictionary changed size during iteration"),
    (lambda: (list_shortening_under_copy(),), None),
]

VALIDATE_CASES = [
    (lambda: ([], h.check), None),
    (lambda: ([{"op": "add", "path": "/a", "value": 1}, {"op": "remove", "path": "/a"}], raising), None),
    (lambda: ([{"op": "frob", "path": "/a"}], returns_five), None),
    (lambda: ([{"op": h.S("add"), "path": "/a", "value": 1}], h.check), None),
    (lambda: ([{"op": "frob", "path": "/a"}], h.check), Exception),
    (lambda: ([{"op": "add", "path": "/a"}, {"op": "frob"}], raising), h.Boom),
    (lambda: ([{"op": "add", "path": 5}], 5), TypeError),
    (lambda: (iter([{"op": "move", "path": "/a"}, "add"]), h.check), Exception),
    (lambda: (raising_midway(), h.check), h.Boom),
    (lambda: (5, h.check), TypeError),
    (lambda: ([{collides_with("op", "raise"): 1, "op": "add", "path": "/a"}], h.check), h.Boom),
    (lambda: ([{collides_with("path", "raise"): 1, "op": "add"}], h.check), h.Boom),
    (lambda: ([{"op": "add", "path": "/\ud800"}, {"op": h.S("add"), "path": "/a"}], returns_five), None),
]

DIFF_CASES = [
    (lambda: ({"a": [1, 2, {"b": 3}], "c": 1}, {"a": [2, {"b": 4}], "d": [1, 2]}), None),
    (lambda: ([1, 2, 3, [4, 5]], [[4, 5], 3, 2, 1, 0]), None),
    (lambda: ({"a": {"x": [1], "y": [2]}}, {"b": {"x": [1], "y": [2]}}), None),
    (lambda: ({"a": (1, 2)}, {"a": [1, 2]}), None),
    (lambda: ({"a": h.D(x=1)}, {"a": {"x": 1}}), None),
    (lambda: ({"\ud800": 1}, {"\ud800": 2}), None),
    (lambda: (h.deep_nesting(1001, "list"), h.deep_nesting(1001, "list")), None),
    (lambda: ({"a": [float("nan"), -0.0, 10**400]}, {"a": [0.0, float("nan")]}), None),
    (lambda: ({"k": [collides_with("a", "raise")]}, {"k": [collides_with("a", "raise"), 1]}), None),
]


def patch_values_are_copied():
    return [{"op": "add", "path": "/a", "value": [1, {"b": 2}]}, {"op": "copy", "from": "/a", "path": "/c"}]


APPLY_CASES = [
    (lambda: (patch_values_are_copied(), {}, False, h.get_operation, h.add_stage), None),
    (
        lambda: (
            [
                {"op": "replace", "path": "/a/0", "value": {"x": 1}},
                {"op": "remove", "path": "/b"},
                {"op": "move", "from": "/a/0", "path": "/m"},
                {"op": "test", "path": "/m", "value": {"x": 1}},
            ],
            {"a": [1, 2], "b": 3},
            False,
            raising,
            raising,
        ),
        None,
    ),
    (
        lambda: ([{"op": "move", "from": "/a", "path": "/b/c"}], {"a": 1}, False, h.get_operation, h.add_stage),
        Exception,
    ),
    (lambda: ([{"op": "move", "from": "/a", "path": "/b/c"}], {"a": 1}, False, h.get_operation, raising), h.Boom),
    (lambda: ([{"op": "remove", "path": "/x"}], {}, False, h.get_operation, h.add_stage), Exception),
    (
        lambda: (
            [{"op": "add", "path": "/a", "value": 1}, {"op": "frob", "path": "/a"}],
            {},
            True,
            raising,
            h.add_stage,
        ),
        h.Boom,
    ),
    (lambda: ([{"op": "test", "path": "/a", "value": 2}], {"a": 1}, False, raising, raising), h.Boom),
    (lambda: ([{"op": "remove", "path": "/x"}], {}, False, lambda op: h.OddOperation("raise"), raising), h.Boom),
    (lambda: ([{"op": "remove", "path": "/x"}], {}, False, lambda op: h.OddOperation([1]), raising), None),
    (lambda: ([{"op": "add", "path": "/a", "value": RaisingCopy()}], {}, False, raising, raising), h.Boom),
    (lambda: ([], {"a": RaisingCopy()}, False, raising, raising), h.Boom),
    (lambda: ([], {"a": [1]}, 1, raising, raising), TypeError),
    (lambda: (5, {}, False, raising, raising), TypeError),
    (lambda: (raising_midway(), {}, False, raising, raising), h.Boom),
    (lambda: ([{collides_with("value", "raise"): 1, "op": "add", "path": "/a"}], {}, False, raising, raising), h.Boom),
    (
        lambda: (
            [{"op": "replace", "path": "", "value": [1]}, {"op": "add", "path": "/-", "value": 2}],
            {"a": 1},
            False,
            raising,
            raising,
        ),
        None,
    ),
    (lambda: ([{"op": "add", "path": "/a", "value": 1}], h.D(), False, h.get_operation, h.add_stage), None),
]


@pytest.mark.parametrize(
    "name, table",
    [("deepcopy", DEEPCOPY_CASES), ("validate", VALIDATE_CASES), ("diff", DIFF_CASES), ("apply", APPLY_CASES)],
)
def test_no_leak_over_many_calls(name, table, request, leak_check):
    check_table(getattr(_core, name), table, request, leak_check, [h.check])


def check_table(function, table, request, leak_check, inputs):
    """Each case of `table` gives its expected outcome, and many rounds of
    them leave nothing behind."""
    cases = [(factory(), expected) for factory, expected in table]
    request.getfixturevalue("armed")
    for args, expected in cases:
        error = raised(lambda: function(*args))
        assert raised_as(error, expected), (args, error)

    # Generators are spent after one call: the loop uses them spent, which is
    # the path of an empty patch.
    def one_round():
        for args, _expected in cases:
            raised(lambda: function(*args))

    leak_check(one_round, ROUNDS, inputs=[cases, raising, returns_five, *inputs])


class FailingUndo:
    """An undo object whose rollback raises."""

    def rollback(self):
        raise h.Boom("rollback")


def running_with_failing_undo(op, doc):
    """A run_operation that applies nothing to an operation that is not
    exactly a dict, answering an undo object that fails, and raises for
    the others."""
    if type(op) is dict:
        raise h.Boom("run")
    return doc, FailingUndo()


def current(atomic):
    """The callables of the apply of 1.35 and later, jsonpatch's own."""
    return _api._callables(jsonpatch.JsonPatch([])._get_operation)[atomic]


def options_apply(patch, doc, in_place, atomic, callables, mode=7):
    get_operation, run, stage = callables
    return _options.apply(patch, doc, in_place, atomic, mode, get_operation, run, stage)


FAILING_LAST = [
    {"op": "remove", "path": "/a"},
    {"op": "add", "path": "/l/0", "value": [1]},
    {"op": "replace", "path": "/l/1", "value": {"x": 1}},
    {"op": "move", "from": "/d/k", "path": "/n"},
    {"op": "test", "path": "/n", "value": True},
]

# (arguments factory, expected exception type or None) for `options_apply`.
# In place only where the patch fails atomically, so that every round sees
# the same document.
OPTIONS_APPLY_CASES = [
    (
        lambda: (FAILING_LAST, {"a": 1, "l": [0, 2], "d": {"k": 1}}, True, True, current(True)),
        jsonpatch.JsonPatchTestFailed,
    ),
    # A dict subclass sends its operations to jsonpatch, whose journals are undone.
    (
        lambda: (FAILING_LAST, {"a": 1, "l": [0, 2], "d": h.D(k=1)}, True, True, current(True)),
        jsonpatch.JsonPatchTestFailed,
    ),
    (lambda: (FAILING_LAST[:-1], {"a": 1, "l": [0, 2], "d": {"k": 1}}, False, True, current(True)), None),
    (
        lambda: ([{"op": "move", "from": "/a", "path": "/l/9"}], {"a": 1, "l": []}, True, True, current(True)),
        jsonpatch.JsonPatchConflict,
    ),
    (
        lambda: (
            [{"op": "test", "path": "", "value": {"a": [1.0, None, "x"]}}],
            {"a": [1, None, "x"]},
            False,
            False,
            current(False),
        ),
        None,
    ),
    (
        lambda: (
            [{"op": "remove", "path": "/a"}, OrderedDict(op="add", path="/b", value=1), {"op": "remove", "path": "/x"}],
            {"a": 1},
            True,
            True,
            (jsonpatch.JsonPatch([])._get_operation, running_with_failing_undo, current(True)[2]),
        ),
        h.Boom,
    ),
    (
        lambda: (
            [{"op": "remove", "path": "/a"}, {"op": "add", "path": "/a/b/c", "value": 1}],
            {"a": 1},
            True,
            True,
            (h.get_operation, returns_five, returns_five),
        ),
        "a journaled step answered no (document, undo) pair",
    ),
    (
        lambda: (
            [{"op": "remove", "path": "/a"}, {"op": "remove", "path": "/x"}],
            {"a": 1},
            True,
            True,
            (h.get_operation, raising, raising),
        ),
        h.Boom,
    ),
    (lambda: ([], {}, True, True, current(True), "7"), TypeError),
]


@pytest.mark.skipif(not _version.ATOMIC, reason="the journals of jsonpatch's operations arrived in 1.42")
def test_no_leak_in_the_apply_of_later_releases(request, leak_check):
    check_table(options_apply, OPTIONS_APPLY_CASES, request, leak_check, [])
