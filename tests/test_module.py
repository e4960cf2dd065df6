"""The module surface: attributes, signatures and the exact argument errors."""

import inspect
from importlib import metadata

import pytest

from brevander import _core

NAMES = ["diff", "apply", "validate", "deepcopy"]


def test_attributes_and_all():
    assert _core.__all__ == ["diff", "apply", "validate", "deepcopy", "__version__"]
    # The build hands the version of pyproject.toml to the module.
    assert _core.__version__ == metadata.version("brevander")
    assert _core.__doc__ == ""
    for name in NAMES:
        function = getattr(_core, name)
        assert function.__name__ == name
        assert function.__module__ == "brevander._core"


@pytest.mark.parametrize(
    "name, signature",
    [
        ("diff", "(src, dst)"),
        ("apply", "(patch, obj, in_place, get_operation, add_stage)"),
        ("validate", "(patch, check)"),
        ("deepcopy", "(x)"),
    ],
)
def test_text_signature(name, signature):
    function = getattr(_core, name)
    assert function.__text_signature__ == signature
    params = inspect.signature(function).parameters.values()
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params)


def test_doc_strings():
    assert _core.diff.__doc__ == (
        "Operations turning `src` into `dst`, as `jsonpatch.make_patch(src, dst).patch`\n"
        "would produce them; `None` when the reference implementation must be used."
    )
    assert _core.apply.__doc__ == ("`JsonPatch.apply` for the default operation classes and pointer class.")
    assert _core.validate.__doc__ == (
        "Check every operation like `JsonPatch.__init__`; unusual ones go to `check(op)`."
    )
    assert not _core.deepcopy.__doc__


def noop(*args):
    return None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _core.diff(1, src=2), "diff() got multiple values for argument 'src'"),
        (lambda: _core.diff(src=1, src2=2), "diff() got an unexpected keyword argument 'src2'"),
        (lambda: _core.diff(dst=1), "diff() missing 1 required positional argument: 'src'"),
        (lambda: _core.diff(), "diff() missing 2 required positional arguments: 'src' and 'dst'"),
        (lambda: _core.deepcopy(), "deepcopy() missing 1 required positional argument: 'x'"),
        (lambda: _core.deepcopy(1, 2), "deepcopy() takes 1 positional arguments but 2 were given"),
        (lambda: _core.diff(1, 2, 3), "diff() takes 2 positional arguments but 3 were given"),
        (
            lambda: _core.apply([], {}),
            "apply() missing 3 required positional arguments: 'in_place', 'get_operation', and 'add_stage'",
        ),
        (
            lambda: _core.apply(obj={}),
            "apply() missing 4 required positional arguments: 'patch', 'in_place', 'get_operation', and 'add_stage'",
        ),
        (lambda: _core.validate([]), "validate() missing 1 required positional argument: 'check'"),
        (
            lambda: _core.validate(patch=[], check=noop, extra=1),
            "validate() got an unexpected keyword argument 'extra'",
        ),
        (
            lambda: _core.deepcopy(**{"\udc80": 1}),
            "deepcopy() got an unexpected keyword argument '\udc80'",
        ),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keywords_bind_like_positionals():
    assert _core.deepcopy(x=[1]) == [1]
    assert _core.validate(check=noop, patch=[]) is None


class Truthy:
    def __bool__(self):
        return True


@pytest.mark.parametrize(
    "value, message",
    [
        (1, "'int' object is not an instance of 'bool'"),
        (0, "'int' object is not an instance of 'bool'"),
        (None, "'None' is not an instance of 'bool'"),
        ("yes", "'str' object is not an instance of 'bool'"),
        (Truthy(), "'Truthy' object is not an instance of 'bool'"),
    ],
)
def test_in_place_must_be_bool(value, message):
    read = []

    def patch():
        read.append(True)
        yield from ()

    with pytest.raises(TypeError) as info:
        _core.apply(patch(), {}, value, noop, noop)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'in_place'"]
    assert read == []  # rejected before the patch is read


def test_in_place_accepts_numpy_bools():
    numpy = pytest.importorskip("numpy")
    doc = {"a": 1}
    assert _core.apply([], doc, numpy.bool_(True), noop, noop) is doc
    copied = _core.apply([], doc, numpy.bool_(False), noop, noop)
    assert copied == doc and copied is not doc


def test_internal_error_is_not_an_exception():
    # The internal-error type derives from BaseException only, so an ordinary
    # `except Exception` never swallows it.
    class Evil:
        def __init__(self, target):
            self.target = target

        def __deepcopy__(self, memo):
            self.target.clear()
            return self

    doc = {"a": 1, "b": None}
    doc["b"] = Evil(doc)
    with pytest.raises(BaseException) as info:
        _core.deepcopy(doc)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "dictionary changed size during iteration"
