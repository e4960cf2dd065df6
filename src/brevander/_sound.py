"""A sound and deterministic patch for the documents that the native diff declines.

The native diff answers `None` for documents it does not take as plain JSON:
containers that are subclasses of dict or list (an `OrderedDict`, say) or
other mutable mappings and sequences, leaves of other types (tuples, sets,
enumerations), dict keys whose text holds a lone surrogate (a JSON Pointer is
written as UTF-8), and nesting beyond its depth limit. jsonpatch's own diff of
such documents can give patches that do not apply, that give another document,
or whose order depends on the hash seed. `diff` gives the first of these that
is sound:

1. jsonpatch's own diff, walking the keys of each pair of dicts in document
   order rather than set order: jsonpatch's patch wherever the order of that
   one is determined, and the same under every hash seed everywhere;
2. the native diff of a plain view of both documents: every mutable mapping
   walked as a dict and every mutable sequence as a list (the containers that
   jsonpatch walks), keys by their text, every other leaf a stand-in that is
   equal to the stand-in of another leaf exactly when `same` holds between
   them (a mapping with a key that is not a str too: no pointer reaches
   into it), and each key that cannot be written as UTF-8 replaced by a
   stand-in that the pointers are written back from; the values of the
   operations are then the caller's own objects again;
3. a `replace` of the whole document, or no operation when the documents are
   the same.

A patch is sound when applying it with jsonpatch's own code to `src` gives a
document that is the `same` as `dst`; the check copies only the containers
that the operations change, so neither input changes and the rest of the
documents costs one comparison.
"""

from __future__ import annotations

import copy
import math
from collections.abc import MutableMapping, MutableSequence

import jsonpatch
from jsonpointer import EndOfList, JsonPointer, escape

from brevander import _options

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

# jsonpatch's own operation classes, by name.
_OPERATIONS = dict(jsonpatch.JsonPatch.operations)
_SCALARS = (str, int, bool, type(None))

# The text that every stand-in begins with. A document holding a key or a str
# that begins with it is not viewed (step 1 is skipped), so a stand-in never
# meets an equal value of the caller's.
_MARK = "\x00brevander\x00"

# The depth up to which the plain view is made; the native diff declines
# container pairs deeper than 1000 anyway.
_MAX_DEPTH = 1000


class _Declined(Exception):
    """The plain view cannot stand for the documents."""


def _mapping(value: Any) -> bool:
    """Whether jsonpatch walks `value` as an object (the test for dicts first: it is cheap)."""
    return isinstance(value, dict) or (not isinstance(value, list) and isinstance(value, MutableMapping))


def _sequence(value: Any) -> bool:
    """Whether jsonpatch walks `value` as a list."""
    return isinstance(value, list) or (not isinstance(value, dict) and isinstance(value, MutableSequence))


def same(a: Any, b: Any) -> bool:
    """Whether `a` and `b` are the same JSON document: `True` is not `1`, `1`
    is not `1.0`, `-0.0` is not `0.0`, every NaN is the same as every NaN,
    key order does not count, and a mutable mapping or sequence counts by
    its content whatever its class. Any other value is the same as another
    of exactly its type that it is equal to (a tuple item by item), or as
    itself."""
    stack = [(a, b)]
    compared: set[tuple[int, int]] = set()  # container pairs, so that a cycle ends
    pop, push, extend = stack.pop, stack.append, stack.extend
    while stack:
        x, y = pop()
        if x is y:
            continue
        verdict = _scalar_same(x, y)
        if verdict is not None:
            if not verdict:
                return False
            continue
        kind = type(x)
        if (kind is dict or kind is list) and type(y) is kind:
            # The native diff compares plain JSON as `same` does, and answers
            # None for whatever it does not take as plain JSON, and for keys
            # that are not strs: under their text, a key 'True' and a key
            # True would count as the same member.
            try:
                ops = _options.positional_diff(x, y)
            except Exception:
                ops = None
            if ops is not None:
                if ops:
                    return False
                continue
        if _mapping(x):
            if not _mapping(y) or len(x) != len(y) or x.keys() != y.keys():
                return False
            if (id(x), id(y)) not in compared:
                compared.add((id(x), id(y)))
                if not _scalars_same(zip(x.values(), map(y.__getitem__, x)), push):
                    return False
        elif _sequence(x):
            if not _sequence(y) or len(x) != len(y):
                return False
            if (id(x), id(y)) not in compared:
                compared.add((id(x), id(y)))
                if not _scalars_same(zip(x, y), push):
                    return False
        elif kind is not type(y):
            return False
        elif isinstance(x, float):
            if not _floats_same(x, y):
                return False
        elif kind is tuple:
            if len(x) != len(y):
                return False
            extend(zip(x, y))
        else:
            try:
                equal = bool(x == y)
            except Exception:
                return False
            if not equal:
                return False
    return True


