"""The RFC 6902 test vectors of json-patch-tests, the one place they run:
through brevander.apply_patch, and through `_core.apply` with jsonpatch's
callables against jsonpatch itself.

jsonpatch 1.33 itself fails tests.json #12 (an add at the root of a list
document), which brevander passes.

The vectors live outside the repository, in a folder `shared/conformance` next
to the checkout (or any of its parent folders), or where the environment
variable BREVANDER_CONFORMANCE points.
"""

import copy
import json

import pytest

import brevander
from support.equality import strict_equal
from support.outcomes import outcome
from support.reference_apply import native_apply, reference_apply
from support.shared_data import shared_folder

FILES = ["tests.json", "spec_tests.json"]


def vectors_folder():
    return shared_folder("conformance", "BREVANDER_CONFORMANCE")


def records():
    folder = vectors_folder()
    if folder is None or not all((folder / name).is_file() for name in FILES):
        reason = "no shared/conformance folder with tests.json and spec_tests.json found"
        return [pytest.param(None, marks=pytest.mark.skip(reason=reason), id="vectors-missing")]
    cases = []
    for name in FILES:
        for number, record in enumerate(json.loads((folder / name).read_text())):
            label = f"{name}#{number}"
            if record.get("disabled") or "doc" not in record or "patch" not in record:
                continue
            cases.append(pytest.param(record, id=label))
    return cases


@pytest.mark.parametrize("record", records())
@pytest.mark.parametrize("in_place", [False, True])
def test_vector(record, in_place):
    # The package's API: the vector's outcome.
    doc, patch = copy.deepcopy(record["doc"]), record["patch"]
    if "error" in record:
        with pytest.raises(Exception):
            brevander.apply_patch(doc, patch, in_place)
    else:
        result = brevander.apply_patch(doc, patch, in_place)
        if "expected" in record:
            assert strict_equal(result, record["expected"], ordered=False)  # RFC 6902 objects have no order
        if not in_place:
            assert strict_equal(doc, record["doc"], ordered=False)

    # The core with jsonpatch's callables: jsonpatch's outcome, with its
    # deliberate differences, and the vector's.
    doc, patch = copy.deepcopy(record["doc"]), copy.deepcopy(record["patch"])
    results = []
    native = outcome(lambda: results.append(native_apply(patch, doc, in_place)) or results[0])
    reference = outcome(lambda: reference_apply(copy.deepcopy(record["patch"]), copy.deepcopy(record["doc"]), in_place))
    assert native == reference, (native, reference)
    if "expected" in record:
        # RFC 6902 objects have no order.
        assert native[0] == "returned"
        assert strict_equal(results[0], record["expected"], ordered=False)
    elif reference[0] == "raised":
        assert native[0] == "raised"
    # Otherwise jsonpatch accepts what the vector calls an error (a list
    # index with a leading zero, which the native paths hand to jsonpatch):
    # the result is jsonpatch's, compared above.


def test_vectors_are_found():
    """The vectors are expected in this checkout's surroundings; say so when they are not."""
    if vectors_folder() is None:
        pytest.skip("no shared/conformance folder found")
    assert len(records()) == 108
