"""jsonpatch's API, with the common cases done by the native core.

Every public function and method here gives the results and exceptions of
jsonpatch 1.33. The native core takes a patch or a diff only when the patch
class uses jsonpatch's own operation classes, operation factory and pointer
class (and, for diffs, its JSON dumper); every other case, and every patch
the core declines, runs jsonpatch's own code. A diff that the core declines
gets the sound patch that `_sound.diff` picks, jsonpatch's own wherever that
one is sound.

The same three functions serve as methods of `brevander.JsonPatch` and, after
`install()`, of `jsonpatch.JsonPatch` itself. jsonpatch's original methods are
kept here before anything can replace them, so the fallbacks never call back
into the replacements.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable

import jsonpatch
from jsonpointer import JsonPointer

from brevander import _core, _matched, _version

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Self, TypeVar

    _P = TypeVar("_P", bound=jsonpatch.JsonPatch)

_Base = jsonpatch.JsonPatch

# jsonpatch's own methods, taken from the class dict before install() runs.
_ORIGINAL: dict[str, Any] = {name: _Base.__dict__[name] for name in ("__init__", "apply", "from_diff")}
_base_init = _ORIGINAL["__init__"]
_base_apply = _ORIGINAL["apply"]
_base_from_diff = _ORIGINAL["from_diff"].__func__
_base_get_operation = _Base.__dict__["_get_operation"]
_base_ops = _Base.__dict__["_ops"]
_base_dumps = _Base.json_dumper
_base_operations = _Base.operations
_base_operation_items = tuple(_base_operations.items())

# jsonpatch's `basestring`: what counts as a string in a patch.
_STRINGS = (bytes, str)
_SEQUENCE_OF_STRINGS = (
    "Document is expected to be sequence of operations, got a sequence of strings."
)


def _native(patch: jsonpatch.JsonPatch) -> bool:
    """Whether `patch` behaves as a plain jsonpatch.JsonPatch, so the core may act for it.

    That holds when its pointer class is JsonPointer, its class keeps
    jsonpatch's operation factory and operation list, and each of the six
    operation names maps to jsonpatch's own class (extra names are fine: the
    core hands every operation it does not know to the factory).
    """
    return patch.pointer_cls is JsonPointer and _native_class(type(patch), patch.operations)


def _native_class(cls: type, operations: Any = None) -> bool:
    """The part of `_native` that depends on the class alone (with the
    operations of an instance, when they are given)."""
    if cls._get_operation is not _base_get_operation or cls._ops is not _base_ops:
        return False
    if operations is None:
        operations = cls.operations
    if operations is _base_operations:
        return True
    try:
        return all(operations[name] is op_class for name, op_class in _base_operation_items)
    except Exception:
        return False


def _checker(get_operation: Callable[[Any], Any]) -> Callable[[Any], None]:
    """The body of jsonpatch's checking loop in JsonPatch.__init__, for the
    operations that the core cannot vouch for itself."""

    def check(op: Any) -> None:
        if isinstance(op, _STRINGS):
            raise jsonpatch.InvalidJsonPatch(_SEQUENCE_OF_STRINGS)
        get_operation(op)

    return check


# The operation classes that store the value of the operation in the document.
_STORING = (jsonpatch.AddOperation, jsonpatch.ReplaceOperation)


class _StoresCopy:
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


def _copying(get_operation: Callable[[Any], Any]) -> Callable[[Any], Any]:
    """`get_operation`, with the adds and replaces it makes storing copies."""

    def get(op: Any) -> Any:
        made = get_operation(op)
        return _StoresCopy(made) if type(made) in _STORING else made

    return get


def _add_stage(doc: Any, path: Any, value: Any) -> Any:
    """The add step of jsonpatch's MoveOperation and CopyOperation, for the core."""
    return jsonpatch.AddOperation({"op": "add", "path": path, "value": value}).apply(doc)


