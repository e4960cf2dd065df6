"""The options of a diff that rewrite it: compact, ignore and invertible.

`rewritten(src, dst, base, pointers, invertible)` gives the operations of a
diff (`base`, which `base_of` chooses: the plain diff of the call, or the
compact one) under ignore and invertible:

- compact: the native compact diff (`_compact.compact_operations`), where it
  takes the documents (with jsonpatch 1.35 and later, where it is not longer
  than the plain one and writes no move where moves are off), which bounds
  the text of each container's operations by one replace of it.
- ignore: the locations named by the pointers are made equal in a masked
  copy of dst (`masked`), src's value standing in for dst's, and the patch
  is made towards that copy. A patch that still writes at or below an
  ignored location (list items that shifted past it, moves out of it) is
  made again, first with the value that the diff lined up with the
  location (`aligned_values`), then with the nearest container above the
  location left as in src; that container is then replaced whole, by a
  path above the ignored location.
- invertible (and jsonpatch's generate_test_ops, which leaves the values
  put in unlooked at): `_invert.invertible_operations`.
"""

from __future__ import annotations

import copy
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any

import jsonpatch
from jsonpointer import JsonPointer, escape

from brevander import _compact, _core, _diff, _version
from brevander._diff import DiffOptions
from brevander._invert import invertible_operations, replaced
from brevander._operations import applied_in_place
from brevander._sound import same, writes_no_move

if _version.MATCHED_RUNS:  # the diff of jsonpatch 1.35 and later
    from brevander import _matched

Operations = list[dict[str, Any]]
Parts = tuple[str, ...]


def base_of(options: DiffOptions) -> Callable[[Any, Any], Operations]:
    """The diff that the options rewrite: the plain one, or the compact one
    where it serves (compact compares values as JSON, so only where the
    native diffs decide as jsonpatch would)."""
    compact = options.compact and options.native
    if _version.MATCHED_RUNS:
        # The compact diff writes a move wherever an item moved.
        moves = _matched.moves_on(options.optimization)

        def shorter(a: Any, b: Any) -> Operations:
            ops = _matched.diff(a, b, options)
            if compact:
                made = _compact.compact_operations(a, b)
                if made is not None and len(made) <= len(ops) and (moves or writes_no_move(made)):
                    return _matched.copied(made, False)
            return ops

        return shorter

    def base(a: Any, b: Any) -> Operations:
        made = _compact.compact_operations(a, b) if compact else None
        if made is not None:
            return made
        ops = _diff.plain(a, b, options)
        if options.native and not options.unchecked:
            # The patch that from_diff makes without options, as a list.
            return list(options.cls(ops, pointer_cls=options.pointer_cls).patch)
        return ops

    return base


def rewritten(
    src: Any,
    dst: Any,
    base: Callable[[Any, Any], Operations],
    pointers: list[Parts],
    invertible: bool,
    puts_tested: bool = True,
) -> Operations:
    """The operations of `base` (a diff) under ignore and invertible (without
    `puts_tested`, jsonpatch's generate_test_ops, which tests only what the
    patch takes away)."""
    if () in pointers:
        ops: Operations = []  # the whole document is ignored
    elif pointers:
        ops = diff_ignoring(src, dst, pointers, base)
    else:
        ops = base(src, dst)
    return invertible_operations(src, ops, puts_tested) if invertible else ops


def in_syntax(src: Any, ops: Operations, pointer_cls: Any) -> Operations:
    """`ops` (RFC 6901 paths, a patch of `src`) with their paths written in
    the syntax of `pointer_cls`, as jsonpatch's diff writes them
    (`jsonpatch.path_join`, list indices as ints): the tokens are read against
    the document as it stands before each operation (jsonpatch 1.45 and
    later only, where pointer classes write paths)."""
    doc = _core.deepcopy(src)
    out: Operations = []
    for op in ops:
        written = dict(op)
        for member in ("from", "path"):
            if member in op:
                written[member] = jsonpatch.path_join(typed_parts(doc, op[member]), pointer_cls)
        out.append(written)
        doc = applied_in_place([op], doc)
    return out


def typed_parts(doc: Any, path: str) -> list[str | int]:
    """The tokens of the RFC 6901 `path`, those that name a list item in `doc` as ints."""
    found: list[str | int] = []
    value = doc
    for token in JsonPointer(path).parts:
        if isinstance(value, Sequence) and not isinstance(value, (str, bytes)) and token.isdigit() and token.isascii():
            index = int(token)
            found.append(index)
            value = value[index] if index < len(value) else None
        else:
            found.append(token)
            value = value.get(token) if isinstance(value, Mapping) else None
    return found


# ---------------------------------------------------------------------------
# ignore


# A location that is not there (a missing member or an index past the end).
_ABSENT = object()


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
            doc = applied_in_place(ops[done:index], doc)
            done = index
            values[parts] = resolve(doc, parts)
    return values


# Rounds in which the ignored locations get the values that the diff lined
# up with them, before containers are replaced whole.
REALIGNING_ROUNDS = 2


def diff_ignoring(src: Any, dst: Any, pointers: list[Parts], diff: Callable[[Any, Any], Operations]) -> Operations:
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
