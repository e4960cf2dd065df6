"""Threads: all four functions on shared documents while they are changed.

Worker threads call every function on the same documents; their callables,
and the `__deepcopy__` and `__eq__` methods of values inside the documents,
hand the interpreter lock to a thread that changes those documents. The
process must not crash and every error must be one the functions document.
"""

import copy
import sys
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
