"""jsonpatch's API, with the common cases done by the native core.

Every public function and method here gives the results and exceptions of
the installed jsonpatch (1.33, or 1.35 to 1.49). The native core takes a
patch or a diff only when the patch class uses jsonpatch's own operation
classes, operation factory and pointer class (and, for diffs, its JSON
dumper); every other case, and every patch the core declines, runs
jsonpatch's own code. A diff that the core declines gets the sound patch
that `_sound.diff` picks, jsonpatch's own wherever that one is sound.

The same three functions serve as methods of `brevander.JsonPatch` and, after
`install()`, of `jsonpatch.JsonPatch` itself. jsonpatch's original methods are
kept here before anything can replace them, so the fallbacks never call back
into the replacements.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable, Mapping, Sequence

import jsonpatch
from jsonpointer import JsonPointer

from brevander import _core, _diff, _options, _version
from brevander._operations import add_stage as _add_stage
from brevander._operations import copying as _copying
from brevander._operations import plain_copying as _plain_apply_operation
from brevander._operations import plain_get_operation as _plain_get_operation

# The diff by matched runs of 1.35 and later, which jsonpatch 1.33 and 1.34
# never need.
if _version.MATCHED_RUNS:
    from brevander import _matched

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
_SEQUENCE_OF_STRINGS = "Document is expected to be sequence of operations, got a sequence of strings."
_NOT_A_SEQUENCE = "Document is expected to be sequence of operations"

# What the installed jsonpatch does beyond 1.33, by the release that brought it.
# Apply follows 1.35 and later (`_options.apply`) from MATCHED_RUNS on.
_CURRENT = _version.MATCHED_RUNS
# 1.43: the values of a diff are copies.
_COPIES_DIFF_VALUES = _version.COPIES_DIFF_VALUES
# 1.37: JsonPatch() refuses str, bytes, mappings and non-iterables.
_REFUSES_NON_SEQUENCES = _version.JSONPATCH >= (1, 37)
# 1.38: JsonPatch().patch is a list of the operations given where they are
# not a sequence (1.44: always).
_MATERIALISES = _version.JSONPATCH >= (1, 38)
_LISTS_SEQUENCES = _version.JSONPATCH >= (1, 44)
# 1.44: each operation of JsonPatch().patch is a dict (1.48: with the
# paths of pointer objects as strings).
_NORMALISES = _version.JSONPATCH >= (1, 44)
# 1.45: the append operation, path_split and path_join.
_HAS_APPEND = _version.JSONPATCH >= (1, 45)
# The bits of `_options.apply`'s mode: a test compares as JSON (1), a NaN
# matches a NaN (2), a move into its own child is refused first (4).
_MODE = (5 if _CURRENT else 0) | (2 if _version.NAN_EQUALS_NAN else 0)
# jsonpatch's journal of one operation's changes (1.42), and its change
# maker that records nothing.
_Journal: Any = getattr(jsonpatch, "_Journal", None)
_NO_JOURNAL: Any = getattr(jsonpatch, "_NO_JOURNAL", None)
_base_add: Any = getattr(jsonpatch.AddOperation, "_add", None)
_JOURNALED_OPERATIONS: tuple[Any, ...] = getattr(jsonpatch, "_JOURNALED_OPERATIONS", ())


def _plain_operation(op: Any, pointer_cls: type[JsonPointer]) -> Any:
    """An operation of JsonPatch().patch as the installed jsonpatch stores it."""
    plain = getattr(jsonpatch, "_plain_operation", None)
    if plain is not None:
        return plain(op, pointer_cls)
    return op if isinstance(op, dict) else dict(op)


def _native(patch: jsonpatch.JsonPatch) -> bool:
    """Whether `patch` behaves as a plain jsonpatch.JsonPatch, so the core may act for it.

    That holds when its pointer class is JsonPointer, its class keeps
    jsonpatch's operation factory and operation list (and the patch has no
    factory of its own), and each of the six operation names maps to
    jsonpatch's own class (extra names are fine: the core hands every
    operation it does not know to the factory).
    """
    return (
        patch.pointer_cls is JsonPointer
        and "_get_operation" not in patch.__dict__
        and _native_class(type(patch), patch.operations)
    )


def _native_class(cls: Any, operations: Any = None) -> bool:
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


def _checker(get_operation: Callable[[Any], Any]) -> Callable[[Any], Any]:
    """The body of jsonpatch's checking loop in JsonPatch.__init__, for the
    operations that the core cannot vouch for itself: `get_operation` after
    the check that the operation factory does not make."""

    def check(op: Any) -> Any:
        if isinstance(op, _STRINGS):
            raise _strings_refused(op)
        return get_operation(op)

    return check


def _strings_refused(op: Any) -> jsonpatch.InvalidJsonPatch:
    """The error of JsonPatch() for a patch whose operation `op` is a string."""
    if _version.TEST_OPS:
        return jsonpatch.InvalidJsonPatch(_SEQUENCE_OF_STRINGS, op=op)
    return jsonpatch.InvalidJsonPatch(_SEQUENCE_OF_STRINGS)


def _as_stored(get_operation: Callable[[Any], Any]) -> Callable[[Any], Any]:
    """`get_operation` of each operation as JsonPatch() stores it (from 1.44
    a dict, from 1.48 with the paths of pointer objects as strings), for the
    operations that apply_patch hands to jsonpatch without making a
    JsonPatch; its checks have seen the operation as given."""
    if not _NORMALISES:
        return get_operation
    return lambda op: get_operation(_plain_operation(op, JsonPointer))


def _runner(get_operation: Callable[[Any], Any], journaled: bool) -> Callable[[Any, Any], tuple[Any, Any]]:
    """The operations that `_options.apply` hands back, applied by jsonpatch:
    `run(op, doc)` answers the resulting document and the journal of the
    operation's changes (None unless `journaled`). An operation that fails
    has undone its own changes."""
    if not journaled:

        def run(op: Any, doc: Any) -> tuple[Any, Any]:
            return get_operation(op).apply(doc), None

        return run

    def run_journaled(op: Any, doc: Any) -> tuple[Any, Any]:
        operation = get_operation(op)
        journal = _Journal()
        try:
            return operation._apply(doc, journal), journal
        except BaseException:
            journal.rollback()
            raise

    return run_journaled


def _add_stager(get_operation: Callable[[Any], Any], journaled: bool) -> Callable[[Any, Any, Any], tuple[Any, Any]]:
    """The add step of a move or copy that `_options.apply` hands back:
    `add_stage(doc, op, value)` places the value that the move took out (or
    the copy made) at op["path"], and a failure names the move or copy. The
    value is placed as it is, through `_add` as jsonpatch's move and copy
    place it: the add's own apply would copy it once more."""

    def add_stage(doc: Any, op: Any, value: Any) -> tuple[Any, Any]:
        try:
            staged: Any = jsonpatch.AddOperation({"op": "add", "path": op["path"]})
            if _Journal is None:  # before 1.42: `_add` keeps no journal
                return staged._add(doc, value), None
            journal = _Journal() if journaled else None
            return staged._add(doc, value, journal or _NO_JOURNAL), journal
        except jsonpatch.JsonPatchException as ex:
            if _version.TEST_OPS:
                ex.op = get_operation(op)
            raise

    return add_stage