def _scalars_same(pairs: Any, push: Any) -> bool:
    """Compare the pairs of exact scalars at once, and `push` every other
    pair; whether no pair of scalars differs."""
    for x, y in pairs:
        if x is y:
            continue
        verdict = _scalar_same(x, y)
        if verdict is None:
            push((x, y))
        elif not verdict:
            return False
    return True


def _scalar_same(x: Any, y: Any) -> bool | None:
    """Whether `x`, an exact str, int, bool, float or None, is the same as `y`;
    None when `x` is anything else."""
    kind = type(x)
    if kind in _SCALARS:
        return kind is type(y) and x == y
    if kind is float:
        return type(y) is float and _floats_same(x, y)
    return None


def _floats_same(x: float, y: float) -> bool:
    """Every NaN is the same as every NaN; -0.0 is not 0.0."""
    if x != x:
        return y != y
    return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)


class _View:
    """The plain view of documents, and the way back to the caller's objects.

    A container whose whole content is already plain JSON stands for itself;
    every other container gets a new dict or list. `originals` maps the id of
    every new object (kept alive in `made`) to the caller's object.
    """

    def __init__(self) -> None:
        self.originals: dict[int, Any] = {}
        self.made: list[Any] = []
        self.tokens: dict[str, str] = {}  # stand-in key -> the escaped token of the real key
        self.stand_in_keys: dict[str, str] = {}  # real key text -> stand-in key
        self.leaves: dict[tuple[Any, ...], list[tuple[Any, int]]] = {}  # bucket -> (leaf, class number)
        self.open: set[int] = set()  # ids of the containers being viewed (a cycle declines)
        self.classes = 0

    def of(self, value: Any, depth: int = 0) -> Any:
        kind = type(value)
        if kind is str:
            if value.startswith(_MARK):
                raise _Declined
            return value
        if kind is int or kind is float or kind is bool or value is None:
            return value
        if _mapping(value):
            if not all(isinstance(key, str) for key in value):
                # jsonpatch looks every token of a pointer up as a str, so no
                # operation reaches into this mapping: it can only be
                # replaced whole, as a leaf is.
                return self._made(f"{_MARK}leaf {self._leaf_class(value)}", value)
            return self._container(value, depth, True)
        if _sequence(value):
            return self._container(value, depth, False)
        return self._made(f"{_MARK}leaf {self._leaf_class(value)}", value)

    def _container(self, value: Any, depth: int, mapping: bool) -> Any:
        if depth > _MAX_DEPTH or id(value) in self.open:
            raise _Declined
        self.open.add(id(value))
        plain = type(value) is (dict if mapping else list)
        if mapping:
            out: Any = {}
            for key, item in value.items():
                text = self._key(key)
                if text in out:  # two keys with one text
                    raise _Declined
                viewed = self.of(item, depth + 1)
                plain = plain and text is key and viewed is item
                out[text] = viewed
        else:
            out = [self.of(item, depth + 1) for item in value]
            plain = plain and all(v is item for v, item in zip(out, value))
        self.open.discard(id(value))
        return value if plain else self._made(out, value)

    def _key(self, key: Any) -> str:
        # A subclass of str is written into a pointer as its text.
        text = key if type(key) is str else str(key)
        if text.startswith(_MARK):
            raise _Declined
        if not text.isascii():
            try:
                text.encode("utf-8")
            except UnicodeEncodeError:
                stand_in = self.stand_in_keys.get(text)
                if stand_in is None:
                    stand_in = f"{_MARK}key {len(self.stand_in_keys)}"
                    self.stand_in_keys[text] = stand_in
                    self.tokens[stand_in] = escape(text)
                return stand_in
        return text

    def _leaf_class(self, value: Any) -> int:
        """A number shared by the leaves that are the `same`, across both documents."""
        try:
            bucket: tuple[Any, ...] = (type(value), hash(value))
        except Exception:
            bucket = (type(value),)
        found = self.leaves.setdefault(bucket, [])
        for leaf, number in found:
            if same(leaf, value):
                return number
        self.classes += 1
        found.append((value, self.classes))
        return self.classes

    def _made(self, made: Any, original: Any) -> Any:
        self.made.append(made)
        self.originals[id(made)] = original
        return made

    def restore(self, ops: list[dict[str, Any]]) -> list[dict[str, Any]]:
        """The operations of the view's diff, with the caller's values and keys."""
        originals, tokens = self.originals, self.tokens
        for op in ops:
            if "value" in op:
                op["value"] = originals.get(id(op["value"]), op["value"])
            if tokens:
                for member in ("from", "path"):
                    if member in op:
                        op[member] = "/".join(tokens.get(t, t) for t in op[member].split("/"))
        return ops


def writes_no_move(ops: list[dict[str, Any]]) -> bool:
    """Whether `ops` can stand where moves are off (jsonpatch's
    optimization=False): no move among them."""
    return all(op["op"] != "move" for op in ops)


