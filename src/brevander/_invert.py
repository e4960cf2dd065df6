"""Invertible patches: how they are made, and `invert(patch)`, which undoes them.

An invertible patch puts before each remove and replace a test of the value
it takes away, and writes no copy, so that every operation can be read
backwards. `invertible_operations` rewrites the operations of a diff so: it
applies them one by one to a copy of src and puts before each remove and
replace a test of the value it takes away; copies become adds, and an add or
move onto an existing member becomes a tested replace. With jsonpatch 1.35
and later, `with_tests` gives jsonpatch's own `generate_test_ops` patch
instead wherever that one can be undone. `invert` reads such a patch
backwards.
"""

from __future__ import annotations

import json
from collections.abc import Iterable, Mapping, Sequence

import jsonpatch
from jsonpointer import JsonPointer, unescape

from brevander import _core, _version
from brevander._api import JsonPatch
from brevander._operations import applied_in_place

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from brevander._diff import DiffOptions

    Operations = list[dict[str, Any]]

# The values that a deep copy gives back as they are (a float may be NaN).
_ATOMIC = (str, int, bool, type(None))


# ---------------------------------------------------------------------------
# making


def holds_nan(value: Any) -> bool:
    """Whether `value` is NaN or holds one, in any mapping or sequence that
    jsonpatch's test walks (a UserDict or a UserList too)."""
    from math import isnan  # math costs a little at start-up; only the making of patches needs it

    stack = [value]
    while stack:
        item = stack.pop()
        kind = type(item)
        if kind is dict:
            stack.extend(item.values())
        elif kind is list or kind is tuple:
            stack.extend(item)
        elif isinstance(item, float):
            if isnan(item):
                return True
        elif kind in _ATOMIC or isinstance(item, _STRINGS):
            continue
        elif isinstance(item, Mapping):
            stack.extend(item.values())
        elif isinstance(item, Sequence):
            stack.extend(item)
    return False


def value_at(doc: Any, path: str) -> Any:
    """The value at `path` in `doc`: directly through plain dicts and lists,
    through JsonPointer (which knows mappings and sequences) otherwise."""
    value = doc
    for token in path.split("/")[1:]:
        if "~" in token:
            token = unescape(token)
        if type(value) is dict:
            value = value[token]
        elif type(value) is list and token.isdigit():
            value = value[int(token)]
        else:
            return JsonPointer(path).resolve(doc)
    return value


def taken(doc: Any, path: str) -> Any:
    """A copy of the value at `path` in `doc`, for a test."""
    value = value_at(doc, path)
    if type(value) in _ATOMIC:
        return value
    if not _version.NAN_EQUALS_NAN and holds_nan(value):
        raise ValueError(
            f"cannot make an invertible patch: the value at {path!r} holds NaN, which no test operation matches"
        )
    return _core.deepcopy(value)


def put(op: dict[str, Any]) -> dict[str, Any]:
    """`op`, an add or replace, whose value the inverse tests: where a test
    never matches NaN, a value holding NaN cannot be undone."""
    if not _version.NAN_EQUALS_NAN and holds_nan(op["value"]):
        raise ValueError(
            f"cannot make an invertible patch: the value put at {op['path']!r} holds NaN, "
            "which the test of its inverse cannot match"
        )
    return op


def _as_given(op: dict[str, Any]) -> dict[str, Any]:
    return op


def existing_member(doc: Any, path: str) -> bool:
    """Whether `path` names a member that a dict of `doc` already holds."""
    parent, _, last = path.rpartition("/")
    target = value_at(doc, parent)
    return isinstance(target, dict) and unescape(last) in target