if TYPE_CHECKING:
    _Callables = dict[bool, tuple[Callable[[Any], Any], Callable[[Any, Any], Any], Callable[[Any, Any, Any], Any]]]


def _callables(get_operation: Callable[[Any], Any], stored: bool = False) -> _Callables:
    """The callables that `_options.apply` takes for the operation factory
    `get_operation`, without (False) and with (True) the journal; with
    `stored`, the operations run are made as JsonPatch() stores them."""
    made = _as_stored(get_operation) if stored else get_operation
    return {
        journaled: (get_operation, _runner(made, journaled), _add_stager(made, journaled))
        for journaled in (False, True)
    }


def _apply_current(patch: Any, obj: Any, in_place: bool, atomic: bool, callables: _Callables) -> Any:
    """`_options.apply` with `callables`; atomic only in place."""
    journaled = atomic and in_place
    get_operation, run, stage = callables[journaled]
    return _options.apply(patch, obj, in_place, journaled, _MODE, get_operation, run, stage)


def _journals_every_operation(operations: Mapping[str, Any]) -> bool:
    """Whether jsonpatch records the changes of every operation class of a
    patch class in its journal (as it does for its own classes and their
    subclasses that change nothing of how they apply); for other classes an
    atomic apply copies the document and restores it."""
    apply_method = jsonpatch.PatchOperation.apply
    for op_class in operations.values():
        if getattr(op_class, "apply", None) is not apply_method:
            return False
        if not any(getattr(op_class, "_apply", None) is base._apply for base in _JOURNALED_OPERATIONS):
            return False
        if issubclass(op_class, jsonpatch.AddOperation) and op_class._add is not _base_add:
            return False
    return True


