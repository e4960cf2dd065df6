"""Typed use of brevander's API, checked with `mypy --strict` (test_types.py,
.ci/run) against jsonpatch 1.49's stubs: the types it asserts are the ones a
caller gets, and the lines marked `type: ignore[...]` must be flagged (under
--strict an ignore that is not needed is an error of its own)."""

from typing import Any, assert_type

import jsonpatch

import brevander

ops: list[dict[str, Any]] = [{"op": "add", "path": "/a", "value": 1}]
patch = brevander.JsonPatch(ops)
assert_type(patch, brevander.JsonPatch)
assert_type(patch.patch, list[dict[str, Any]])
assert_type(patch.apply({}, in_place=True, atomic=True), Any)
assert_type(brevander.JsonPatch.from_diff({}, {"a": 1}), brevander.JsonPatch)
assert_type(brevander.JsonPatch.from_string("[]"), brevander.JsonPatch)
assert_type(brevander.make_patch({}, {"a": 1}, generate_test_ops=True), brevander.JsonPatch)
assert_type(brevander.make_patch({}, {"a": 1}, compact=True), brevander.JsonPatch)
assert_type(brevander.apply_patch({}, ops, in_place=True, atomic=True), Any)
assert_type(brevander.invert(patch), brevander.JsonPatch)
assert_type(brevander.path_split("/a/0"), tuple[str, ...])
assert_type(brevander.path_join(["a", 0]), str)
assert_type(brevander.deepcopy([1]), list[int])


class Mine(brevander.JsonPatch):
    pass


assert_type(Mine.from_diff({}, {}), Mine)
assert_type(Mine.from_string("[]"), Mine)
assert_type(brevander.JsonPatchWithAppend.from_diff({"s": "a"}, {"s": "ab"}), brevander.JsonPatchWithAppend)

# brevander's classes and jsonpatch's are interchangeable where jsonpatch's are expected.
theirs: jsonpatch.JsonPatch = patch
error: type[jsonpatch.JsonPatchConflict] = brevander.JsonPatchPathNotFound
added: type[jsonpatch.PatchOperation] = brevander.AppendOperation

brevander.invert(5)  # type: ignore[arg-type]
brevander.apply_patch({}, ops, atomic="yes")  # type: ignore[arg-type]
brevander.JsonPatch(ops).apply({}, True, True, True)  # type: ignore[call-arg]
brevander.make_patch({}, {}, ignore=5)  # type: ignore[arg-type]
