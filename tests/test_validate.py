"""validate: classified operations pass natively, unusual ones go to `check`.

An operation reaches `check` exactly when it cannot be classified, so a
recording `check` shows the classification rules (operation names, pointer
syntax, exact types) from outside.
"""

import pytest

from brevander._core import validate


class StrSub(str):
    pass


class DictSub(dict):
    pass


class Opaque:
    """A member value the classification must never look at."""

    def __repr__(self):
        return "Opaque()"


class Recorder:
    def __init__(self, fail_on=None):
        self.calls = []
        self.fail_on = fail_on

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.fail_on is not None and len(self.calls) == self.fail_on:
            raise ValueError("rejected")
        return "ignored"


def is_unusual(op):
    check = Recorder()
    assert validate([op], check) is None
    assert all(kwargs == {} and len(args) == 1 and args[0] is op for args, kwargs in check.calls)
    return len(check.calls) == 1


CLASSIFIED = [
    {"op": "add", "path": "/a", "value": 1},
    {"op": "add", "path": "/a"},  # "value" is not looked at
    {"op": "move", "path": "/b"},  # nor "from"
    {"op": "copy", "path": "/b", "from": 5},
    {"op": "remove", "path": "/a", "extra": Opaque()},
    {"op": "replace", "path": "", "value": 1},
    {"op": "test", "path": ""},
    {"op": "test", "path": "/"},
    {"op": "add", "path": "/a~1b/~0c"},
    {"op": "add", "path": "/~01"},
    {"op": "add", "path": "/a//b/"},
    {"op": "add", "path": "/-/-"},
    {"op": "add", "path": "/\u00e9\u4e2d\U0001f600"},
]

UNUSUAL = [
    DictSub({"op": "add", "path": "/a", "value": 1}),
    {"op": "ADD", "path": "/a"},
    {"op": "add ", "path": "/a"},
    {"op": "ad", "path": "/a"},
    {"op": "add"},
    {"op": "add", "path": "a"},
    {"op": "add", "path": "a/b"},
    {"op": "add", "path": "/a~2"},
    {"op": "add", "path": "/a~"},
    {"op": "add", "path": "~0"},
    {"op": "add", "path": "/\udc80"},
    {"op": "add", "path": 1},
    {"op": "add", "path": None},
    {"op": "add", "path": StrSub("/a")},
    {"op": "add", "path": b"/a"},
    {"op": StrSub("add"), "path": "/a"},
    {"op": "\udc80", "path": "/a"},
    {"path": "/a"},
    {"op": 1, "path": "/a"},
    [("op", "add"), ("path", "/a")],
    "add",
    None,
]


@pytest.mark.parametrize("op", CLASSIFIED, ids=repr)
def test_classified_operations_never_reach_check(op):
    assert not is_unusual(op)


@pytest.mark.parametrize("op", UNUSUAL, ids=repr)
def test_unusual_operations_reach_check(op):
    assert is_unusual(op)


def test_check_called_once_per_unusual_operation_in_order():
    first, second = {"op": "frob", "path": "/a"}, {"op": "x"}
    check = Recorder()
    patch = [first, {"op": "add", "path": "/a"}, second, {"op": "remove", "path": "/b"}]
    assert validate(patch, check) is None
    assert [args[0] for args, _ in check.calls] == [first, second]
    assert check.calls[0][0][0] is first and check.calls[1][0][0] is second


def test_check_exception_passes_through_and_stops():
    check = Recorder(fail_on=1)
    with pytest.raises(ValueError, match="rejected") as info:
        validate([{"op": "frob"}, {"op": "frob2"}], check)
    assert type(info.value) is ValueError
    assert len(check.calls) == 1


def test_empty_patch_never_calls_check():
    assert validate([], Recorder(fail_on=1)) is None
    assert validate((), "not callable") is None


def test_generator_is_consumed_before_check_is_called():
    events = []

    def patch():
        for name in ("frob", "add", "frob"):
            events.append(f"yield {name}")
            yield {"op": name, "path": "/a"}

    def check(op):
        events.append("check")

    validate(patch(), check)
    assert events == ["yield frob", "yield add", "yield frob", "check", "check"]


@pytest.mark.parametrize(
    "patch",
    [{"op": "add", "path": "/a"}, "ab", b"\x01"],
    ids=["dict-yields-keys", "str-yields-chars", "bytes-yields-ints"],
)
def test_any_iterable_is_read(patch):
    check = Recorder()
    validate(patch, check)
    assert [args[0] for args, _ in check.calls] == list(patch)


def test_iteration_errors_pass_through_before_any_check():
    def patch():
        yield {"op": "frob"}
        yield {"op": "add", "path": "/a"}
        raise KeyError("midway")

    check = Recorder()
    with pytest.raises(KeyError, match="midway"):
        validate(patch(), check)
    assert check.calls == []
    with pytest.raises(TypeError, match="not iterable"):
        validate(5, check)


def test_non_callable_check_fails_only_at_first_unusual_operation():
    assert validate([{"op": "add", "path": "/a"}], 42) is None
    with pytest.raises(TypeError, match="'int' object is not callable"):
        validate([{"op": "add", "path": "/a"}, {"op": "frob"}], 42)


class ExplodingKey(str):
    """A key whose comparison with "op" or "path" raises inside the dict lookup."""

    def __hash__(self):
        return hash(self.target)

    def __eq__(self, other):
        raise RuntimeError(f"compare {self.target}")

    def __init__(self, target):
        self.target = target


@pytest.mark.parametrize(
    "op, message",
    [
        ({ExplodingKey("op"): 1}, "compare op"),
        ({"op": "add", ExplodingKey("path"): 1}, "compare path"),
    ],
)
def test_lookup_errors_pass_through(op, message):
    with pytest.raises(RuntimeError, match=message):
        validate([op], Recorder())


def test_path_is_read_only_after_a_known_op_name():
    # With an unknown op name the "path" lookup (which would raise) never happens.
    op = {"op": "frob", ExplodingKey("path"): 1}
    check = Recorder()
    validate([op], check)
    assert len(check.calls) == 1
