"""The `engine` fixture: each API test runs on the native core and on a core
that declines everything, so the jsonpatch fallbacks are exercised as well.

The declining core answers `None` from `diff` and hands every operation of
`apply` to the Python layer's `get_operation`, which is what the core does for
everything it does not handle itself.
"""

import copy

import pytest

from brevander import _core


def delegating_apply(patch, obj, in_place, get_operation, add_stage):
    """`_core.apply` treating every operation as one it cannot do natively."""
    if type(in_place) is not bool:
        raise TypeError(f"'{type(in_place).__qualname__}' object is not an instance of 'bool'")
    operations = list(patch)
    for operation in operations:
        get_operation(operation)
    doc = obj if in_place else copy.deepcopy(obj)
    for operation in operations:
        doc = get_operation(operation).apply(doc)
    return doc


def native_missing():
    """Why the native diff or apply cannot run in this build, or None."""
    try:
        _core.diff(1, 2)
        _core.apply([], {}, False, None, None)
    except NotImplementedError as error:
        return f"the native core of this build lacks a function: {error}"
    return None


@pytest.fixture(params=["native", "declining"])
def engine(request, monkeypatch):
    if request.param == "native":
        reason = native_missing()
        if reason:
            pytest.skip(reason)
    else:
        monkeypatch.setattr(_core, "diff", lambda src, dst: None)
        monkeypatch.setattr(_core, "apply", delegating_apply)
    return request.param


@pytest.fixture
def native():
    """Skips a test that is about the native paths themselves when they are missing."""
    reason = native_missing()
    if reason:
        pytest.skip(reason)