def _init(
    self: jsonpatch.JsonPatch, patch: Iterable[Any], pointer_cls: type[JsonPointer] = JsonPointer
) -> None:
    """Check every operation of `patch` as jsonpatch does, rejecting the same patches."""
    self.patch = patch
    self.pointer_cls = pointer_cls
    if not _native(self):
        _base_init(self, patch, pointer_cls)
        return
    _core.validate(patch, _checker(self._get_operation))


def _apply(self: jsonpatch.JsonPatch, obj: Any, in_place: bool = False) -> Any:
    """Apply the patch to `obj`, or to a deep copy of it unless `in_place`."""
    if not _native(self):
        return _base_apply(self, obj, in_place)
    return _core.apply(self.patch, obj, bool(in_place), _copying(self._get_operation), _add_stage)


def _from_diff(
    cls: type[_P],
    src: Any,
    dst: Any,
    optimization: bool = True,
    dumps: Any = None,
    pointer_cls: type[JsonPointer] = JsonPointer,
    generate_test_ops: bool = False,
    *,
    compact: bool = False,
    ignore: Iterable[str] = (),
    invertible: bool = False,
) -> _P:
    """The patch that turns `src` into `dst`, as the installed jsonpatch's
    from_diff makes it.

    With jsonpatch's JSON dumper, the patch is always sound and
    deterministic: the native diff's, or for documents it declines, the one
    `_sound.diff` picks. A pointer class of the caller's reads the paths of
    the patch; it does not change which operations are right, so it gets the
    same operations (with jsonpatch 1.45 and later, one that overrides
    `from_parts` writes the paths of jsonpatch's own diff in its syntax).
    `generate_test_ops` is the name jsonpatch 1.40 and later give to
    `invertible`.
    """
    invertible = bool(invertible or generate_test_ops)
    if _version.MATCHED_RUNS:
        ops = _matched.diff_with_options(
            cls, src, dst, optimization, dumps, pointer_cls, bool(compact), ignore, invertible
        )
        if cls.__init__ is _init and _native_class(cls) and pointer_cls is JsonPointer:
            return _made(cls, ops)
        return cls(ops, pointer_cls=pointer_cls)
    if compact or ignore or invertible:
        return _from_diff_with_options(
            cls, src, dst, optimization, dumps, pointer_cls, compact, ignore, invertible
        )
    if (dumps or cls.json_dumper) is _base_dumps:
        ops = _core.diff(src, dst)
        if ops is None:
            from brevander import _sound  # only declined documents need it

            ops = _sound.diff(src, dst)
        if pointer_cls is JsonPointer and cls.__init__ is _init and _native_class(cls):
            return _made(cls, ops)
        return cls(ops, pointer_cls=pointer_cls)
    return _base_from_diff(cls, src, dst, optimization, dumps, pointer_cls)


def _from_diff_with_options(
    cls: type[_P],
    src: Any,
    dst: Any,
    optimization: bool,
    dumps: Any,
    pointer_cls: type[JsonPointer],
    compact: bool,
    ignore: Iterable[str],
    invertible: bool,
) -> _P:
    """from_diff with its options. The plain diff under them is the one that
    from_diff makes without options, with the same dumps and pointer class;
    the compact diff compares values as JSON, so it is left out where the
    caller chose a dumps of its own."""
    from brevander import _diff_options  # only diffs with options need it

    plain = (dumps or cls.json_dumper) is _base_dumps

    def base(a: Any, b: Any) -> list[dict[str, Any]]:
        return list(_from_diff(cls, a, b, optimization, dumps, pointer_cls).patch)

    ops = _diff_options.diff_with_options(
        src, dst, base, compact=bool(compact) and plain, ignore=ignore, invertible=bool(invertible)
    )
    return cls(ops, pointer_cls=pointer_cls)


_new = object.__new__


