"""Threads: all four functions on shared documents while they are changed.

Worker threads call every function on the same documents; their callables,
and the `__deepcopy__` and `__eq__` methods of values inside the documents,
hand the interpreter lock to a thread that changes those documents. The
process must not crash and every error must be one the functions document.
"""

import copy
import subprocess
import sys
import textwrap
import threading

import jsonpatch
import jsonpointer
import pytest

from brevander import _core
from support import strategies_hostile as h

ITERATIONS = 150
WORKERS = 4


class Yielding:
    """A value whose copy and comparison run Python code, letting threads switch."""

    def __deepcopy__(self, memo):
        return Yielding()

    def __eq__(self, other):
        return isinstance(other, Yielding)

    __hash__ = object.__hash__


def shared_documents():
    def document(n):
        return {
            "list": [1, [2, 3], {"x": Yielding()}, (4, [5])] * n,
            "dict": {f"k{i}": {"v": [i, Yielding()]} for i in range(n)},
            "sub": h.D(a=[1, 2]),
            "text": "t",
        }

    return document(6), document(5)


def shared_patch():
    return [
        {"op": "add", "path": "/list/0", "value": [1, 2]},
        {"op": "remove", "path": "/list/0"},
        {"op": "replace", "path": "/text", "value": {"t": Yielding()}},
        {"op": "move", "from": "/dict/k1", "path": "/moved"},
        {"op": "copy", "from": "/list/1", "path": "/dict/copied"},
        {"op": "test", "path": "/sub", "value": {"a": [1, 2]}},
    ]


def change(documents, patch, step):
    """One change of the shared documents or of the patch."""
    src, dst = documents
    target = (src, dst)[step % 2]
    kind = step % 7
    if kind == 0:
        target["list"].append({"n": step})
    elif kind == 1 and target["list"]:
        target["list"].pop(0)
    elif kind == 2:
        target["dict"][f"new{step % 5}"] = [step]
    elif kind == 3:
        target["dict"].pop(f"new{step % 5}", None)
    elif kind == 4:
        target["list"][:] = target["list"][: len(target["list"]) // 2 + 1]
    elif kind == 5:
        # Takes a "value" away and puts it back on the next such change.
        op = patch[step % len(patch)]
        if "value" in op:
            op["taken"] = op.pop("value")
        elif "taken" in op:
            op["value"] = op.pop("taken")
    else:
        patch[step % len(patch)]["path"] = f"/list/{step % 3}"


# Errors the functions may raise here: the internal error of a document
# changed under a walk, what the Python layer (jsonpatch) raises on documents
# that changed meanwhile, and what copy.deepcopy raises in the same case (its
# RuntimeErrors carry the same two messages as the internal error).
ALLOWED = (jsonpatch.JsonPatchException, jsonpointer.JsonPointerException)


def allowed(exc):
    if h.is_internal_error(exc):
        return exc.args[0] in h.INTERNAL_MESSAGES
    if isinstance(exc, ALLOWED):
        return True
    if isinstance(exc, IndexError):
        return str(exc) == "list index out of range"  # diff: a list shortened under the walk
    return isinstance(exc, RuntimeError) and str(exc) in h.INTERNAL_MESSAGES


@pytest.fixture
def fast_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(interval)


def test_threads_on_shared_documents(fast_switching):
    documents = shared_documents()
    patch = shared_patch()
    errors, unexpected = [], []
    step = [0]

    def changing(real):
        """`real`, after a change of the shared documents."""

        def call(*args):
            step[0] += 1
            change(documents, patch, step[0])
            return real(*args)

        return call

    calls = {
        "diff": lambda: _core.diff(*documents),
        # A patch of its own for each call, applied to a shared document.
        "apply": lambda: _core.apply(shared_patch(), documents[step[0] % 2], False, h.get_operation, h.add_stage),
        "validate": lambda: _core.validate(patch + [{"op": "frob", "path": "/a"}], h.check),
        "deepcopy": lambda: _core.deepcopy(documents),
    }
    changing_calls = {
        "diff": lambda: _core.diff(*documents),
        "apply": lambda: _core.apply(
            copy.deepcopy(patch), documents[0], True, changing(h.get_operation), changing(h.add_stage)
        ),
        "validate": lambda: _core.validate(patch, changing(h.check)),
        "deepcopy": lambda: _core.deepcopy(documents),
    }

    def work(table):
        for _ in range(ITERATIONS):
            for name, call in table.items():
                try:
                    call()
                except BaseException as exc:  # noqa: BLE001 - sorted below
                    (errors if allowed(exc) else unexpected).append((name, repr(exc)))

    def mutate():
        work(changing_calls)
        for i in range(ITERATIONS * 10):
            change(documents, patch, i)

    threads = [threading.Thread(target=work, args=(calls,)) for _ in range(WORKERS)]
    threads.append(threading.Thread(target=mutate))
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=600)  # a guard against a hang, not a measurement
    assert not any(t.is_alive() for t in threads)
    assert not unexpected, unexpected[:5]


