"""The benchmark inputs measure what they claim to.

A diff benchmark whose two documents share objects measures the interpreter's
identity short-cut instead of a comparison; a generated patch that jsonpatch
rejects measures an error path. These tests keep the generators honest; they
time nothing.
"""

import copy
import json

import jsonpatch
import pytest

from benchmarks import generated
from benchmarks.workloads import Library, edit, moved, nodes, random_patch


def objects(doc):
    """ids of every container and every str of a document (small ints, strings of
    one character, bools and None are interpreter singletons in any document)."""
    out, stack = set(), [doc]
    while stack:
        x = stack.pop()
        if type(x) in (dict, list) or type(x) is str and len(x) > 1:
            out.add(id(x))
        if type(x) is dict:
            stack.extend(x)
            stack.extend(x.values())
        elif type(x) is list:
            stack.extend(x)
    return out


@pytest.fixture(scope="module")
def lib():
    return Library(None)  # the look-alikes, so the tests do not depend on bench-data


@pytest.mark.parametrize("name", ["tweet", "twitter", "aws-endpoints", "records-10KB"])
@pytest.mark.parametrize("kind", ["equal", "scalars", "list-edits", "moves", "renamed", "rewrite"])
def test_edit_is_a_separate_document_that_differs_as_asked(lib, name, kind):
    src = lib.doc(name)
    before = json.dumps(src)
    dst = edit(src, kind, name)
    assert not objects(src) & objects(dst)
    assert (dst == src) == (kind == "equal")
    assert json.dumps(src) == before


def test_twin_is_equal_and_shares_nothing(lib):
    assert lib.doc("twitter") == lib.twin("twitter")
    assert not objects(lib.doc("twitter")) & objects(lib.twin("twitter"))


@pytest.mark.parametrize("name,count", [("tweet", 100), ("citm_catalog", 300), ("records-10KB", 1000)])
def test_random_patch_applies_and_leaves_the_document_alone(lib, name, count):
    doc = lib.doc(name)
    before = json.dumps(doc)
    patch = random_patch(doc, count, name)
    assert len(patch) == count
    assert {op["op"] for op in patch} == {"add", "remove", "replace", "move", "copy", "test"}
    result = jsonpatch.apply_patch(doc, patch)
    assert result != doc
    assert json.dumps(doc) == before


@pytest.mark.parametrize("name", ["tweet", "caniuse-feature", "twitter", "citm_catalog", "aws-endpoints"])
def test_look_alikes_are_json_documents(lib, name):
    doc = lib.doc(name)
    assert json.loads(json.dumps(doc)) == doc
    assert nodes(doc) > 20


def test_moved_keeps_the_items():
    items = generated.labels(1000)
    out = moved(items, 10, "t")
    assert out != items and sorted(out) == items


UNDO_DOC = {"a": 1, "b": {"c": [1, 2, 3], "d": "x"}, "e": [[0], [1]]}


@pytest.mark.parametrize("patch", [
    [{"op": "add", "path": "/new", "value": 5}],
    [{"op": "add", "path": "/a", "value": 5}],  # overwrites a member
    [{"op": "add", "path": "/b/c/0", "value": 9}, {"op": "add", "path": "/b/c/-", "value": 8}],
    [{"op": "remove", "path": "/b/c/1"}, {"op": "replace", "path": "/b/d", "value": [1]}],
    [{"op": "move", "from": "/b/c/0", "path": "/b/c/2"}, {"op": "move", "from": "/e/0", "path": "/e/-"}],
    [{"op": "move", "from": "/a", "path": "/b/d"}],  # overwrites a member
    [{"op": "move", "from": "/b/c/2", "path": "/e/0/0"}, {"op": "move", "from": "/a", "path": "/a"}],
    [{"op": "copy", "from": "/b", "path": "/a"}, {"op": "copy", "from": "/a", "path": "/e/-"}],
    [{"op": "test", "path": "/a", "value": 1}, {"op": "replace", "path": "", "value": [1]}],
    [{"op": "remove", "path": "/b"}, {"op": "add", "path": "/b", "value": {}}, {"op": "add", "path": "/b/x", "value": 1}],
])
def test_inverse_takes_back_each_operation(patch):
    from benchmarks.suite import inverse

    undo = inverse(UNDO_DOC, patch)
    after = jsonpatch.apply_patch(UNDO_DOC, copy.deepcopy(patch))
    assert jsonpatch.apply_patch(after, undo) == UNDO_DOC
    assert len(undo) <= 2 * len(patch)  # step by step, not a diff of the documents


def test_in_place_runs_find_the_document_restored(lib):
    from benchmarks.suite import Restored, add_stage, get_operation, inverse

    from brevander import _core

    doc = lib.doc("twitter")
    patch = random_patch(doc, 200, "restore")
    after = jsonpatch.apply_patch(doc, _core.deepcopy(patch))  # jsonpatch changes the values it stores
    state = Restored(doc, patch, inverse(doc, patch))
    for _ in range(3):
        d, p = state()
        assert d == doc and p == patch and p is not patch
        state.done(_core.apply(p, d, True, get_operation, add_stage))
        assert state.doc == after
