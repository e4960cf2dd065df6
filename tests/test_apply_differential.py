"""The native apply against jsonpatch itself, on generated documents and patches.

The native side is the apply of the installed jsonpatch's family
(`_core.apply` for 1.33, `_options.apply` for 1.35 and later) with
jsonpatch's real `_get_operation` and the add step of its MoveOperation as
callables. The reference is `jsonpatch.JsonPatch(patch).apply(doc,
in_place)`, for 1.33 with the deliberate differences listed in
`support.reference_apply` built in. Both runs get their own copies of the
document and the patch, so that neither sees the other's changes. The
outcomes compared are the result, or the exception's class, message and the
class of its `.op`.
"""

import copy
import gc

import jsonpatch
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from brevander import _core, _version
from support import strategies as gen
from support.equality import container_ids, strict_equal
from support.outcomes import outcome
from support.reference_apply import add_stage, get_operation, native_apply, reference_apply

SETTINGS = settings(max_examples=400, deadline=None)

plain = gen.documents_and_patches()
with_subclasses = gen.documents_and_patches(docs=gen.documents_with_subclasses())
single = gen.documents_and_patches(max_ops=1)


def compare(doc, patch, in_place):
    native_doc, native_patch = copy.deepcopy(doc), copy.deepcopy(patch)
    reference_doc, reference_patch = copy.deepcopy(doc), copy.deepcopy(patch)
    native = outcome(lambda: native_apply(native_patch, native_doc, in_place))
    reference = outcome(lambda: reference_apply(reference_patch, reference_doc, in_place))
    assert native == reference, (native, reference)
    # In place, a failing patch leaves the operations before it applied, the
    # same ones on both sides; copying, the input is never changed.
    assert strict_equal(native_doc, reference_doc)
    if not in_place:
        assert strict_equal(native_doc, doc)
    return native


# What is drawn: documents and patches; documents holding dict and list
# subclasses, whose operations go to jsonpatch; patches of one operation.
DRAWN = {"plain": plain, "subclasses in the document": with_subclasses, "single operation": single}


@pytest.mark.parametrize("cases", DRAWN.values(), ids=DRAWN.keys())
@SETTINGS
@given(data=st.data(), in_place=st.booleans())
def test_same_outcome_as_jsonpatch(cases, data, in_place):
    doc, patch = data.draw(cases, label="case")
    compare(doc, patch, in_place)


@settings(max_examples=300, deadline=None)
@given(plain)
def test_native_paths_store_no_object_of_the_patch(case):
    """Every value a native operation stores is a copy. Operations handed to
    jsonpatch store the patch's own objects, as jsonpatch does, so only the
    operations that never reached `get_operation` are checked."""
    doc, patch = case
    delegated = set()

    def recording_get_operation(op):
        delegated.add(id(op))
        return get_operation(op)

    try:
        result = _core.apply(patch, doc, False, recording_get_operation, add_stage)
    except Exception:  # noqa: BLE001 - the outcome is compared elsewhere
        return
    from_patch = set()
    for op in patch:
        if id(op) not in delegated and isinstance(op, dict) and "value" in op:
            from_patch |= container_ids(op["value"])
    assert not container_ids(result) & from_patch
    assert not container_ids(result) & container_ids(doc)


# ---------------------------------------------------------------------------
# Atomic apply: all or nothing, the document restored in place.


def container_layout(value, path="", found=None):
    """Every dict and list reachable from `value`, by its path, as (path,
    id, keys in order): what references into the document and its member
    order look like."""
    found = [] if found is None else found
    if isinstance(value, dict):
        found.append((path, id(value), list(value)))
        for key, item in value.items():
            container_layout(item, f"{path}/{key}", found)
    elif isinstance(value, list):
        found.append((path, id(value), len(value)))
        for index, item in enumerate(value):
            container_layout(item, f"{path}/{index}", found)
    return found


def compare_atomic(doc, patch):
    native_doc, native_patch = copy.deepcopy(doc), copy.deepcopy(patch)
    reference_doc, reference_patch = copy.deepcopy(doc), copy.deepcopy(patch)
    layout = container_layout(native_doc)
    native = outcome(lambda: native_apply(native_patch, native_doc, True, True))
    reference = outcome(lambda: reference_apply(reference_patch, reference_doc, True, True))
    assert native == reference, (native, reference)
    assert strict_equal(native_doc, reference_doc)
    if native[0] == "raised":
        # The same values in the same member order, in the same containers.
        assert strict_equal(native_doc, doc)
        assert container_layout(native_doc) == layout


atomic_only = pytest.mark.skipif(not _version.ATOMIC, reason="atomic apply arrived in jsonpatch 1.42")
longer = gen.documents_and_patches(max_ops=12)