def invertible_operations(src: Any, ops: Operations, puts_tested: bool = True) -> Operations:
    """`ops` rewritten so that each can be read backwards. With `puts_tested`,
    a value put in is one the inverse tests (`put`); without it (jsonpatch's
    generate_test_ops, which tests only what a patch takes away) it is not
    looked at."""
    doc = _core.deepcopy(src)
    out: Operations = []
    kept = put if puts_tested else _as_given
    for op in ops:
        verb, path = op["op"], op["path"]
        if verb == "remove":
            out += [{"op": "test", "path": path, "value": taken(doc, path)}, op]
        elif verb == "replace":
            out += [{"op": "test", "path": path, "value": taken(doc, path)}, kept(op)]
        elif verb == "copy":
            out += settled(doc, {"op": "add", "path": path, "value": taken(doc, op["from"])})
        elif verb == "add":
            out += settled(doc, kept(op))
        elif verb == "move" and op["from"] != path:
            out += moved(doc, op)
        else:
            out.append(op)
        doc = applied_in_place([op], doc)
    return out


def moved(doc: Any, move: dict[str, Any]) -> Operations:
    """`move`, with an end of a list by "-" written as an index, or a tested
    replace where it would overwrite a member (or the whole document): the
    member is taken away first, or, where the moved value lies inside it,
    replaced by that value. A move out of a list item to a position of its
    list is a tested remove and an add. The target is where the move's path
    leads once the moved value is taken away, as jsonpatch resolves it."""
    source, path = move["from"], move["path"]
    target = before_removal(doc, source, path)
    items = end_list(doc, target)
    if items is not None:
        # The index of the end, counted once the moved item is taken away.
        size = len(items) - (value_at(doc, source.rpartition("/")[0]) is items)
        return [dict(move, path=f"{path[:-1]}{size}")]
    if path != "" and not existing_member(doc, target):
        if source.startswith(path + "/"):
            # Out of a list item to a position of that list: undone by a
            # move into the item's descendant, which RFC 6902 forbids (and
            # jsonpatch 1.49 refuses), so the value is taken away and added.
            value = taken(doc, source)
            return [
                {"op": "test", "path": source, "value": value},
                {"op": "remove", "path": source},
                {"op": "add", "path": path, "value": _core.deepcopy(value)},
            ]
        return [move]
    test = {"op": "test", "path": target, "value": taken(doc, target)}
    if path == "" or source.startswith(path + "/"):
        return [test] + replaced({"op": "replace", "path": path, "value": taken(doc, source)})
    return [test] + replaced({"op": "remove", "path": target}) + [move]


def before_removal(doc: Any, source: str, path: str) -> str:
    """`path`, which names its location in `doc` once the value at `source`
    is taken out of it, as it reads in `doc` before: where `source` is a
    list item, the later items that `path` passes through stand one index
    further on. A `path` that names a position in that list itself (an
    insertion) is the same either way."""
    parent, _, index = source.rpartition("/")
    if not path.startswith(parent + "/"):
        return path
    token, below, rest = path[len(parent) + 1 :].partition("/")
    if not (below and token.isdigit() and token.isascii() and index.isdigit()):
        return path
    if int(token) < int(index) or list_at(doc, parent) is None:  # before it, or in a dict
        return path
    return f"{parent}/{int(token) + 1}/{rest}"


def settled(doc: Any, add: dict[str, Any]) -> Operations:
    """`add`, or a tested replace where it would overwrite a member (or the
    whole document). An add at the end of a list gets the index of the end:
    invert reads a last token "-" as a member named "-"."""
    path = add["path"]
    if path == "" or existing_member(doc, path):
        test = {"op": "test", "path": path, "value": taken(doc, path)}
        return [test] + replaced({"op": "replace", "path": path, "value": add["value"]})
    items = end_list(doc, path)
    return [add if items is None else dict(add, path=f"{path[:-1]}{len(items)}")]


def end_list(doc: Any, path: str) -> Any:
    """The list whose end `path` names by a last token "-", or None."""
    return list_at(doc, path[:-2]) if path.endswith("/-") else None


def list_at(doc: Any, path: str) -> Any:
    """The value at `path` in `doc` where jsonpatch takes it as a list, or None."""
    target = value_at(doc, path)
    if isinstance(target, (str, bytes, Mapping)) or not isinstance(target, Sequence):
        return None
    return target


