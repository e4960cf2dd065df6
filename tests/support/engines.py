"""The `engine` fixture: each API test runs on the native core and on a core
that declines everything, so the jsonpatch fallbacks are exercised as well.

The declining core answers `None` from `diff` and hands every operation of
`apply` to the Python layer's `get_operation`, which is what the core does for
everything it does not handle itself.
"""

import copy

import pytest

from brevander import _core, _options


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


def choose(request, monkeypatch, name, declining):
    if request.param == "declining":
        monkeypatch.setattr(_core, name, declining)
    return request.param


@pytest.fixture(params=["native", "declining"])
def engine(request, monkeypatch):
    """Patch application (and construction checks) on both cores."""
    return choose(request, monkeypatch, "apply", delegating_apply)


@pytest.fixture(params=["native", "declining"])
def diff_engine(request, monkeypatch):
    """Patch generation on both cores: the declining one answers None from
    the diff of jsonpatch 1.33 and from that of 1.35 and later."""
    if request.param == "declining":
        monkeypatch.setattr(_options, "matched_diff", lambda *args, **kwargs: None)
    return choose(request, monkeypatch, "diff", lambda src, dst: None)
