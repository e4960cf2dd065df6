"""The diff of jsonpatch 1.35 and later, with the native diff by matched runs.

`diff` gives the operations that the installed jsonpatch's `from_diff`
gives, as a list for the patch class to hold: natively for plain JSON with
jsonpatch's own dumps and a pointer class that writes RFC 6901 paths, and by
jsonpatch's own diff otherwise. A patch of jsonpatch's that does not turn
`src` into `dst` is replaced by a sound one.

jsonpatch's releases differ in four switches here, which `_version` names:
`optimization=False` turns moves off from 1.36; the values of the operations
are copies from 1.43 (before, they are dst's own objects); the values of test
operations are copied when they are recorded from 1.40 to 1.46, and with the
rest at the end from 1.47.
"""

from __future__ import annotations

import jsonpatch
from jsonpointer import JsonPointer

from brevander import _core, _diff, _options, _version

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    Operations = list[dict[str, Any]]

_from_parts = JsonPointer.__dict__["from_parts"].__func__


def rfc_paths(pointer_cls: type) -> bool:
    """Whether jsonpatch writes the paths of a diff for `pointer_cls` as RFC
    6901 pointers (before 1.45 for every class: its diff writes the paths
    itself; from 1.45 for a class that does not override `from_parts`)."""
    if pointer_cls is JsonPointer or _version.JSONPATCH < (1, 45):
        return True
    if not isinstance(pointer_cls, type):
        return False
    return getattr(getattr(pointer_cls, "from_parts", None), "__func__", None) is _from_parts


def copied(ops: Operations, test_ops: bool) -> Operations:
    """The operations with their values copied as the installed jsonpatch copies them."""
    if _version.COPIES_DIFF_VALUES:
        ops = _core.deepcopy(ops)
    return _tests_copied(ops) if test_ops else ops


def _tests_copied(ops: Operations) -> Operations:
    """`ops` with the value of each test copied on its own, as jsonpatch 1.40
    to 1.46 copies it when it records the test, so that it shares no
    container with the value of another operation; from 1.47 the tests are
    copied with the rest, at the end (nothing to do here)."""
    if _version.COPIES_TESTS_AT_END:
        return ops
    for op in ops:
        if op["op"] == "test":
            op["value"] = _core.deepcopy(op["value"])
    return ops


def moves_on(optimization: Any) -> bool:
    """Whether a diff under from_diff's `optimization` may write moves:
    optimization=False turns them off from jsonpatch 1.36 on."""
    return bool(optimization) or not _version.HONOURS_OPTIMIZATION


def native(
    src: Any, dst: Any, optimization: bool = True, test_ops: bool = False, append: bool = False
) -> Operations | None:
    """The native diff by matched runs, its values copied as jsonpatch copies
    them; None where the documents are not plain JSON."""
    moves = moves_on(optimization)
    if _version.COPIES_DIFF_VALUES:
        # The values copied natively, the operation dicts being new already.
        ops = _options.matched_diff(src, dst, moves, test_ops, append, True)
        return _tests_copied(ops) if test_ops and ops is not None else ops
    ops = _options.matched_diff(src, dst, moves, test_ops, append)
    return None if ops is None else copied(ops, test_ops)


def _jsonpatch(src: Any, dst: Any, options: _diff.DiffOptions, test_ops: bool) -> Operations:
    """jsonpatch's own diff; where it is not sound (and the native diffs
    decide as jsonpatch would), a sound one."""
    from brevander import _sound  # only what the native diff declines needs it

    o, checked = options, options.native
    extra = {"generate_test_ops": test_ops} if _version.TEST_OPS else {}
    dumps = o.dumps or o.cls.json_dumper
    try:
        ops = list(
            _diff.base_from_diff(jsonpatch.JsonPatch, src, dst, o.optimization, dumps, o.pointer_cls, **extra).patch
        )
    except RecursionError:
        if not checked:
            raise
        # Documents nested deeper than jsonpatch's recursion goes still get a
        # sound patch.
        return _sound_diff(src, dst, test_ops, moves_on(o.optimization))
    if checked and not _sound.applies(ops, src, dst):
        return _sound_diff(src, dst, test_ops, moves_on(o.optimization))
    # jsonpatch writes no tests before 1.40: they are put in as in the
    # invertible patches of brevander.
    return _tested(src, ops) if test_ops and not _version.TEST_OPS else ops


def _sound_diff(src: Any, dst: Any, test_ops: bool, moves: bool) -> Operations:
    """brevander's sound patch (without moves unless `moves`), with tests
    before its removals and replacements where they are asked for."""
    from brevander import _sound

    ops = _sound.diff(src, dst, moves)
    return _tested(src, ops) if test_ops else ops


def _tested(src: Any, ops: Operations) -> Operations:
    """`ops` with a test before each removal and replacement, as in the
    invertible patches of brevander. The values put in are not looked at: a
    NaN among them is fine where only what is taken away is tested (the
    invertible option refuses it afterwards, as its inverse would test it)."""
    from brevander._invert import invertible_operations

    return invertible_operations(src, ops, puts_tested=False)


def diff(src: Any, dst: Any, options: _diff.DiffOptions, test_ops: bool = False, append: bool = False) -> Operations:
    """The operations of the installed jsonpatch's from_diff(src, dst, ...)
    under `options` (a JsonPatchWithAppend's with `append`)."""
    if options.native:
        ops = native(src, dst, options.optimization, test_ops, append)
        if ops is not None:
            return ops
    return declined(src, dst, options, test_ops, append)


def declined(
    src: Any, dst: Any, options: _diff.DiffOptions, test_ops: bool = False, append: bool = False
) -> Operations:
    """`diff` for documents that the native diff does not take."""
    if append:
        # The class's own json_dumper, which jsonpatch's class called here does not have.
        dumps = options.dumps or options.cls.json_dumper
        return list(
            jsonpatch.JsonPatchWithAppend.from_diff(
                src, dst, options.optimization, dumps, options.pointer_cls, generate_test_ops=test_ops
            ).patch
        )
    return _jsonpatch(src, dst, options, test_ops)
