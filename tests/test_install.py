"""brevander.install(): jsonpatch itself takes the fast paths, for code that
never imports brevander."""

import copy
import json
import subprocess
import sys
import textwrap

import jsonpatch
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import brevander
from brevander import _version
from support.installed import record_native_calls, rfc_jsonpatch
from support.outcomes import outcome
from support.strategies import documents
from support.strategies_api import patches

METHODS = ["__init__", "apply", "from_diff"]


@pytest.fixture
def originals():
    """jsonpatch.JsonPatch's own methods; restored whatever the test does."""
    saved = {name: jsonpatch.JsonPatch.__dict__[name] for name in METHODS}
    yield saved
    brevander.uninstall()
    assert {name: jsonpatch.JsonPatch.__dict__[name] for name in METHODS} == saved


@pytest.fixture
def recorder(monkeypatch):
    """Counts the calls of the native functions the fast paths use."""
    return record_native_calls(monkeypatch)


def test_install_is_idempotent_and_reversible(originals):
    assert not brevander.installed()
    brevander.install()
    replaced = {name: jsonpatch.JsonPatch.__dict__[name] for name in METHODS}
    assert all(replaced[name] is not originals[name] for name in METHODS)
    brevander.install()
    assert brevander.installed()
    assert {name: jsonpatch.JsonPatch.__dict__[name] for name in METHODS} == replaced
    brevander.uninstall()
    brevander.uninstall()
    assert not brevander.installed()
    assert {name: jsonpatch.JsonPatch.__dict__[name] for name in METHODS} == originals


def test_installed_jsonpatch_uses_the_core(originals, recorder):
    brevander.install()
    patch = jsonpatch.make_patch({"a": 1}, {"a": 2})
    assert type(patch) is jsonpatch.JsonPatch
    assert jsonpatch.apply_patch({"a": 1}, patch.patch) == {"a": 2}
    assert recorder == ["diff", "validate", "apply"]
    brevander.uninstall()
    recorder.clear()
    assert jsonpatch.apply_patch({"a": 1}, jsonpatch.make_patch({"a": 1}, {"a": 2}).patch) == {"a": 2}
    assert recorder == []


def test_installed_jsonpatch_keeps_subclass_behaviour(originals, recorder):
    class Strict(jsonpatch.JsonPatch):
        operations = {k: v for k, v in jsonpatch.JsonPatch.operations.items() if k != "move"}

    brevander.install()
    with pytest.raises(jsonpatch.InvalidJsonPatch, match="Unknown operation 'move'"):
        Strict([{"op": "move", "from": "/a", "path": "/b"}])
    assert Strict([{"op": "add", "path": "/b", "value": 1}]).apply({}) == {"b": 1}
    assert recorder == []


# The options of the installed make_patch: jsonpatch's own (generate_test_ops
# from 1.40 on) and brevander's.
HELD_OPTIONS = [{}, {"compact": True}, {"invertible": True}, {"ignore": ["/b"]}]
if _version.TEST_OPS:
    HELD_OPTIONS.append({"generate_test_ops": True})


@pytest.mark.parametrize("options", HELD_OPTIONS, ids=lambda options: ",".join(options) or "none")
def test_make_patch_taken_while_installed_works_after_uninstall(originals, options):
    """A make_patch taken from jsonpatch while install() is in effect (by
    `from jsonpatch import make_patch`, or by a thread that calls it while
    another calls uninstall()) still makes brevander's patch once jsonpatch
    has its own methods back."""
    src, dst = {"a": [1, 2, 3], "b": 1}, {"a": [3, 1, 2], "b": 2}
    expected = brevander.make_patch(src, dst, **options).patch
    brevander.install()
    make_patch = jsonpatch.make_patch
    brevander.uninstall()
    assert make_patch(src, dst, **options).patch == expected


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.data())
def test_installed_jsonpatch_matches_jsonpatch(originals, data):
    doc = data.draw(documents(), label="doc")
    patch = data.draw(patches(doc), label="patch")
    in_place = data.draw(st.booleans(), label="in_place")
    # Every parameter of the installed version's apply_patch.
    more = {"atomic": data.draw(st.booleans(), label="atomic")} if _version.ATOMIC else {}

    def run():
        mine, ops = copy.deepcopy(doc), copy.deepcopy(patch)
        return outcome(lambda: jsonpatch.apply_patch(mine, ops, in_place, **more), mine)

    brevander.uninstall()
    with rfc_jsonpatch():
        expected = run()
    brevander.install()
    assert run() == expected


# Third-party code: it imports jsonpatch only.
THIRD_PARTY = textwrap.dedent(
    """
    import json
    import jsonpatch

    patch = jsonpatch.make_patch({"a": [1, 2], "b": 1}, {"a": [2], "c": 1})
    try:
        root = jsonpatch.apply_patch([], [{"op": "add", "path": "", "value": {}}])
    except TypeError as error:
        root = "TypeError"
    print(json.dumps({"patch": patch.patch, "root": root,
                      "applied": jsonpatch.apply_patch({"a": [1, 2], "b": 1}, patch.patch)}))
    """
)

BOOTSTRAP = textwrap.dedent(
    """
    import atexit, runpy, sys
    import brevander
    from brevander import _core, _options

    calls = []
    for module, name, recorded in ((_core, "diff", "diff"), (_options, "positional_diff", "diff"),
                                   (_options, "matched_diff", "diff"),
                                   (_core, "apply", "apply"), (_options, "apply", "apply")):
        real = getattr(module, name)
        setattr(module, name, lambda *a, _real=real, _name=recorded: calls.append(_name) or _real(*a))
    atexit.register(lambda: print(sorted(set(calls)), file=sys.stderr))
    if sys.argv[1] == "install":
        brevander.install()
    runpy.run_path(sys.argv[2], run_name="__main__")
    """
)


def run_third_party(tmp_path, mode):
    script = tmp_path / "third_party.py"
    script.write_text(THIRD_PARTY)
    assert "brevander" not in THIRD_PARTY
    done = subprocess.run(
        [sys.executable, "-c", BOOTSTRAP, mode, str(script)],
        capture_output=True,
        timeout=60,
        check=False,
    )
    assert done.returncode == 0, done.stderr.decode()
    return json.loads(done.stdout), done.stderr.decode().strip()


def test_install_speeds_up_code_that_imports_only_jsonpatch(tmp_path):
    fast, fast_calls = run_third_party(tmp_path, "install")
    plain, plain_calls = run_third_party(tmp_path, "no-install")
    assert (fast_calls, plain_calls) == ("['apply', 'diff']", "[]")
    # The root add on a list document: jsonpatch 1.33 fails it, the core does
    # it, as jsonpatch does from 1.35 on.
    assert (fast["root"], plain["root"]) == ({}, {} if _version.MATCHED_RUNS else "TypeError")
    assert fast["applied"] == plain["applied"] == {"a": [2], "c": 1}
    assert jsonpatch.apply_patch({"a": [1, 2], "b": 1}, fast["patch"]) == {"a": [2], "c": 1}
