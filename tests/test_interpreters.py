"""Both native modules in subinterpreters: those that share the interpreter lock
run them, also after the one that imported them first is gone, and those with
a lock of their own refuse them with ImportError.

Each case runs in a fresh process, so that its first import of the modules is
the one the case says; the interpreters come from CPython's private module
(`_xxsubinterpreters` in 3.12, `_interpreters` from 3.13).
"""

import importlib.util
import subprocess
import sys
import textwrap

import pytest

from brevander import _core, _options

PRIVATE = next((name for name in ("_interpreters", "_xxsubinterpreters") if importlib.util.find_spec(name)), None)
pytestmark = pytest.mark.skipif(PRIVATE is None, reason="no module to make subinterpreters with")

# Interpreters by kind, and `run(interpreter, code)`, which raises when the
# code does, on both forms of the private module.
PRELUDE = """
import sys
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters

    def make(kind):
        return interpreters.create(isolated=kind == "isolated")

    run = interpreters.run_string
else:
    def make(kind):
        if kind == "own allocator":
            kind = interpreters.new_config(
                "legacy", use_main_obmalloc=False, check_multi_interp_extensions=True)
        return interpreters.create(kind)

    def run(interpreter, code):
        failure = interpreters.run_string(interpreter, code)
        if failure is not None:
            raise RuntimeError(failure.formatted)

def in_new(kind, code):
    interpreter = make(kind)
    try:
        run(interpreter, code)
    finally:
        interpreters.destroy(interpreter)
"""

# Every function of both modules, checked against jsonpatch and against each
# other, then the internal-error type; prints "used in WHERE".
USE = """
import sys

import jsonpatch
import brevander
from brevander import _core, _options

def use(where):
    # (At most one key added, one removed and one changed per dict, also in
    # the pairs jsonpatch 1.33 compares by position: the order in which it
    # writes more depends on the hash seed.)
    src = {"a": [1, 2, 3, {"k": "v"}, {"c": "x", "n": 1.5}], "t": True}
    dst = {"a": [3, 2, 1, {"k": "w"}, {"d": "x", "n": 1.5}], "new member": None}
    assert brevander.make_patch(src, dst).patch == jsonpatch.make_patch(src, dst).patch
    for name, ops in [
        ("diff", _core.diff(src, dst)),
        ("compact_diff", _options.compact_diff(src, dst)),
        ("matched_diff", _options.matched_diff(src, dst)),
    ]:
        assert jsonpatch.apply_patch(src, ops) == dst, (name, ops)
        # The keys are the running interpreter's own interned strings.
        assert all(key is sys.intern(key[:1] + key[1:]) for op in ops for key in op), name
        assert brevander.apply_patch(src, ops) == dst, (name, ops)
        assert _core.apply(ops, src, False, jsonpatch.JsonPatch(ops)._get_operation, None) == dst, name
        seen = []
        _core.validate(ops + [{"op": "frob", "path": "/a"}], seen.append)
        assert seen == [{"op": "frob", "path": "/a"}], (name, seen)
    copied = _core.deepcopy(dst)
    assert copied == dst and copied["a"] is not dst["a"] and copied["a"][4] is not dst["a"][4]

    class Deleter:
        def __deepcopy__(self, memo):
            del doc["x"]
            return self

    doc = {"x": 1, "d": Deleter()}
    try:
        _core.deepcopy(doc)
    except BaseException as exc:
        error = exc
    kind = type(error)
    assert (kind.__module__, kind.__qualname__) == ("brevander._core", "InternalError"), kind
    # A type of the running interpreter: made there, so listed there.
    assert kind in BaseException.__subclasses__(), kind
    assert not isinstance(error, Exception) and str(error) == "dictionary changed size during iteration"
    print("used in", where, flush=True)
"""


def outcome(script):
    """The lines that `script`, run after PRELUDE in a process of its own, prints."""
    done = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_shared_lock_interpreters_run_both_modules_after_the_first_importer_is_gone():
    lines = outcome(f"""
        USE = {USE!r}
        in_new("legacy", USE + "use('the first subinterpreter')")
        assert "brevander" not in sys.modules
        exec(USE)
        use("the main interpreter")
        in_new("legacy", USE + "use('a second subinterpreter')")
        use("the main interpreter again")

        # A call that runs a subinterpreter's calls within its own goes on
        # with its own interpreter's objects afterwards.
        class Within:
            def __deepcopy__(self, memo):
                in_new("legacy", USE + "use('a subinterpreter within a call')")
                del doc["x"]
                return self

        doc = {{"x": 1, "d": Within()}}
        try:
            _core.deepcopy(doc)
        except BaseException as exc:
            error = exc
        assert type(error) in BaseException.__subclasses__(), type(error)
        assert str(error) == "dictionary changed size during iteration"
        use("the main interpreter after the call")
        """)
    assert lines == [
        "used in the first subinterpreter",
        "used in the main interpreter",
        "used in a second subinterpreter",
        "used in the main interpreter again",
        "used in a subinterpreter within a call",
        "used in the main interpreter after the call",
    ]


@pytest.mark.skipif(PRIVATE != "_interpreters", reason="interpreter configurations come with 3.13")
def test_a_shared_lock_interpreter_with_an_allocator_of_its_own_runs_both_modules():
    # Its objects are freed with it: nothing it made may be used after it.
    lines = outcome(f"""
        USE = {USE!r}
        in_new("own allocator", USE + "use('the subinterpreter')")
        exec(USE)
        use("the main interpreter")
        in_new("own allocator", USE + "use('a second subinterpreter')")
        """)
    assert lines == [
        "used in the subinterpreter",
        "used in the main interpreter",
        "used in a second subinterpreter",
    ]


@pytest.mark.parametrize("first", ["main", "isolated"])
def test_an_interpreter_with_its_own_lock_refuses_both_modules(first):
    # Loaded from their files, so that the package (which imports `_core`
    # itself) does not stand in front of `_options`.
    modules = {module.__name__: module.__file__ for module in (_core, _options)}
    refuse = f"""
        import importlib.util
        for name, path in {modules!r}.items():
            spec = importlib.util.spec_from_file_location(name, path)
            try:
                importlib.util.module_from_spec(spec)
            except ImportError as exc:
                assert name in str(exc), exc
                print("refused", name, flush=True)
            else:
                raise AssertionError(name + " imported")
        """
    lines = outcome(f"""
        if {first == "main"}:
            import brevander._core, brevander._options
        in_new("isolated", {textwrap.dedent(refuse)!r})
        """)
    assert lines == ["refused brevander._core", "refused brevander._options"]