def _viewed_diff(src: Any, dst: Any, moves: bool) -> list[dict[str, Any]] | None:
    view = _View()
    try:
        plain_src, plain_dst = view.of(src), view.of(dst)
    except (_Declined, RecursionError):
        return None
    if plain_src is src and plain_dst is dst:
        return None  # nothing to view: the native diff declined the documents themselves
    ops = _options.positional_diff(plain_src, plain_dst)
    if ops is None or not (moves or writes_no_move(ops)):
        return None  # declined, or it moves a value where moves are off
    return view.restore(ops)


class _OrderedWalk(jsonpatch.DiffBuilder):
    """jsonpatch's diff, walking the keys of each pair of dicts in document
    order (removed keys in src order, added keys in dst order, common keys
    in src order) instead of set order, which changes with the hash seed."""

    def _compare_dicts(self, path: Any, src: Any, dst: Any) -> None:
        walk: Any = self  # DiffBuilder's private methods are not in jsonpatch's stubs
        for key in [k for k in src if k not in dst]:
            walk._item_removed(path, str(key), src[key])
        for key in [k for k in dst if k not in src]:
            walk._item_added(path, str(key), dst[key])
        for key in [k for k in src if k in dst]:
            walk._compare_values(path, key, src[key], dst[key])


def _jsonpatch_diff(src: Any, dst: Any, moves: bool) -> list[dict[str, Any]] | None:
    # Moves are off only where jsonpatch's diff can turn them off (1.36 and later).
    off = {} if moves else {"optimization": False}
    try:
        builder: Any = _OrderedWalk(src, dst, jsonpatch.JsonPatch.json_dumper, pointer_cls=JsonPointer, **off)
        builder._compare_values("", None, src, dst)
        return list(builder.execute())
    except Exception:  # jsonpatch's walk fails on some documents (a key read as a list index)
        return None


class _Spine:
    """A document that operations are applied to without changing the
    caller's objects: before each operation, every container on the way to
    the container it changes is replaced by a copy (`copy.copy`, which keeps
    its class), unless it is one already."""

    def __init__(self, doc: Any) -> None:
        self.doc = doc
        self.copies: list[Any] = []  # alive while their ids are in `owned`
        self.owned: set[int] = set()

    def own(self, value: Any) -> Any:
        if id(value) in self.owned or not (_mapping(value) or _sequence(value)):
            return value
        made = copy.copy(value)
        self.copies.append(made)
        self.owned.add(id(made))
        return made

    def open(self, pointer: JsonPointer) -> None:
        """Own the containers from the root down to the parent of `pointer`'s target."""
        self.doc = node = self.own(self.doc)
        for part in pointer.parts[:-1]:
            key = pointer.get_part(node, part)
            child = pointer.walk(node, part)
            if isinstance(child, EndOfList):
                return
            owned = self.own(child)
            if owned is not child:
                node[key] = owned
            node = owned

    def apply(self, op: dict[str, Any]) -> None:
        if op["op"] != "move":
            self.open(JsonPointer(op["path"]))
            self.doc = _OPERATIONS[op["op"]](op).apply(self.doc)
            return
        # jsonpatch's MoveOperation, with each of its two steps opened in the
        # document as it stands before that step.
        # A move into the moved value's own descendant is refused in lists
        # too, where jsonpatch carries it out: RFC 6902 forbids it.
        source, target = JsonPointer(op["from"]), JsonPointer(op["path"])
        self.open(source)
        parent, part = source.to_last(self.doc)
        value = parent[part]
        if target == source:
            return
        if target.contains(source):
            raise jsonpatch.JsonPatchConflict("Cannot move values into their own children")
        self.doc = jsonpatch.RemoveOperation({"op": "remove", "path": op["from"]}).apply(self.doc)
        self.open(target)
        self.doc = jsonpatch.AddOperation({"op": "add", "path": op["path"], "value": value}).apply(self.doc)


def applies(ops: list[dict[str, Any]], src: Any, dst: Any) -> bool:
    """Whether jsonpatch's own operations turn `src` into the `same` document
    as `dst`; neither input is changed."""
    try:
        work = _Spine(src)
        for op in ops:
            work.apply(op)
        return same(work.doc, dst)
    except Exception:
        return False


def diff(src: Any, dst: Any, moves: bool = True) -> list[dict[str, Any]]:
    """A sound patch turning `src` into `dst`, the same under every hash seed;
    without `moves`, one that moves no value (jsonpatch's optimization=False,
    from 1.36 on)."""
    for make in (_jsonpatch_diff, _viewed_diff):
        ops = make(src, dst, moves)
        if ops is not None and applies(ops, src, dst):
            return ops
    if same(src, dst):
        return []
    return [{"op": "replace", "path": "", "value": dst}]
