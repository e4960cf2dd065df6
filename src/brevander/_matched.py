"""The diff of jsonpatch 1.35 and later, with the native diff by matched runs.

`diff` gives the operations that the installed jsonpatch's `from_diff`
gives, as a list for the patch class to hold: natively for plain JSON with
jsonpatch's own dumps and a pointer class that writes RFC 6901 paths, and by
jsonpatch's own diff otherwise. A patch of jsonpatch's that does not turn
`src` into `dst` is replaced by a sound one.

jsonpatch's releases differ in three switches here, which `_version` names:
`optimization=False` turns moves off from 1.36; the values of the operations
are copies from 1.43 (before, they are dst's own objects, and from 1.40 the
values of test operations are copied when they are recorded).
"""

from __future__ import annotations

import jsonpatch
from jsonpointer import JsonPointer

from brevander import _core, _options, _version

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable
    from typing import Any

    Operations = list[dict[str, Any]]

_from_parts = JsonPointer.__dict__["from_parts"].__func__
_base_from_diff = jsonpatch.JsonPatch.__dict__["from_diff"].__func__
_base_dumps = jsonpatch.JsonPatch.json_dumper


def rfc_paths(pointer_cls: type) -> bool:
    """Whether jsonpatch writes the paths of a diff for `pointer_cls` as RFC
    6901 pointers (from 1.45 only a class that overrides `from_parts` writes
    its own)."""
    if pointer_cls is JsonPointer:
        return True
    if _version.JSONPATCH < (1, 45) or not isinstance(pointer_cls, type):
        return False
    return getattr(getattr(pointer_cls, "from_parts", None), "__func__", None) is _from_parts


def _copied(ops: Operations, test_ops: bool) -> Operations:
    """The operations with their values copied as the installed jsonpatch copies them."""
    if _version.COPIES_DIFF_VALUES:
        return _core.deepcopy(ops)
    if test_ops:
        for op in ops:
            if op["op"] == "test":
                op["value"] = _core.deepcopy(op["value"])
    return ops


def tests_match(ops: Operations) -> Operations:
    """`ops`, whose tests must each match: a test of a value that holds NaN
    never matches before jsonpatch 1.49, so such a patch is refused as the
    invertible patches of brevander refuse it."""
    if _version.NAN_EQUALS_NAN:
        return ops
    from brevander import _diff_options

    for op in ops:
        if op["op"] == "test" and _diff_options.holds_nan(op["value"]):
            raise ValueError(
                f"cannot make an invertible patch: the value at {op['path']!r} holds NaN, "
                "which no test operation matches"
            )
    return ops


def native(
    src: Any, dst: Any, optimization: bool = True, test_ops: bool = False, append: bool = False
) -> Operations | None:
    """The native diff by matched runs, its values copied as jsonpatch copies
    them; None where the documents are not plain JSON."""
    moves = bool(optimization) or not _version.HONOURS_OPTIMIZATION
    ops = _options.matched_diff(src, dst, moves, test_ops, append)
    return None if ops is None else _copied(ops, test_ops)


def _jsonpatch(
    cls: type[jsonpatch.JsonPatch], src: Any, dst: Any, optimization: bool, dumps: Any, pointer_cls: type,
    test_ops: bool, checked: bool,
) -> Operations:
    """jsonpatch's own diff; where it is not sound (and `checked`), a sound one."""
    from brevander import _sound  # only what the native diff declines needs it

    extra = {"generate_test_ops": test_ops} if _version.TEST_OPS else {}
    base = jsonpatch.JsonPatch
    try:
        ops = list(_base_from_diff(base, src, dst, optimization, dumps or cls.json_dumper, pointer_cls, **extra).patch)
    except RecursionError:
        if not checked:
            raise
        # Documents nested deeper than jsonpatch's recursion goes still get a
        # sound patch.
        return _sound.diff(src, dst)
    if not checked or _sound.applies(ops, src, dst):
        return ops
    return _sound.diff(src, dst)


