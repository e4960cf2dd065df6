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
   them, and each key that cannot be written as UTF-8 replaced by a stand-in
   that the pointers are written back from; the values of the operations are
   then the caller's own objects again;
3. a `replace` of the whole document, or no operation when the documents are
   the same.

A patch is sound when applying it to a copy of `src` with jsonpatch's own code
gives a document that is the `same` as `dst`.
"""

from __future__ import annotations

import copy
import math
from collections.abc import MutableMapping, MutableSequence
from typing import Any

import jsonpatch
from jsonpointer import JsonPointer

from brevander import _core

# jsonpatch's own apply, taken before install() can replace it.
_base_apply = jsonpatch.JsonPatch.__dict__["apply"]

# The text that every stand-in begins with. A document holding a key or a str
# that begins with it is not viewed (step 1 is skipped), so a stand-in never
# meets an equal value of the caller's.
_MARK = "\x00brevander\x00"

# The depth up to which the plain view is made; the native diff declines
# container pairs deeper than 1000 anyway.
_MAX_DEPTH = 1000


class _Declined(Exception):
    """The plain view cannot stand for the documents."""


def same(a: Any, b: Any) -> bool:
    """Whether `a` and `b` are the same JSON document: `True` is not `1`, `1`
    is not `1.0`, `-0.0` is not `0.0`, every NaN is the same as every NaN,
    key order does not count, and a mutable mapping or sequence counts by
    its content whatever its class. Any other value is the same as another
    of exactly its type that it is equal to (a tuple item by item), or as
    itself."""
    stack = [(a, b)]
    compared: set[tuple[int, int]] = set()  # container pairs, so that a cycle ends
    while stack:
        x, y = stack.pop()
        if x is y:
            continue
        if isinstance(x, (MutableMapping, MutableSequence)):
            if (id(x), id(y)) in compared:
                continue
            compared.add((id(x), id(y)))
        if isinstance(x, MutableMapping):
            if not isinstance(y, MutableMapping) or len(x) != len(y):
                return False
            for key, value in x.items():
                if key not in y:
                    return False
                stack.append((value, y[key]))
        elif isinstance(x, MutableSequence):
            if not isinstance(y, MutableSequence) or len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif type(x) is not type(y):
            return False
        elif isinstance(x, float):
            if x != x:
                if y == y:
                    return False
            elif x != y or math.copysign(1.0, x) != math.copysign(1.0, y):
                return False
        elif type(x) is tuple:
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        else:
            try:
                equal = bool(x == y)
            except Exception:
                return False
            if not equal:
                return False
    return True


def _escape(token: str) -> str:
    return token.replace("~", "~0").replace("/", "~1")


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
        self.leaves: dict[tuple, list[tuple[Any, str]]] = {}  # bucket -> (leaf, class text)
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
        if isinstance(value, MutableMapping):
            return self._container(value, depth, True)
        if isinstance(value, MutableSequence):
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
        # jsonpatch writes every key into a pointer by its str().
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
                    self.tokens[stand_in] = _escape(text)
                return stand_in
        return text

    def _leaf_class(self, value: Any) -> int:
        """A number shared by the leaves that are the `same`, across both documents."""
        try:
            bucket: tuple = (type(value), hash(value))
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


def _viewed_diff(src: Any, dst: Any) -> list[dict[str, Any]] | None:
    view = _View()
    try:
        plain_src, plain_dst = view.of(src), view.of(dst)
    except (_Declined, RecursionError):
        return None
    if plain_src is src and plain_dst is dst:
        return None  # nothing to view: the native diff declined the documents themselves
    ops = _core.diff(plain_src, plain_dst)
    return None if ops is None else view.restore(ops)


class _OrderedWalk(jsonpatch.DiffBuilder):
    """jsonpatch's diff, walking the keys of each pair of dicts in document
    order (removed keys in src order, added keys in dst order, common keys
    in src order) instead of set order, which changes with the hash seed."""

    def _compare_dicts(self, path, src, dst):
        for key in [k for k in src if k not in dst]:
            self._item_removed(path, str(key), src[key])
        for key in [k for k in dst if k not in src]:
            self._item_added(path, str(key), dst[key])
        for key in [k for k in src if k in dst]:
            self._compare_values(path, key, src[key], dst[key])


def _jsonpatch_diff(src: Any, dst: Any) -> list[dict[str, Any]] | None:
    try:
        builder = _OrderedWalk(src, dst, jsonpatch.JsonPatch.json_dumper, pointer_cls=JsonPointer)
        builder._compare_values("", None, src, dst)
        return list(builder.execute())
    except Exception:  # jsonpatch's walk fails on some documents (a key read as a list index)
        return None


def _atoms(roots: list[Any]) -> dict[int, Any]:
    """A deepcopy memo that keeps every value that is not a mutable container
    as it is: a patch never changes one, and `same` compares them as they are."""
    memo: dict[int, Any] = {}
    seen: set[int] = set()
    stack = list(roots)
    while stack:
        value = stack.pop()
        if id(value) in seen:
            continue
        seen.add(id(value))
        if isinstance(value, MutableMapping):
            stack.extend(value.values())
        elif isinstance(value, MutableSequence):
            stack.extend(value)
        else:
            memo[id(value)] = value
    return memo


def applies(ops: list[dict[str, Any]], src: Any, dst: Any) -> bool:
    """Whether jsonpatch's own apply turns a copy of `src` into the `same`
    document as `dst` with a copy of `ops`; neither input is changed."""
    try:
        memo = _atoms([src, ops])
        doc, patch_ops = copy.deepcopy(src, memo), copy.deepcopy(ops, memo)
        patch = object.__new__(jsonpatch.JsonPatch)
        patch.patch, patch.pointer_cls = patch_ops, JsonPointer
        return same(_base_apply(patch, doc, True), dst)
    except Exception:
        return False


def diff(src: Any, dst: Any) -> list[dict[str, Any]]:
    """A sound patch turning `src` into `dst`, the same under every hash seed."""
    for make in (_jsonpatch_diff, _viewed_diff):
        ops = make(src, dst)
        if ops is not None and applies(ops, src, dst):
            return ops
    if same(src, dst):
        return []
    return [{"op": "replace", "path": "", "value": dst}]
