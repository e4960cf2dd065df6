"""`_core.apply` against jsonpatch itself, on generated documents and patches.

The reference is `jsonpatch.JsonPatch(patch).apply(doc, in_place)` with the
deliberate differences listed in `jsonpatch_reference` built in; the native
side runs with jsonpatch's real `_get_operation` and the add step of its
MoveOperation as callables. Both runs get their own copies of the document and
the patch, so that neither sees the other's changes.
"""

import copy

from hypothesis import given, settings
from hypothesis import strategies as st

import strategies as gen
from jsonpatch_reference import (
    add_stage,
    containers,
    get_operation,
    native_apply,
    outcome,
    outcomes_equal,
    reference_apply,
    strict_equal,
)
from brevander import _core

SETTINGS = settings(max_examples=400, deadline=None)

plain = gen.documents_and_patches()
with_subclasses = gen.documents_and_patches(docs=gen.documents_with_subclasses())
single = gen.documents_and_patches(max_ops=1)


def compare(doc, patch, in_place):
    native_doc, native_patch = copy.deepcopy(doc), copy.deepcopy(patch)
    reference_doc, reference_patch = copy.deepcopy(doc), copy.deepcopy(patch)
    native = outcome(native_apply, native_patch, native_doc, in_place)
    reference = outcome(reference_apply, reference_patch, reference_doc, in_place)
    assert outcomes_equal(native, reference), (native, reference)
    # In place, a failing patch leaves the operations before it applied, the
    # same ones on both sides; copying, the input is never changed.
    assert strict_equal(native_doc, reference_doc)
    if not in_place:
        assert strict_equal(native_doc, doc)
    return native


@SETTINGS
@given(plain, st.booleans())
def test_same_outcome_as_jsonpatch(case, in_place):
    doc, patch = case
    compare(doc, patch, in_place)


@SETTINGS
@given(with_subclasses, st.booleans())
def test_same_outcome_with_subclasses_in_the_document(case, in_place):
    doc, patch = case
    compare(doc, patch, in_place)


@settings(max_examples=300, deadline=None)
@given(single, st.booleans())
def test_same_outcome_single_operation(case, in_place):
    doc, patch = case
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
            containers(op["value"], from_patch)
    assert not containers(result) & from_patch
    assert not containers(result) & containers(doc)