def plain(cls: type[jsonpatch.JsonPatch], src: Any, dst: Any) -> Operations:
    """The operations of from_diff(src, dst) with every argument at its
    default: `diff`'s, with fewer steps for the call of every small document."""
    ops = native(src, dst)
    return ops if ops is not None else _jsonpatch(cls, src, dst, True, None, JsonPointer, False, True)


def diff(
    cls: type[jsonpatch.JsonPatch],
    src: Any,
    dst: Any,
    optimization: bool = True,
    dumps: Any = None,
    pointer_cls: type = JsonPointer,
    test_ops: bool = False,
    append: bool = False,
) -> Operations:
    """The operations of the installed jsonpatch's from_diff(src, dst, ...)."""
    plain_dumps = (dumps or cls.json_dumper) is _base_dumps
    rfc = rfc_paths(pointer_cls)
    if plain_dumps and rfc:
        ops = native(src, dst, optimization, test_ops, append)
        if ops is not None:
            return ops
    if append:
        return list(jsonpatch.JsonPatchWithAppend.from_diff(
            src, dst, optimization, dumps, pointer_cls, generate_test_ops=test_ops).patch)
    return _jsonpatch(cls, src, dst, optimization, dumps, pointer_cls, test_ops, plain_dumps and rfc)


def diff_with_options(
    cls: type[jsonpatch.JsonPatch],
    src: Any,
    dst: Any,
    optimization: bool,
    dumps: Any,
    pointer_cls: type,
    compact: bool,
    ignore: Iterable[str],
    invertible: bool,
    test_ops: bool = False,
) -> Operations:
    """from_diff under brevander's options. compact gives the shorter of the
    compact diff and jsonpatch's (never more operations than jsonpatch's).
    `test_ops` is jsonpatch's generate_test_ops, exactly; invertible is the
    same patch, except where a move lifts a value out of the item at its own
    path (its inverse would read as a move into its own child, which RFC 6902
    forbids): there, and with compact or ignore, the tests are put in by
    brevander's invertible rewriting, whose patches invert() undoes."""
    if not compact and not ignore and (invertible or test_ops):
        ops = diff(cls, src, dst, optimization, dumps, pointer_cls, True)
        if invertible and any(o["op"] == "move" and o["from"].startswith(o["path"] + "/") for o in ops):
            from brevander import _diff_options

            untested = [o for o in diff(cls, src, dst, optimization, dumps, pointer_cls) if o["op"] != "test"]
            return _diff_options.invertible_operations(src, untested)
        if invertible:
            from brevander import _diff_options

            # The inverse tests what the patch puts in.
            for o in ops:
                if o["op"] in ("add", "replace"):
                    _diff_options.put(o)
        return tests_match(ops)
    if not compact and not ignore:
        return diff(cls, src, dst, optimization, dumps, pointer_cls)
    from brevander import _diff_options  # only diffs with options need it

    plain = rfc_paths(pointer_cls) and (dumps or cls.json_dumper) is _base_dumps

    def base(a: Any, b: Any) -> Operations:
        ops = diff(cls, a, b, optimization, dumps, pointer_cls)
        if compact and plain:
            shorter = _diff_options.compact_operations(a, b)
            if shorter is not None and len(shorter) <= len(ops):
                return _copied(shorter, False)
        return ops

    return _diff_options.diff_with_options(src, dst, base, ignore=ignore, invertible=invertible or test_ops)


def wrap_make_patch(from_diff: Callable[..., Any]) -> Callable[..., Any]:
    """jsonpatch.make_patch of the installed version, with brevander's options."""

    def make_patch(
        src: Any,
        dst: Any,
        pointer_cls: type[JsonPointer] = JsonPointer,
        generate_test_ops: bool = False,
        *,
        compact: bool = False,
        ignore: Iterable[str] = (),
        invertible: bool = False,
    ) -> Any:
        return from_diff(
            src, dst, pointer_cls=pointer_cls, generate_test_ops=generate_test_ops,
            compact=compact, ignore=ignore, invertible=invertible,
        )

    make_patch.__doc__ = jsonpatch.make_patch.__doc__
    return make_patch