# The methods through which jsonpatch's operation classes apply, as they were
# at import: where one has been replaced since (a test double, a patched
# release), the operations are left to jsonpatch.
# Typed loosely: `_apply` and `_add` are not in jsonpatch's stubs.
_Remove: Any = jsonpatch.RemoveOperation
_Add: Any = jsonpatch.AddOperation
_Replace: Any = jsonpatch.ReplaceOperation
_Move: Any = jsonpatch.MoveOperation
_Test: Any = jsonpatch.TestOperation
_Copy: Any = jsonpatch.CopyOperation


if _version.ATOMIC:

    def _operation_methods() -> tuple[Any, ...]:
        """The methods through which the operations of the installed jsonpatch
        apply (1.42 and later: `apply`, `_apply` and the add step `_add`),
        read attribute by attribute: one apply call reads them all."""
        return (
            _Remove.apply,
            _Remove._apply,
            _Add.apply,
            _Add._apply,
            _Add._add,
            _Replace.apply,
            _Replace._apply,
            _Move.apply,
            _Move._apply,
            _Test.apply,
            _Test._apply,
            _Copy.apply,
            _Copy._apply,
        )

else:

    def _operation_methods() -> tuple[Any, ...]:
        """The methods through which the operations of the installed jsonpatch
        apply (before 1.42: `apply`, and from 1.35 the add step `_add`)."""
        return (
            _Remove.apply,
            _Add.apply,
            getattr(_Add, "_add", None),
            _Replace.apply,
            _Move.apply,
            _Test.apply,
            _Copy.apply,
        )


_METHODS_AT_IMPORT = _operation_methods()


def _operations_unchanged() -> bool:
    """Whether jsonpatch's operation classes apply through their own methods."""
    return _operation_methods() == _METHODS_AT_IMPORT


def _init(self: jsonpatch.JsonPatch, patch: Iterable[Any], pointer_cls: type[JsonPointer] = JsonPointer) -> None:
    """Check every operation of `patch` as jsonpatch does, rejecting the same patches."""
    if _REFUSES_NON_SEQUENCES:
        _init_current(self, patch, pointer_cls)
        return
    made: Any = self
    made.patch = patch
    made.pointer_cls = pointer_cls
    if not _native(made):
        _base_init(made, patch, pointer_cls)
        return
    _core.validate(patch, _checker(made._get_operation))


def _init_current(self: Any, patch: Any, pointer_cls: type[JsonPointer]) -> None:
    """JsonPatch.__init__ of jsonpatch 1.37 and later."""
    self.pointer_cls = pointer_cls
    if not _native(self):
        _base_init(self, patch, pointer_cls)
        return
    if isinstance(patch, (str, bytes, Mapping)):
        raise jsonpatch.InvalidJsonPatch(_NOT_A_SEQUENCE)
    try:
        if not _MATERIALISES:
            iter(patch)
        elif _LISTS_SEQUENCES or not isinstance(patch, Sequence):
            patch = list(patch)
    except TypeError:
        raise jsonpatch.InvalidJsonPatch(_NOT_A_SEQUENCE)  # noqa: B904 - jsonpatch's own chaining
    self.patch = patch
    _core.validate(patch, _checker(self._get_operation))
    if _NORMALISES:
        for index, op in enumerate(patch):
            if type(op) is not dict or type(op["path"]) is not str or type(op.get("from", "")) is not str:
                patch[index] = _plain_operation(op, pointer_cls)


