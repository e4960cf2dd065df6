"""jsonpatch's own apply as the reference of the native apply.

(brevander's other comparisons with the installed jsonpatch, its diff and its
version marks, are in `installed`.)

`native_apply` runs the native apply of the installed jsonpatch's family
with jsonpatch's own callables, exactly as the package's Python layer hands
them over: `_core.apply` for 1.33, `_options.apply` for 1.35 and later.
`reference_apply` is jsonpatch's own `JsonPatch(patch).apply(doc, in_place)`
(its original methods, whether or not `install()` is in effect); for 1.33
it has the deliberate differences of the native paths built in, each one
named below with its reason (1.35 and later do as the native paths do on
the first two, and copy the values they store themselves):

1. An "add" at the root path "" of a document that is exactly a list puts the
   value in place of the document. jsonpatch 1.33 compares `None > len(list)`
   there and raises a bare TypeError; RFC 6902 (and jsonpatch itself for a
   dict document) replaces the document. The native add decides this case
   without calling Python; the add step of a move or copy to "" follows.
2. A "copy" whose "from" is "" copies the whole document. jsonpatch 1.33
   looks up `document[None]` and fails on every document; RFC 6902 names the
   whole document with "".
3. Values that the native paths store are deep copies of the patch's values
   (jsonpatch stores the patch's own objects, so a later operation changes
   the patch). Equal results, different identity: the tests give every run
   its own copy of the patch and check identity separately.
4. Not a difference of `_core.apply` but of its caller: `JsonPatch.__init__`
   rejects a patch holding strings with its own message, and consumes a
   generator before `apply` reads it again. The Python layer makes those
   checks; the generated patches hold no strings and are lists.
"""

import copy
import re
from unittest import mock

import jsonpatch
import jsonpointer

from brevander import _api, _core, _version

# `JsonPatch(patch)._get_operation` depends only on the class's operation
# table and pointer class, not on the patch; an empty patch gives the same
# callable for patches that `JsonPatch(patch)` itself would reject.
get_operation = jsonpatch.JsonPatch([])._get_operation


def add_stage(doc, path, value):
    """The add step of jsonpatch's MoveOperation and CopyOperation."""
    return jsonpatch.AddOperation({"op": "add", "path": path, "value": value}).apply(doc)


# The operation factory of the mode of 1.35 and later: before 1.42 the
# operations jsonpatch stores do not copy their values, and the Python layer
# makes them.
current_get_operation = get_operation if _version.ATOMIC else _api._copying(get_operation)
current_callables = _api._callables(current_get_operation)


def native_apply(patch, doc, in_place, atomic=False):
    if _version.MATCHED_RUNS:
        return _api._apply_current(patch, doc, in_place, atomic, current_callables)
    return _core.apply(patch, doc, in_place, get_operation, add_stage)


def classified(operation):
    """Operations that the native paths look at; every other one goes to
    jsonpatch whole, with no difference."""
    return type(operation) is dict and type(operation.get("op")) is str and type(operation.get("path")) is str


class ReferenceAdd(jsonpatch.AddOperation):
    def apply(self, obj):
        # Difference 1.
        if classified(self.operation) and not self.pointer.parts and type(obj) is list and "value" in self.operation:
            return self.operation["value"]
        return super().apply(obj)


def resolves_natively(doc, pointer):
    """Whether the native paths find a value at the non-empty `pointer`:
    every container on the way exactly a dict or a list, every list index
    canonical and below the length, every member present."""
    if type(pointer) is not str or pointer == "":
        return False
    try:
        parts = jsonpointer.JsonPointer(pointer).parts
    except jsonpointer.JsonPointerException:
        return False
    for part in parts:
        if type(doc) is dict and part in doc:
            doc = doc[part]
        elif type(doc) is list and re.fullmatch("0|[1-9][0-9]*", part) and int(part) < len(doc):
            doc = doc[int(part)]
        else:
            return False
    return True


def with_reference_add(apply, native):
    """MoveOperation and CopyOperation look AddOperation up by its global name
    for their add step. Where the native paths do the operation themselves
    (`native(operation, doc)`), that step is ReferenceAdd; an operation they
    hand to jsonpatch whole has jsonpatch's own add step."""

    def wrapped(self, obj):
        if not (classified(self.operation) and native(self.operation, obj)):
            return apply(self, obj)
        with mock.patch.object(jsonpatch, "AddOperation", ReferenceAdd):
            return apply(self, obj)

    return wrapped


def native_move(operation, doc):
    return resolves_natively(doc, operation.get("from"))


def native_copy(operation, doc):
    source = operation.get("from")
    return (type(source) is str and source == "") or resolves_natively(doc, source)


def copy_apply(self, obj):
    # Difference 2.
    source = self.operation.get("from")
    if classified(self.operation) and type(source) is str and source == "":
        value = copy.deepcopy(obj)
        return jsonpatch.AddOperation({"op": "add", "path": self.location, "value": value}).apply(obj)
    return jsonpatch.CopyOperation.apply(self, obj)


class ReferenceMove(jsonpatch.MoveOperation):
    apply = with_reference_add(jsonpatch.MoveOperation.apply, native_move)


class ReferenceCopy(jsonpatch.CopyOperation):
    apply = with_reference_add(copy_apply, native_copy)


class ReferencePatch(jsonpatch.JsonPatch):
    operations = {
        **jsonpatch.JsonPatch.operations,
        "add": ReferenceAdd,
        "move": ReferenceMove,
        "copy": ReferenceCopy,
    }


def original_apply(patch, doc, in_place, atomic=False):
    """`jsonpatch.JsonPatch(patch).apply(doc, in_place, atomic)` with
    jsonpatch's own methods, also while install() has replaced them."""
    made = object.__new__(jsonpatch.JsonPatch)
    _api._base_init(made, patch)
    if _version.ATOMIC:
        return _api._base_apply(made, doc, in_place, atomic)
    return _api._base_apply(made, doc, in_place)


def reference_apply(patch, doc, in_place, atomic=False):
    if _version.MATCHED_RUNS:
        return original_apply(patch, doc, in_place, atomic)
    return ReferencePatch(patch).apply(doc, in_place)
