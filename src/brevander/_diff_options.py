"""The options of make_patch and JsonPatch.from_diff: compact, ignore, invertible.

`diff_with_options` makes the operations; the plain diff (`base`) is handed
in by the caller, so this module does not depend on how that diff is made.

- compact: the native compact diff (`brevander._options.compact_diff`),
  used only by `compact_operations`, which bounds the text of each
  container's operations by one replace of it (`_compact.shortened`).
  Where it declines the documents (subclasses, tuples, very deep nesting
  ...), the plain diff is used.
- ignore: the locations named by the pointers are made equal in a masked
  copy of dst (`masked`), src's value standing in for dst's, and the patch
  is made towards that copy. A patch that still writes at or below an
  ignored location (list items that shifted past it, moves out of it) is
  made again, first with the value that the diff lined up with the
  location (`aligned_values`), then with the nearest container above the
  location left as in src; that container is then replaced whole, by a
  path above the ignored location.
- invertible: `invertible_operations` applies the operations one by one to
  a copy of src and puts before each remove and replace a test of the value
  it takes away; copies become adds, and an add or move onto an existing
  member becomes a tested replace.
"""

from __future__ import annotations

import copy
import math
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any

import jsonpatch
from jsonpointer import JsonPointer, escape, unescape

from brevander import _compact, _core, _options, _version
from brevander._sound import _SCALARS, same

Operations = list[dict[str, Any]]
Parts = tuple[str, ...]

# A location that is not there (a missing member or an index past the end).
_ABSENT = object()


def compact_operations(src: Any, dst: Any) -> Operations | None:
    """The native compact diff of src and dst, or None where it declines
    them, with the operations of each container that are longer than one
    replace of it written as that replace."""
    ops = _options.compact_diff(src, dst)
    return None if ops is None else _compact.shortened(src, ops)


def diff_with_options(
    src: Any,
    dst: Any,
    base: Callable[[Any, Any], Operations],
    *,
    compact: bool = False,
    ignore: Iterable[str] = (),
    invertible: bool = False,
) -> Operations:
    """The operations turning src into dst under the given options.

    `base(src, dst)` is the plain diff; it is used wherever compact is off or
    the compact diff declines the documents.
    """
    pointers = ignored_parts(ignore)

    def diff(a: Any, b: Any) -> Operations:
        ops = compact_operations(a, b) if compact else None
        return base(a, b) if ops is None else ops

    if () in pointers:
        ops: Operations = []  # the whole document is ignored
    elif pointers:
        ops = diff_ignoring(src, dst, pointers, diff)
    else:
        ops = diff(src, dst)
    return invertible_operations(src, ops) if invertible else ops


# ---------------------------------------------------------------------------
# ignore


def ignored_parts(ignore: Iterable[str]) -> list[Parts]:
    """The tokens of each ignored pointer, in the order given, without repeats."""
    if isinstance(ignore, (str, bytes)):
        raise TypeError("ignore must be an iterable of JSON Pointer strings, not a single string")
    found: dict[Parts, None] = {}
    for text in ignore:
        if not isinstance(text, str):
            raise TypeError(f"ignore holds {type(text).__name__!r}, not a JSON Pointer string")
        found[tuple(JsonPointer(text).parts)] = None
    return list(found)


def child(value: Any, token: str) -> Any:
    """The member or item `token` of `value`, or _ABSENT."""
    if isinstance(value, dict):
        return value.get(token, _ABSENT)
    if isinstance(value, list) and token.isdigit() and token.isascii():
        if token == str(int(token)) and int(token) < len(value):
            return value[int(token)]
    return _ABSENT


def resolve(value: Any, parts: Parts) -> Any:
    """The value at `parts` in `value`, through dicts and lists only, or _ABSENT."""
    for token in parts:
        value = child(value, token)
        if value is _ABSENT:
            break
    return value


