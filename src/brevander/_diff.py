"""The arguments of a diff, read once, and the diff they choose.

`DiffOptions` reads the arguments of one from_diff (or make_patch) call;
`diff(src, dst, options)` gives its operations:

- without options, the plain diff (`plain`): the native diff where
  jsonpatch's own dumps (and, from jsonpatch 1.35 on, RFC 6901 paths) let
  it decide which values are equal, jsonpatch's own diff otherwise;
- compact, ignore, invertible: the plain diff rewritten by `_diff_options`
  (imported when a call first needs it);
- invertible (and jsonpatch's generate_test_ops) with jsonpatch 1.35 and
  later, without compact and ignore: jsonpatch's own tested patch
  (`_invert.with_tests`).
"""

from __future__ import annotations

import copy

import jsonpatch
from jsonpointer import JsonPointer

from brevander import _options, _version

# The matched-runs diff serves jsonpatch 1.35 and later only; under 1.33 and
# 1.34 it is not imported.
if _version.MATCHED_RUNS:
    from brevander import _matched

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Any

    Operations = list[dict[str, Any]]
    Parts = tuple[str, ...]

_base_dumps = jsonpatch.JsonPatch.json_dumper
# jsonpatch's own from_diff, taken before install() can replace it (this
# module is imported with brevander itself).
base_from_diff = jsonpatch.JsonPatch.__dict__["from_diff"].__func__


class DiffOptions:
    """The arguments of one from_diff (or make_patch) call, read once and
    never changed afterwards.

    With jsonpatch 1.33, test_ops is a second name for invertible, and a dumps
    of the caller's with no option leaves the call to jsonpatch's own
    from_diff (`own`). The ignored pointers are read only where the options
    rewrite the diff: elsewhere an ignore that is false (an empty str too) is
    never read.
    """

    __slots__ = (
        "cls",
        "optimization",
        "dumps",
        "pointer_cls",
        "native",
        "unchecked",
        "compact",
        "ignore",
        "invertible",
        "test_ops",
        "rewrites",
        "own",
        "own_syntax",
    )

    cls: type[jsonpatch.JsonPatch]  # the patch class
    optimization: Any  # from_diff's optimization (moves, from 1.36)
    dumps: Any  # from_diff's dumps (None: the class's json_dumper)
    pointer_cls: type[JsonPointer]
    native: bool  # the native diffs decide which values are equal as jsonpatch would
    unchecked: bool  # the patch is made without its class's checks
    compact: bool
    ignore: list[Parts]  # the tokens of each ignored pointer
    invertible: bool
    test_ops: bool  # jsonpatch's generate_test_ops (1.40 and later)
    rewrites: bool  # compact, ignore or the invertible rewriting apply
    own: bool  # jsonpatch 1.33's own from_diff makes the whole patch
    own_syntax: bool  # jsonpatch writes the paths in the pointer class's own syntax (1.45 and later)

    def __init__(
        self,
        cls: type[jsonpatch.JsonPatch],
        optimization: Any,
        dumps: Any,
        pointer_cls: type[JsonPointer],
        test_ops: Any,
        compact: Any,
        ignore: Iterable[str],
        invertible: Any,
        unchecked: bool,
    ) -> None:
        self.cls, self.optimization, self.dumps, self.pointer_cls = cls, optimization, dumps, pointer_cls
        self.unchecked = unchecked
        native = (dumps or cls.json_dumper) is _base_dumps
        self.own_syntax = _version.MATCHED_RUNS and not _matched.rfc_paths(pointer_cls)
        if _version.MATCHED_RUNS:
            native = native and not self.own_syntax
            rewrites = bool(compact or ignore)
            test_ops = bool(test_ops)
        else:
            invertible = invertible or test_ops
            rewrites = bool(compact or ignore or invertible)
            test_ops = False
        self.native, self.rewrites, self.test_ops = native, rewrites, test_ops
        self.compact, self.invertible = bool(compact), bool(invertible)
        self.own = not (_version.MATCHED_RUNS or rewrites or native)
        self.ignore = ignored_parts(ignore) if rewrites else []

    def with_rfc_paths(self) -> DiffOptions:
        """These options with JsonPointer for the pointer class: the diff they
        choose, written with RFC 6901 paths."""
        made = copy.copy(self)
        made.pointer_cls, made.own_syntax = JsonPointer, False
        return made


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


def diff(src: Any, dst: Any, options: DiffOptions) -> Operations:
    """The operations turning src into dst under `options`."""
    if options.rewrites:
        from brevander import _diff_options  # only diffs with options need it

        # The rewriting reads and writes RFC 6901 paths: a pointer class with
        # a syntax of its own gets them written in it at the end.
        o = options.with_rfc_paths() if options.own_syntax else options
        tests = o.invertible or o.test_ops
        ops = _diff_options.rewritten(src, dst, _diff_options.base_of(o), o.ignore, tests, o.invertible)
        return _diff_options.in_syntax(src, ops, options.pointer_cls) if options.own_syntax else ops
    if options.invertible or options.test_ops:  # jsonpatch 1.35 and later only
        from brevander import _invert

        return _invert.with_tests(src, dst, options)
    return plain(src, dst, options)


def plain(src: Any, dst: Any, options: DiffOptions) -> Operations:
    """The diff of from_diff without brevander's options."""
    if _version.MATCHED_RUNS:
        return _matched.diff(src, dst, options)
    if options.native:
        ops = _options.positional_diff(src, dst)
        if ops is None:
            from brevander import _sound  # only declined documents need it

            ops = _sound.diff(src, dst)
        return ops
    o = options
    return list(base_from_diff(o.cls, src, dst, o.optimization, o.dumps, o.pointer_cls).patch)
