"""`invert(patch)`: the patch that undoes an invertible patch."""

from __future__ import annotations

import json
from collections.abc import Iterable, Mapping

import jsonpatch
from jsonpointer import JsonPointer

from brevander import _core
from brevander._api import JsonPatch

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

_STRINGS = (str, bytes, bytearray)
# The members each operation needs besides "op" and "path".
_MEMBERS = {"add": ("value",), "replace": ("value",), "test": ("value",), "move": ("from",), "copy": ("from",)}


def invert(patch: jsonpatch.JsonPatch | Iterable[Mapping[str, Any]] | str | bytes) -> JsonPatch:
    """The patch that undoes `patch`: applied to the result of `patch`, it gives
    the original document back.

    `patch` is a JsonPatch, a list of operations or its JSON text. It must be
    invertible, as `make_patch(..., invertible=True)` makes it: each remove
    and replace directly after a test of its path (whose value is the one
    taken away), and no copy. An add (or move) is undone by a remove (or
    move) at its path, so:

    - an add or move onto a member that is already there (which jsonpatch's
      add overwrites) is not undone; an invertible patch writes a tested
      replace there instead;
    - a last token "-" is taken for a dict member named "-", which is what
      invertible patches mean by it (they add list items by index). Where
      it was the end of a list, applying the inverse fails on its test
      (or its move) instead of giving a wrong document.

    The inverse is invertible itself. Raises jsonpatch.InvalidJsonPatch,
    naming the operation, for a patch that is not invertible; a patch that
    jsonpatch's checks reject raises what they raise (InvalidJsonPatch, or
    JsonPointerException for a path that is not a pointer).
    """
    pointer_cls = JsonPointer
    ops: list[Mapping[str, Any]]
    if isinstance(patch, jsonpatch.JsonPatch):
        pointer_cls = patch.pointer_cls
        ops = list(patch.patch)
    elif isinstance(patch, _STRINGS):
        ops = list(JsonPatch.from_string(patch).patch)
    else:
        ops = list(patch)
        JsonPatch(ops)  # jsonpatch's checks of every operation
    inverse: list[dict[str, Any]] = []
    for index, op in enumerate(ops):
        verb, path = op["op"], op["path"]
        for name in _MEMBERS.get(verb, ()):
            if name not in op:
                # jsonpatch's own message, which it gives only when it applies the patch.
                raise jsonpatch.InvalidJsonPatch(
                    f"cannot invert operation {index} ({verb} at {json.dumps(path)}): "
                    f"The operation does not contain a '{name}' member"
                )
        before = ops[index - 1] if index else None
        tested = before is not None and before["op"] == "test" and before["path"] == path
        if verb == "test":
            after = ops[index + 1] if index + 1 < len(ops) else None
            if after is None or after["path"] != path or after["op"] not in ("remove", "replace"):
                inverse.append(_step("test", path, op["value"]))
        elif verb in ("remove", "replace"):
            if not tested:
                raise _not_invertible(index, op, f"no test of the value it {verb}s comes directly before it")
            old = before["value"]  # type: ignore[index]
            if verb == "remove":
                inverse.append(_step("add", path, old))
            else:
                inverse += [_step("replace", path, old), _step("test", path, op["value"])]
        elif verb == "add":
            inverse += [_step("remove", path), _step("test", path, op["value"])]
        elif verb == "move":
            inverse.append({"op": "move", "from": path, "path": op["from"]})
        elif verb == "copy":
            raise _not_invertible(index, op, "a copy is not invertible; an invertible patch writes an add")
        else:
            raise _not_invertible(index, op, "it is not one of the six operations of RFC 6902")
    inverse.reverse()
    return JsonPatch(inverse, pointer_cls=pointer_cls)


def _step(verb: str, path: str, *value: Any) -> dict[str, Any]:
    step = {"op": verb, "path": path}
    if value:
        step["value"] = _core.deepcopy(value[0])
    return step


def _not_invertible(index: int, op: Mapping[str, Any], why: str) -> jsonpatch.InvalidJsonPatch:
    return jsonpatch.InvalidJsonPatch(
        f"cannot invert operation {index} ({op['op']} at {json.dumps(op['path'])}): {why}"
    )