def written(doc: Any, parts: Parts, value: Any, owned: set[int]) -> Any:
    """`doc` with the location `parts` set to `value` (or its member removed
    when `value` is _ABSENT).

    The containers along the way are copied once and then changed in place
    (`owned` holds the ids of the copies), so neither document of the diff is
    changed. A location that cannot be written (below a scalar, an index
    past the end of a list, an item to remove from a list) leaves `doc` as it
    is.
    """
    if not parts:
        return doc if value is _ABSENT else value
    token, rest = parts[0], parts[1:]
    inner = child(doc, token)
    if rest:
        if inner is _ABSENT:
            return doc
        new = written(inner, rest, value, owned)
    else:
        new = value
        if isinstance(doc, list) and (inner is _ABSENT or new is _ABSENT):
            return doc
        if isinstance(doc, dict) and inner is _ABSENT and new is _ABSENT:
            return doc
    if new is inner or not isinstance(doc, (dict, list)):
        return doc
    if id(doc) not in owned:
        doc = copy.copy(doc)
        owned.add(id(doc))
    if new is _ABSENT:
        del doc[token]
    elif isinstance(doc, dict):
        doc[token] = new
    else:
        doc[int(token)] = new
    return doc


def masked(src: Any, dst: Any, pointers: Iterable[Parts], owned: set[int]) -> Any:
    """dst with src's value at each ignored location (or without the member
    where src has none there)."""
    for parts in pointers:
        value = resolve(src, parts)
        dst = written(dst, parts, value if value is _ABSENT else _core.deepcopy(value), owned)
    return dst


def pointer(parts: Parts) -> str:
    return "".join("/" + escape(token) for token in parts)


def hits(ops: Operations, texts: dict[str, Parts]) -> list[tuple[int, Parts]]:
    """For each operation whose path or from is at or below an ignored
    pointer (`texts` maps the pointers' text to their tokens): its index and
    the outermost such pointer."""
    heads = {first_token(text) for text in texts}
    found = []
    for index, op in enumerate(ops):
        for where in (op.get("from"), op.get("path")):
            # Most operations lie outside every pointer already at their first token.
            if isinstance(where, str) and first_token(where) in heads:
                parts = outermost(where, texts)
                if parts is not None:
                    found.append((index, parts))
                    break
    return found


def first_token(where: str) -> str:
    """The first "/token" of the pointer text `where`."""
    end = where.find("/", 1)
    return where if end == -1 else where[:end]


def outermost(where: str, texts: dict[str, Parts]) -> Parts | None:
    """The shortest ignored pointer that `where` is at or below, or None. The
    pointers are looked up by each prefix of `where` that ends a token: an
    escaped token holds no "/", so these are exactly its ancestors."""
    end = where.find("/", 1)
    while end != -1:
        if where[:end] in texts:
            return texts[where[:end]]
        end = where.find("/", end + 1)
    return texts.get(where)


def aligned_values(src: Any, ops: Operations, found: list[tuple[int, Parts]]) -> dict[Parts, Any]:
    """For each ignored pointer that operations reach, its value just before
    the first of them: the value that the diff lined up with that location
    (the item that shifted there, in a list)."""
    doc, done = _core.deepcopy(src), 0
    values: dict[Parts, Any] = {}
    for index, parts in found:
        if parts not in values:
            doc = _core.apply(ops[done:index], doc, True, _copying_operation, _add_stage)
            done = index
            values[parts] = resolve(doc, parts)
    return values


# Rounds in which the ignored locations get the values that the diff lined
# up with them, before containers are replaced whole.
REALIGNING_ROUNDS = 2