def replaced(op: dict[str, Any]) -> Operations:
    """`op`, with a replace of a member named "-" written as a remove and an
    add: jsonpatch refuses a replace whose last token is "-", even in a dict."""
    if op["op"] == "replace" and op["path"].endswith("/-"):
        return [{"op": "remove", "path": op["path"]}, {"op": "add", "path": op["path"], "value": op["value"]}]
    return [op]


def tests_match(ops: Operations) -> Operations:
    """`ops`, whose tests must each match: a test of a value that holds NaN
    never matches before jsonpatch 1.49, so such a patch is refused as the
    invertible patches of brevander refuse it."""
    if _version.NAN_EQUALS_NAN:
        return ops
    for op in ops:
        if op["op"] == "test" and holds_nan(op["value"]):
            raise ValueError(
                f"cannot make a patch with test operations: the value at {op['path']!r} holds NaN, "
                "which no test operation matches"
            )
    return ops


def tested(ops: Operations) -> bool:
    """Whether each remove and replace of `ops` comes directly after a test of its path."""
    return all(
        op["op"] not in ("remove", "replace")
        or (i > 0 and ops[i - 1]["op"] == "test" and ops[i - 1]["path"] == op["path"])
        for i, op in enumerate(ops)
    )


def with_tests(src: Any, dst: Any, options: DiffOptions) -> Operations:
    """The diff of jsonpatch 1.35 and later with a test before each removed or
    replaced value (jsonpatch's generate_test_ops), for invertible or
    test_ops without compact and ignore. Invertible is the same patch, except
    where a move lifts a value out of the item at its own path (its inverse
    would read as a move into its own child, which RFC 6902 forbids): there
    the tests are put in by `invertible_operations`."""
    from brevander import _matched

    ops = _matched.native(src, dst, options.optimization, True) if options.native else None
    if ops is None:
        ops = _matched.declined(src, dst, options, True)
        if options.invertible and not tested(ops):
            # A guard only: jsonpatch's tested patch, and the sound one that
            # stands in for it (`_matched._tested`), test every remove and
            # replace already.
            return tests_match(invertible_operations(src, [o for o in ops if o["op"] != "test"]))
    if not options.invertible:
        return tests_match(ops)
    if any(o["op"] == "move" and o["from"].startswith(o["path"] + "/") for o in ops):
        untested = [o for o in _matched.diff(src, dst, options) if o["op"] != "test"]
        return invertible_operations(src, untested)
    # The inverse tests what the patch puts in.
    for o in ops:
        if o["op"] in ("add", "replace"):
            put(o)
    return tests_match(ops)


# ---------------------------------------------------------------------------
# undoing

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
    # A pointer object as a path or from (jsonpatch's checks take them) is
    # read by its text: compared with the paths of text, written in messages.
    ops = [_text_paths(op) for op in ops]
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
            if not isinstance(op["from"], (str, JsonPointer)):
                # Its inverse would move to it: jsonpatch's check would then
                # name the inverse's path.
                raise _not_invertible(index, op, "its 'from' is not a JSON Pointer")
            inverse.append({"op": "move", "from": path, "path": op["from"]})
        elif verb == "copy":
            raise _not_invertible(index, op, "a copy is not invertible; an invertible patch writes an add")
        else:
            raise _not_invertible(index, op, "it is not one of the six operations of RFC 6902")
    inverse.reverse()
    return JsonPatch(inverse, pointer_cls=pointer_cls)


def _text_paths(op: Mapping[str, Any]) -> Mapping[str, Any]:
    """`op`, with the text of a pointer object given as its path or from."""
    texts = {name: op[name].path for name in ("path", "from") if name in op and isinstance(op[name], JsonPointer)}
    return {**op, **texts} if texts else op


def _step(verb: str, path: str, *value: Any) -> dict[str, Any]:
    step = {"op": verb, "path": path}
    if value:
        step["value"] = _core.deepcopy(value[0])
    return step


def _not_invertible(index: int, op: Mapping[str, Any], why: str) -> jsonpatch.InvalidJsonPatch:
    return jsonpatch.InvalidJsonPatch(
        f"cannot invert operation {index} ({op['op']} at {json.dumps(op['path'])}): {why}"
    )