def _apply(self: Any, obj: Any, in_place: bool = False) -> Any:
    """Apply the patch to `obj`, or to a deep copy of it unless `in_place`."""
    if not _native(self) or (_CURRENT and not _operations_unchanged()):
        return _base_apply(self, obj, in_place)
    if _CURRENT:
        return _apply_current(self.patch, obj, bool(in_place), False, _callables_of(self))
    return _core.apply(self.patch, obj, bool(in_place), _copying(self._get_operation), _add_stage)


def _apply_atomic(self: Any, obj: Any, in_place: bool = False, atomic: bool = False) -> Any:
    """Apply the patch to `obj`, or to a deep copy of it unless `in_place`.

    With `atomic` and `in_place`, a failing operation leaves `obj` as it
    was: every change of the operations before it is undone (the same
    values, containers and member order), and the exception is raised.
    """
    if (
        not _native(self)
        or not _operations_unchanged()
        or (atomic and in_place and not _journals_every_operation(self.operations))
    ):
        return _base_apply(self, obj, in_place, atomic)
    return _apply_current(self.patch, obj, bool(in_place), bool(atomic), _callables_of(self))


def _callables_of(patch: Any) -> _Callables:
    """The callables of `_options.apply` for a patch that `_native` accepts:
    made once for jsonpatch's own operations, which every such patch with
    them shares."""
    if patch.operations is _base_operations:
        return _PLAIN_PATCH_CALLABLES
    get_operation = patch._get_operation
    return _callables(get_operation)


_new = object.__new__
_type_call = type.__call__