def diff_ignoring(
    src: Any, dst: Any, pointers: list[Parts], diff: Callable[[Any, Any], Operations]
) -> Operations:
    owned: set[int] = set()
    target = masked(src, dst, pointers, owned)
    texts = {pointer(parts): parts for parts in pointers}
    # Containers left as in src for the diff, then replaced whole.
    kept: list[Parts] = []
    rounds = 0
    while True:
        if () in kept:
            ops: Operations = []
        else:
            start, copied = target, set[int]()
            for parts in kept:
                start = written(start, parts, _core.deepcopy(resolve(src, parts)), copied)
            ops = diff(src, start)
        found = hits(ops, texts)
        if not found:
            break
        if rounds < REALIGNING_ROUNDS:
            # A diff that aligns list items (compact) lines up an ignored
            # location with the item that shifted there, not with src's
            # item of the same index: give the location that item's value.
            rounds += 1
            changed = False
            for parts, value in aligned_values(src, ops, found).items():
                if value is not _ABSENT and not same(value, resolve(target, parts)):
                    target = written(target, parts, _core.deepcopy(value), owned)
                    changed = True
            if changed:
                continue
        added: list[Parts] = []
        for _, hit in found:
            if not any(hit[: len(k)] == k for k in added):
                above = keep_point(src, target, hit, kept)
                added.append(above)
                kept = [parts for parts in kept if parts[: len(above)] != above] + [above]
    for parts in sorted(kept):
        ops.extend(replace_whole(parts, resolve(target, parts)))
    return ops


def keep_point(src: Any, target: Any, hit: Parts, kept: list[Parts]) -> Parts:
    """The nearest container above `hit` that is present in src and in the
    masked dst, and not kept already (a kept one was not enough)."""
    for size in range(len(hit) - 1, 0, -1):
        parts = hit[:size]
        if any(parts[: len(k)] == k for k in kept):
            continue
        if resolve(src, parts) is not _ABSENT and resolve(target, parts) is not _ABSENT:
            return parts
    return ()


def replace_whole(parts: Parts, value: Any) -> Operations:
    return replaced({"op": "replace", "path": pointer(parts), "value": value})


# ---------------------------------------------------------------------------
# invertible


def holds_nan(value: Any) -> bool:
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, float) and math.isnan(item):
            return True
        if isinstance(item, dict):
            stack.extend(item.values())
        elif isinstance(item, (list, tuple)):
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
    if type(value) in _SCALARS:
        return value
    if not _version.NAN_EQUALS_NAN and holds_nan(value):
        raise ValueError(
            f"cannot make an invertible patch: the value at {path!r} holds NaN, "
            "which no test operation matches"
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


def existing_member(doc: Any, path: str) -> bool:
    """Whether `path` names a member that a dict of `doc` already holds."""
    parent, _, last = path.rpartition("/")
    target = value_at(doc, parent)
    return isinstance(target, dict) and unescape(last) in target


def invertible_operations(src: Any, ops: Operations) -> Operations:
    doc = _core.deepcopy(src)
    out: Operations = []
    for op in ops:
        verb, path = op["op"], op["path"]
        if verb == "remove":
            out += [{"op": "test", "path": path, "value": taken(doc, path)}, op]
        elif verb == "replace":
            out += [{"op": "test", "path": path, "value": taken(doc, path)}, put(op)]
        elif verb == "copy":
            out += settled(doc, {"op": "add", "path": path, "value": taken(doc, op["from"])})
        elif verb == "add":
            out += settled(doc, put(op))
        elif verb == "move" and op["from"] != path:
            out += moved(doc, op)
        else:
            out.append(op)
        doc = _core.apply([op], doc, True, _copying_operation, _add_stage)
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
            return [{"op": "test", "path": source, "value": value}, {"op": "remove", "path": source},
                    {"op": "add", "path": path, "value": _core.deepcopy(value)}]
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


_empty_patch: Any = jsonpatch.JsonPatch([])
_get_operation = _empty_patch._get_operation


def _copying_operation(op: Any) -> Any:
    """jsonpatch's operation object for a copy of `op`: jsonpatch puts the
    values of an operation into the document, and later operations must not
    change the values of the patch being written."""
    return _get_operation(_core.deepcopy(op))


def _add_stage(doc: Any, path: Any, value: Any) -> Any:
    return jsonpatch.AddOperation({"op": "add", "path": path, "value": value}).apply(doc)
