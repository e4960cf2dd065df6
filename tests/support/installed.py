"""brevander against the installed jsonpatch (1.33, or 1.35 and later).

`positional_only` and `matched_runs_only` mark the tests that hold for one
family of jsonpatch releases only (`nan_never_matches` and `nan_matches` those
on either side of 1.49, where a test of NaN starts to match), `by_family`
picks the expected value of the installed one, and `agrees_with_installed`
compares brevander.make_patch with the installed jsonpatch's.
`record_native_calls` records which native functions a call goes through.

The reference of the native *apply* alone, jsonpatch's apply with the native
paths' deliberate differences built in, is `reference_apply`.
"""

import contextlib
import copy

import jsonpatch
import pytest

import brevander
from brevander import _core, _options, _version

from .equality import strict
from .patches import sound


@contextlib.contextmanager
def rfc_jsonpatch():
    """jsonpatch with its two departures from RFC 6902 corrected, as brevander's
    native paths correct them: an add at the root of a list document replaces
    the document (jsonpatch raises a bare TypeError), and a copy from "" copies
    the whole document (jsonpatch fails on every document).

    Only operations the core classifies (exact dicts with string "op" and
    "path") get the corrections: every other one goes to jsonpatch's own code
    in brevander as well. jsonpatch 1.35 and later need neither correction.
    """
    if _version.MATCHED_RUNS:
        yield
        return
    add_apply = jsonpatch.AddOperation.apply
    copy_apply = jsonpatch.CopyOperation.apply

    def plain(operation):
        return type(operation) is dict and type(operation.get("op")) is str and type(operation.get("path")) is str

    def add(self, obj):
        if plain(self.operation) and self.location == "" and type(obj) is list:
            if "value" in self.operation:
                return copy.deepcopy(self.operation["value"])
        return add_apply(self, obj)

    def copy_op(self, obj):
        if plain(self.operation) and type(self.operation.get("from")) is str:
            if self.operation["from"] == "":
                value = copy.deepcopy(obj)
                step = {"op": "add", "path": self.location, "value": value}
                return jsonpatch.AddOperation(step).apply(obj)
        return copy_apply(self, obj)

    jsonpatch.AddOperation.apply = add
    jsonpatch.CopyOperation.apply = copy_op
    try:
        yield
    finally:
        jsonpatch.AddOperation.apply = add_apply
        jsonpatch.CopyOperation.apply = copy_apply


# The native functions behind the fast paths, each with the name its calls
# are recorded under: the diff of the installed jsonpatch is
# _options.positional_diff (1.33) or _options.matched_diff (1.35 and later),
# its apply _core.apply or _options.apply.
NATIVE_CALLS = [
    (_core, "diff", "diff"),
    (_options, "positional_diff", "diff"),
    (_options, "matched_diff", "diff"),
    (_core, "apply", "apply"),
    (_options, "apply", "apply"),
    (_core, "validate", "validate"),
]


def record_native_calls(monkeypatch):
    """The list that the calls of the native functions are recorded in, by
    name, while `monkeypatch` holds."""
    calls = []
    for module, name, recorded in NATIVE_CALLS:
        real = getattr(module, name)

        def record(*args, _real=real, _name=recorded, **kwargs):
            calls.append(_name)
            return _real(*args, **kwargs)

        monkeypatch.setattr(module, name, record)
    return calls


def positional_only(why):
    """Skips a test under jsonpatch 1.35 and later: it holds for the
    positional diff and the apply of jsonpatch 1.33 only, for the reason `why`."""
    return pytest.mark.skipif(_version.MATCHED_RUNS, reason=f"jsonpatch 1.33 only: {why}")


def matched_runs_only(why):
    """Skips a test under jsonpatch 1.33: it holds for jsonpatch 1.35 and
    later only (lists aligned by matched runs), for the reason `why`."""
    return pytest.mark.skipif(not _version.MATCHED_RUNS, reason=f"jsonpatch 1.35 and later only: {why}")


def _jsonpatch_tests_match_nan():
    """Whether the installed jsonpatch itself passes a test of NaN against
    another NaN object: decided by jsonpatch, so that the tests below do not
    take brevander's own reading of its version for granted."""
    try:
        jsonpatch.apply_patch([float("nan")], [{"op": "test", "path": "/0", "value": float("nan")}])
    except jsonpatch.JsonPatchTestFailed:
        return False
    return True


# A test of a value holding NaN matches from jsonpatch 1.49 on, and never before.
_NAN_MATCHES = _jsonpatch_tests_match_nan()
nan_never_matches = pytest.mark.skipif(
    _NAN_MATCHES, reason="jsonpatch before 1.49 only: there a test of NaN never matches"
)
nan_matches = pytest.mark.skipif(not _NAN_MATCHES, reason="jsonpatch 1.49 and later only: there a test of NaN matches")


def by_family(positional, matched):
    """The expected value for the installed jsonpatch: `positional` for 1.33,
    `matched` for 1.35 and later."""
    return matched if _version.MATCHED_RUNS else positional


def agrees_with_installed(src, dst, **options):
    """brevander.make_patch(src, dst, **options) is the installed jsonpatch's
    patch wherever that one turns src into dst, and a sound patch elsewhere;
    where jsonpatch raises, it raises the same. Only for jsonpatch 1.35 and
    later, whose output does not depend on the hash seed. Returns brevander's
    operations (None where it raised)."""
    assert _version.MATCHED_RUNS
    before = strict((src, dst))
    try:
        theirs = jsonpatch.make_patch(src, dst, **options).patch
    except Exception as error:  # the exception is the outcome being compared
        with pytest.raises(type(error)) as raised:
            brevander.make_patch(src, dst, **options)
        assert str(raised.value) == str(error)
        return None
    made = brevander.make_patch(src, dst, **options)
    assert type(made) is brevander.JsonPatch
    got = made.patch
    assert strict((src, dst)) == before  # the inputs are left alone
    assert sound(got, src, dst), (src, dst, got)
    if sound(theirs, src, dst):
        assert strict(got) == strict(theirs), (src, dst)
    return got