def _made(cls: type[_P], ops: list[dict[str, Any]]) -> _P:
    """A patch of `cls` holding the operations of the diff, made without the
    checks of `_init`: those accept every operation the diff writes (each an
    exact dict naming one of the six operations and a pointer str), for
    classes whose operations are jsonpatch's own."""
    patch = _new(cls)
    patch.patch = ops
    patch.pointer_cls = JsonPointer
    return patch


class JsonPatch(jsonpatch.JsonPatch):
    """jsonpatch.JsonPatch with native construction checks, diff and apply.

    A subclass of `jsonpatch.JsonPatch`, so `isinstance` checks, comparison,
    iteration, `to_string` and `from_string` work as before. Subclasses with
    their own `operations`, `_get_operation` or pointer class get jsonpatch's
    behaviour unchanged.
    """

    __init__ = _init
    apply = _apply
    # What the patches that make_patch makes without __init__ have.
    pointer_cls = JsonPointer

    @classmethod
    def from_diff(
        cls,
        src: Any,
        dst: Any,
        optimization: bool = True,
        dumps: Any = None,
        pointer_cls: type[JsonPointer] = JsonPointer,
        generate_test_ops: bool = False,
        *,
        compact: bool = False,
        ignore: Iterable[str] = (),
        invertible: bool = False,
    ) -> Self:
        """The patch that turns `src` into `dst`: `jsonpatch.JsonPatch.from_diff`.

        With the options at their defaults, the patch is jsonpatch's, or for
        documents the native diff declines, the sound patch that
        `_sound.diff` picks. The options are those of `make_patch`. Under them, `dumps`
        serves the plain diff as it does without options (a custom dumps
        decides which values are equal, as in jsonpatch); the compact diff
        compares values as JSON, so it is not applied when dumps is custom.
        `pointer_cls` only reads the paths: the operations are the same.
        """
        return _from_diff(
            cls, src, dst, optimization, dumps, pointer_cls, generate_test_ops,
            compact=compact, ignore=ignore, invertible=invertible,
        )


def make_patch(
    src: Any,
    dst: Any,
    pointer_cls: type[JsonPointer] = JsonPointer,
    generate_test_ops: bool = False,
    *,
    compact: bool = False,
    ignore: Iterable[str] = (),
    invertible: bool = False,
) -> JsonPatch:
    """The patch turning `src` into `dst`: `jsonpatch.make_patch`.

    With the options at their defaults, the patch is jsonpatch's, or for
    documents the native diff declines, the sound patch that `_sound.diff`
    picks.

    compact: align list items so that the patch is short (an insertion at
    the front of a list is one add), detecting moves between lists. Values
    are compared as JSON. A container whose operations would be longer as
    JSON text than one replace of it is replaced whole. Documents that the compact diff does not take
    (subclasses of dict, list or the scalars, tuples, nesting deeper than it
    walks) get the patch without compact. A custom `pointer_cls` gets the
    same operations as JsonPointer, with or without options.

    ignore: JSON Pointers (RFC 6901) whose values are not compared. No
    operation's path or from is at or below one of them, and the patch gives
    dst everywhere else. A pointer names a location by the keys and indices
    of dst, the paths the patch writes. An invalid pointer raises
    JsonPointerException.

    invertible: each remove and replace comes directly after a test of its
    path holding the value it takes away, and no copy is written, so that
    `brevander.invert(patch)` undoes the patch. A value to be taken away
    that holds NaN raises ValueError where no test can match NaN (before
    jsonpatch 1.49). So does one put in under jsonpatch 1.33: the inverse
    tests it. With jsonpatch 1.35 and later, invertible is jsonpatch's
    generate_test_ops.

    generate_test_ops: jsonpatch's name for invertible (1.40 and later).
    """
    if compact or ignore or invertible or generate_test_ops or _version.MATCHED_RUNS:
        return JsonPatch.from_diff(
            src, dst, pointer_cls=pointer_cls, generate_test_ops=generate_test_ops,
            compact=compact, ignore=ignore, invertible=invertible,
        )
    cls = JsonPatch
    if pointer_cls is JsonPointer and cls.json_dumper is _base_dumps and cls.operations is _base_operations:
        # What JsonPatch.from_diff(src, dst) does, without its checks: they
        # accept every operation the diff writes. The pointer class is the
        # class's own.
        ops = _core.diff(src, dst)
        if ops is None:
            from brevander import _sound  # only declined documents need it

            ops = _sound.diff(src, dst)
        patch = _new(cls)
        patch.patch = ops
        return patch
    return cls.from_diff(src, dst, pointer_cls=pointer_cls)