def _plain_construction(cls: Any) -> bool:
    """Whether calling `cls` does only what `_made` does without the checks:
    the class keeps `_init`, and neither its own `__new__` nor a metaclass
    of its own sees the patches that jsonpatch makes by calling it."""
    return cls.__init__ is _init and cls.__new__ is _new and type(cls).__call__ is _type_call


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

    if TYPE_CHECKING:
        # The methods below as the type checker sees them (assigned ones
        # would give their callers no types).
        def __init__(
            self, patch: Iterable[Mapping[str, Any]], pointer_cls: type[JsonPointer] = JsonPointer
        ) -> None: ...

        def apply(self, obj: Any, in_place: bool = False, atomic: bool = False) -> Any: ...

    else:
        __init__ = _init
        apply = _apply_atomic if _version.ATOMIC else _apply
        # Named as jsonpatch's methods in the errors of their arguments
        # ("JsonPatch.apply() got an unexpected keyword argument ...").
        __init__.__name__, __init__.__qualname__ = "__init__", "JsonPatch.__init__"
        apply.__name__, apply.__qualname__ = "apply", "JsonPatch.apply"
    patch: list[dict[str, Any]]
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
        `pointer_cls` only reads the paths: the operations are the same
        (with jsonpatch 1.45 and later, a pointer class that overrides
        `from_parts` writes the paths of jsonpatch's own diff in its syntax).
        `generate_test_ops` (jsonpatch 1.40 and later) puts a test of each
        removed or replaced value before its operation, as jsonpatch does.
        """
        unchecked = pointer_cls is JsonPointer and _plain_construction(cls) and _native_class(cls)
        options = _diff.DiffOptions(
            cls, optimization, dumps, pointer_cls, generate_test_ops, compact, ignore, invertible, unchecked
        )
        if options.own:
            plain: Self = _base_from_diff(cls, src, dst, optimization, dumps, pointer_cls)
            return plain
        ops = _diff.diff(src, dst, options)
        # Under jsonpatch 1.33, the patches of the options pass the class's checks.
        if unchecked and (_CURRENT or not options.rewrites):
            return _made(cls, ops)
        return cls(ops, pointer_cls=pointer_cls)


if _HAS_APPEND:

    class JsonPatchWithAppend(JsonPatch, jsonpatch.JsonPatchWithAppend):
        """jsonpatch.JsonPatchWithAppend with native construction checks and apply.

        Its patches may hold the `append` operation (not part of RFC 6902),
        which appends a string to an existing string; `from_diff` writes one
        for a string member that grew at its end.
        """

        @classmethod
        def from_diff(  # type: ignore[override]
            cls,
            src: Any,
            dst: Any,
            optimization: bool = True,
            dumps: Callable[[Any], str] | None = None,
            pointer_cls: type[JsonPointer] = JsonPointer,
            generate_test_ops: bool = False,
        ) -> Self:
            """The patch that turns `src` into `dst`, an append for each string
            member that grew at its end: `jsonpatch.JsonPatchWithAppend.from_diff`."""
            from brevander import _invert  # it builds on this module

            options = _diff.DiffOptions(cls, optimization, dumps, pointer_cls, False, False, (), False, False)
            ops = _matched.diff(src, dst, options, bool(generate_test_ops), append=True)
            if generate_test_ops:
                ops = _invert.tests_match(ops)
            return cls(ops, pointer_cls=pointer_cls)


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
    documents the native diff declines, the sound patch that brevander
    picks. `generate_test_ops` (jsonpatch 1.40 and later) puts a test of
    each removed or replaced value before its operation, as jsonpatch does.

    compact: align list items so that the patch is short (an insertion at
    the front of a list is one add), detecting moves between lists. Values
    are compared as JSON. A container whose operations would be longer as
    JSON text than one replace of it is replaced whole. Documents that the compact diff does not take
    (subclasses of dict, list or the scalars, tuples, nesting deeper than it
    walks) get the patch without compact. A custom `pointer_cls` gets the
    same operations as JsonPointer, with or without options, except one
    whose paths jsonpatch writes in its own syntax (one that overrides
    `from_parts`, jsonpatch 1.45 and later): it gets jsonpatch's own diff,
    without compact.

    ignore: JSON Pointers (RFC 6901) whose values are not compared. No
    operation's path or from is at or below one of them, and the patch gives
    dst everywhere else. A pointer names a location by the keys and indices
    of dst, the paths the patch writes. An invalid pointer raises
    JsonPointerException.

    invertible: each remove and replace comes directly after a test of its
    path holding the value it takes away, and no copy is written, so that
    `brevander.invert(patch)` undoes the patch. A value to be taken away
    that holds NaN raises ValueError where no test can match NaN (before
    jsonpatch 1.49). So does one put in: the inverse tests it. With
    jsonpatch 1.35 and later, invertible is jsonpatch's generate_test_ops.

    generate_test_ops: jsonpatch's option (1.40 and later): the tests of
    invertible, of what the patch takes away only, so that a NaN put in
    raises nothing.
    """
    if compact or ignore or invertible or generate_test_ops:
        return JsonPatch.from_diff(
            src,
            dst,
            pointer_cls=pointer_cls,
            generate_test_ops=generate_test_ops,
            compact=compact,
            ignore=ignore,
            invertible=invertible,
        )
    cls = JsonPatch
    if _CURRENT:
        if (
            pointer_cls is JsonPointer
            and cls.json_dumper is _base_dumps
            and cls.__init__ is _init
            and _native_class(cls)
        ):
            # What JsonPatch.from_diff(src, dst) does, with its arguments
            # read once at import: the native diff, and jsonpatch's where
            # the documents are not plain JSON.
            ops = _options.matched_diff(src, dst, True, False, False, _COPIES_DIFF_VALUES)
            if ops is None:
                ops = _matched.declined(src, dst, _DEFAULT_OPTIONS)
            return _made(cls, ops)
    elif pointer_cls is JsonPointer and cls.json_dumper is _base_dumps and cls.operations is _base_operations:
        # What JsonPatch.from_diff(src, dst) does, without its checks: they
        # accept every operation the diff writes.
        ops = _options.positional_diff(src, dst)
        if ops is None:
            from brevander import _sound  # only declined documents need it

            ops = _sound.diff(src, dst)
        return _made(cls, ops)
    return cls.from_diff(src, dst, pointer_cls=pointer_cls)


def apply_patch(
    doc: Any,
    patch: Iterable[Mapping[str, Any]] | str | bytes,
    in_place: bool = False,
    pointer_cls: type[JsonPointer] = JsonPointer,
    atomic: bool = False,
) -> Any:
    """Apply `patch` (operations, or their JSON text) to `doc`: `jsonpatch.apply_patch`.

    The result is a new document unless `in_place`. With `atomic` and
    `in_place` (jsonpatch 1.42 and later), a failing operation leaves `doc`
    as it was: the changes of the operations before it are undone, and the
    exception is raised.
    """
    cls: Any = JsonPatch
    plain = cls.operations is _base_operations and cls._get_operation is _base_get_operation
    if pointer_cls is JsonPointer and plain and _CURRENT:
        if type(patch) is list and _operation_methods() == _METHODS_AT_IMPORT:
            # JsonPatch(patch).apply(doc, in_place, atomic) without the
            # JsonPatch: the core checks every operation before it changes
            # anything.
            if in_place is False and atomic is False:
                # The call with the defaults, its callables taken at import.
                return _options.apply(patch, doc, False, False, _MODE, _plain_get, _plain_run, _plain_stage)
            return _apply_current(patch, doc, bool(in_place), bool(atomic), _PLAIN_CHECKED_CALLABLES)
    elif pointer_cls is JsonPointer and plain:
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
        made = JsonPatch.from_string(patch, pointer_cls=pointer_cls)
    else:
        made = JsonPatch(patch, pointer_cls=pointer_cls)
    if _version.ATOMIC:
        return made.apply(doc, in_place, atomic)
    return made.apply(doc, in_place)


if not TYPE_CHECKING and not _version.ATOMIC:
    _apply_patch = apply_patch

    def apply_patch(  # the signature of jsonpatch before 1.42
        doc: Any,
        patch: Iterable[Mapping[str, Any]] | str | bytes,
        in_place: bool = False,
        pointer_cls: type[JsonPointer] = JsonPointer,
    ) -> Any:
        """Apply `patch` (operations, or their JSON text) to `doc`: `jsonpatch.apply_patch`.

        The result is a new document unless `in_place`.
        """
        return _apply_patch(doc, patch, in_place, pointer_cls)


# The arguments of make_patch(src, dst), read as from_diff reads them.
_DEFAULT_OPTIONS = _diff.DiffOptions(JsonPatch, True, None, JsonPointer, False, False, (), False, True)

# The operation factory of the plain class serves apply_patch, with the
# check of `_init` where apply_patch makes no JsonPatch: `_plain_check` as
# the factory is (also in the mode of 1.35 and later, whose operations copy
# the values they store themselves), `_plain_checked_operation` with its adds
# and replaces storing copies (1.33).
_plain_check = _checker(_plain_get_operation)
_plain_checked_operation = _checker(_plain_apply_operation)

_PLAIN_PATCH_CALLABLES = _callables(_plain_get_operation)
_PLAIN_CHECKED_CALLABLES = _callables(_plain_check, stored=True)
_plain_get, _plain_run, _plain_stage = _PLAIN_CHECKED_CALLABLES[False]


_FAST: dict[str, Any] = {"__init__": _init, "apply": JsonPatch.apply, "from_diff": JsonPatch.__dict__["from_diff"]}
# jsonpatch's make_patch, and the one install() puts in its place.
_ORIGINAL_MAKE_PATCH = jsonpatch.make_patch


def _installed_make_patch(
    src: Any,
    dst: Any,
    pointer_cls: type[JsonPointer] = JsonPointer,
    generate_test_ops: bool = False,
    *,
    compact: bool = False,
    ignore: Iterable[str] = (),
    invertible: bool = False,
) -> Any:
    # make_patch's signature and options, for jsonpatch's own patch class.
    from_diff: Any = _Base.from_diff
    if _Base.__dict__["from_diff"] is _ORIGINAL["from_diff"]:
        # uninstall() has run since this function was taken from jsonpatch
        # (by an import, or by a thread while another uninstalls): jsonpatch's
        # own from_diff takes none of brevander's options.
        from_diff = _FAST["from_diff"].__get__(None, _Base)
    return from_diff(
        src,
        dst,
        pointer_cls=pointer_cls,
        generate_test_ops=generate_test_ops,
        compact=compact,
        ignore=ignore,
        invertible=invertible,
    )


_installed_make_patch.__name__ = _installed_make_patch.__qualname__ = "make_patch"
_installed_make_patch.__doc__ = _ORIGINAL_MAKE_PATCH.__doc__
_FAST_MAKE_PATCH = _installed_make_patch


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
