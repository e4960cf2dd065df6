"""jsonpatch's operations as the native apply hands work back to them.

The core applies what it can itself and hands every other operation to an
operation factory (`get_operation(op)`, whose result it applies) and the add
step of a move or copy to `add_stage`. This module holds the factory of the
plain patch class, the wrapper that makes adds and replaces store copies of
their values, and `applied_in_place`, with which the diff options replay
their own operations on a working document.
"""

from __future__ import annotations

import jsonpatch

from brevander import _core

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable
    from typing import Any

# The operation classes that store the value of the operation in the document.
_STORING = (jsonpatch.AddOperation, jsonpatch.ReplaceOperation)


class StoresCopy:
    """An add or replace that the core delegates, storing a deep copy of its
    value as the native paths do, so that applying never changes the patch."""

    __slots__ = ("operation",)

    def __init__(self, operation: jsonpatch.PatchOperation) -> None:
        self.operation = operation

    def apply(self, obj: Any) -> Any:
        operation = self.operation
        members = operation.operation
        if "value" in members:
            operation.operation = {**members, "value": _core.deepcopy(members["value"])}
        return operation.apply(obj)


def copying(get_operation: Callable[[Any], Any]) -> Callable[[Any], Any]:
    """`get_operation`, with the adds and replaces it makes storing copies."""

    def get(op: Any) -> Any:
        made = get_operation(op)
        return StoresCopy(made) if type(made) in _STORING else made

    return get


def add_stage(doc: Any, path: Any, value: Any) -> Any:
    """The add step of a move or copy that `_core.apply` hands back: `doc`
    with `value` added at `path` by jsonpatch's add, as jsonpatch 1.33's
    MoveOperation and CopyOperation add it (from 1.35 on, the add copies
    what it stores, and `_options.apply` takes `_api`'s add step instead)."""
    return jsonpatch.AddOperation({"op": "add", "path": path, "value": value}).apply(doc)


# The operation factory of a plain patch (jsonpatch's operation classes and
# JsonPointer), made before anything can replace jsonpatch's methods.
_plain_patch: Any = jsonpatch.JsonPatch([])
plain_get_operation: Callable[[Any], Any] = _plain_patch._get_operation
# The same, its adds and replaces storing copies of their values.
plain_copying = copying(plain_get_operation)


def applied_in_place(ops: Any, doc: Any) -> Any:
    """`doc` changed in place by `ops`, each value it stores a copy: the
    operations are later read again as a patch, which the document must not
    share values with."""
    return _core.apply(ops, doc, True, plain_copying, add_stage)