# Each native walk of a document nested 1000 deep, in a thread whose stack
# is far smaller than the walk would use without its floor (host/stack.h):
# it hands over where the stack runs low instead of overflowing. A diff of
# the core may then decline (None), and make_patch then gives the patch it
# gives for a document beyond the depth limit; copies are those of the main
# thread. The child prints the calls whose results are wrong.
SMALL_STACK = textwrap.dedent(
    """
    import json, sys, threading
    import jsonpatch
    import brevander
    from brevander import _core, _options

    def nested(depth, leaf, kinds):
        value = leaf
        for i in range(depth):
            value = [value] if kinds[i % len(kinds)] == "l" else {"k": value}
        return value

    a, b = nested(1000, 1, sys.argv[1]), nested(1000, 2, sys.argv[1])
    # Each call, and what makes its result right: the main thread's result
    # (or None, where the core's diff declines), or that the patch turns
    # src into dst.
    diffs = {
        "diff": (_core.diff, a, b),
        "diff of items": (_core.diff, [a, 0, b], [0, b, a]),
        "compact diff": (_options.compact_diff, [a, 1, a], [1, b, a]),
        "matched diff": (lambda s, d: _options.matched_diff(s, d, True, True, False, True), [a, 0, b], [0, b, a]),
    }
    patches = {
        "make_patch": (lambda s, d: brevander.make_patch(s, d).patch, {"x": a}, {"x": b}),
        "compact make_patch": (lambda s, d: brevander.make_patch(s, d, compact=True).patch, [a, 1], [1, b]),
    }
    copies = {
        "deepcopy": lambda: brevander.deepcopy([a, b]),
        "copying apply": lambda: brevander.apply_patch({"x": a}, [{"op": "copy", "from": "/x", "path": "/y"}]),
    }

    def results():
        return ({name: json.dumps(f(s, d)) for name, (f, s, d) in diffs.items()},
                {name: f(s, d) for name, (f, s, d) in patches.items()},
                {name: json.dumps(f()) for name, f in copies.items()})

    main_diffs, _, main_copies = results()
    found = []
    # What the native walks hand over, Python's own code takes deeper.
    sys.setrecursionlimit(5000)
    threading.stack_size(int(sys.argv[2]) * 1024)
    worker = threading.Thread(target=lambda: found.append(results()))
    worker.start()
    worker.join()
    found_diffs, found_patches, found_copies = found[0]
    wrong = [name for name, result in found_diffs.items() if result not in (main_diffs[name], "null")]
    wrong += [name for name, patch in found_patches.items()
              if jsonpatch.apply_patch(patches[name][1], patch) != patches[name][2]]
    wrong += [name for name, result in found_copies.items() if result != main_copies[name]]
    print(sorted(wrong))
    """
)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the stack's floor is read on Linux")
@pytest.mark.parametrize("kinds", ["l", "d", "ld"], ids=["lists", "dicts", "mixed"])
@pytest.mark.parametrize(
    "kilobytes",
    [
        pytest.param(
            384,
            marks=pytest.mark.skipif(
                sys.version_info >= (3, 13),
                reason="jsonpatch's own make_patch overflows a thread of 384 KB on CPython 3.13 on these documents",
            ),
        ),
        768,
    ],
)
def test_deep_documents_in_a_thread_with_a_small_stack(kinds, kilobytes):
    child = subprocess.run(
        [sys.executable, "-c", SMALL_STACK, kinds, str(kilobytes)], capture_output=True, text=True, timeout=120
    )
    assert child.returncode == 0, f"child ended with {child.returncode}: {child.stderr[-2000:]}"
    assert child.stdout.strip() == "[]"