def apply_patch(
    doc: Any,
    patch: Iterable[Any] | str | bytes,
    in_place: bool = False,
    pointer_cls: type[JsonPointer] = JsonPointer,
) -> Any:
    """Apply `patch` (operations, or their JSON text) to `doc`: `jsonpatch.apply_patch`."""
    cls = JsonPatch
    plain = cls.operations is _base_operations and cls._get_operation is _base_get_operation
    if pointer_cls is JsonPointer and plain:
        # What JsonPatch(patch).apply(doc, in_place) does, without making the
        # JsonPatch: the operation factory does not depend on the patch itself.
        if type(patch) is list:
            # The core checks every operation before it changes anything, as
            # JsonPatch(patch) does, so the checks need no pass of their own.
            return _core.apply(patch, doc, bool(in_place), _plain_checked_operation, _add_stage)
        if not isinstance(patch, _STRINGS):
            # The checks consume an iterator before apply reads it again, as
            # in jsonpatch.
            _core.validate(patch, _plain_check)
            return _core.apply(patch, doc, bool(in_place), _plain_apply_operation, _add_stage)
    if isinstance(patch, _STRINGS):
        return JsonPatch.from_string(patch, pointer_cls=pointer_cls).apply(doc, in_place)
    return JsonPatch(patch, pointer_cls=pointer_cls).apply(doc, in_place)


# A patch of the plain class, whose operation factory serves apply_patch.
_PLAIN = JsonPatch([])
_plain_get_operation = _PLAIN._get_operation
_plain_check = _checker(_plain_get_operation)
_plain_apply_operation = _copying(_plain_get_operation)


def _plain_checked_operation(op: Any) -> Any:
    """`_plain_apply_operation` after the check of `_init` that the operation
    factory does not make."""
    if isinstance(op, _STRINGS):
        raise jsonpatch.InvalidJsonPatch(_SEQUENCE_OF_STRINGS)
    return _plain_apply_operation(op)


_FAST: dict[str, Any] = {"__init__": _init, "apply": _apply, "from_diff": classmethod(_from_diff)}
# jsonpatch's make_patch, and the one install() puts in its place: it takes
# brevander's options as from_diff does.
_ORIGINAL_MAKE_PATCH = jsonpatch.make_patch
_FAST_MAKE_PATCH = _matched.wrap_make_patch(lambda *a, **k: _Base.from_diff(*a, **k))


def install() -> None:
    """Make `jsonpatch` itself use the native core.

    Replaces `__init__`, `apply` and `from_diff` of `jsonpatch.JsonPatch`, so
    `jsonpatch.make_patch`, `jsonpatch.apply_patch` and every `JsonPatch`
    (subclasses included) take the fast paths wherever brevander's own would.
    Calling it again changes nothing; `uninstall()` undoes it.
    """
    for name, method in _FAST.items():
        setattr(_Base, name, method)
    jsonpatch.make_patch = _FAST_MAKE_PATCH


def uninstall() -> None:
    """Give `jsonpatch.JsonPatch` its own methods back."""
    for name, method in _ORIGINAL.items():
        setattr(_Base, name, method)
    jsonpatch.make_patch = _ORIGINAL_MAKE_PATCH


def installed() -> bool:
    """Whether `install()` is in effect."""
    return jsonpatch.make_patch is _FAST_MAKE_PATCH and all(
        _Base.__dict__[name] is method for name, method in _FAST.items()
    )