@atomic_only
@SETTINGS
@given(st.one_of(plain, longer))
def test_atomic_apply_is_all_or_nothing_as_in_jsonpatch(case):
    doc, patch = case
    compare_atomic(doc, patch)


@atomic_only
@SETTINGS
@given(with_subclasses)
def test_atomic_apply_with_operations_done_by_jsonpatch(case):
    """Containers that are subclasses send their operations to jsonpatch,
    whose journal of each is undone in its place among the native steps."""
    doc, patch = case
    compare_atomic(doc, patch)


@atomic_only
@pytest.mark.parametrize(
    "doc, patch",
    [
        # A member removed, added again at the end, then a failure: the
        # order comes back.
        (
            {"a": 1, "b": 2, "c": 3},
            [
                {"op": "remove", "path": "/a"},
                {"op": "add", "path": "/a", "value": 0},
                {"op": "test", "path": "/a", "value": 1},
            ],
        ),
        # A move between dicts, and a failing move into its own child.
        (
            {"x": {"p": 1, "q": 2}, "y": {}},
            [{"op": "move", "from": "/x/p", "path": "/y/p"}, {"op": "move", "from": "/y", "path": "/y/z"}],
        ),
        # List steps undone in reverse: insert, replace, remove, append.
        (
            {"l": [1, 2, 3]},
            [
                {"op": "add", "path": "/l/0", "value": 0},
                {"op": "replace", "path": "/l/2", "value": 9},
                {"op": "remove", "path": "/l/1"},
                {"op": "add", "path": "/l/-", "value": 4},
                {"op": "copy", "from": "/l", "path": "/l/9"},
            ],
        ),
        # A member order changed by jsonpatch (a dict subclass inside)
        # between native removals from the same dict.
        (
            {"d": {"x": 1, "y": 2}, "s": gen.DictSub(k=1, m=2)},
            [
                {"op": "remove", "path": "/d/x"},
                {"op": "remove", "path": "/s/k"},
                {"op": "add", "path": "/d/x", "value": 1},
                {"op": "remove", "path": "/d/y"},
                {"op": "add", "path": "/s/k", "value": 1},
                {"op": "test", "path": "/d", "value": 0},
            ],
        ),
        # The add steps of a copy and of a move into a dict subclass, done by
        # jsonpatch with a journal of their own, then a failure.
        (
            {"a": [1], "s": gen.DictSub(k=1), "z": 0},
            [
                {"op": "copy", "from": "/a", "path": "/s/c"},
                {"op": "move", "from": "/z", "path": "/s/m"},
                {"op": "test", "path": "/a", "value": 0},
            ],
        ),
    ],
    ids=["member order", "move into own child", "list steps", "runs between jsonpatch steps", "adds into a subclass"],
)
def test_atomic_apply_restores_the_document(doc, patch):
    compare_atomic(doc, patch)


class ListEmptyingKey:
    """A dict key that hashes as "a". Compared with the document's own "a"
    while armed, it empties every list that holds it (the atomic apply's
    record of the dict's member order among them) and drops the member "bb"."""

    def __init__(self, doc):
        self.doc = doc
        self.probe = None
        self.fired = False

    def __hash__(self):
        return hash("a")

    def __eq__(self, other):
        if self.probe is not None and other is self.probe:
            for o in gc.get_objects():
                if type(o) is list and any(x is self for x in o):
                    o.clear()
                    self.doc.pop("bb", None)
                    self.fired = True
        return False


@atomic_only
def test_atomic_restore_of_the_member_order_holds_the_keys_it_reads():
    """The undo of a failing atomic apply puts a dict's members back in their
    order from the record of its keys, looking each one up: a look-up that
    runs a key's __eq__ may empty that record and free a key, which the undo
    must still hold (it raised a KeyError of a freed key before)."""
    doc = {"a": 1}
    key = ListEmptyingKey(doc)
    doc["".join(["b", "b"])] = 2  # a key of its own, freed when the member goes
    doc[key] = 3
    key.probe = next(k for k in doc if k == "a")
    patch = [{"op": "remove", "path": "/a"}, {"op": "test", "path": "/bb", "value": 5}]
    # Where the key's __eq__ empties the record depends on the interpreter's
    # look-ups: in the undo (CPython 3.12), which then cannot find "bb", or
    # before it (3.13), where the test's own failure stands.
    with pytest.raises((KeyError, jsonpatch.JsonPatchTestFailed)) as raised:
        native_apply(patch, doc, True, True)
    assert key.fired
    if raised.type is KeyError:
        assert raised.value.args == ("bb",)
