"""JSON Patch (RFC 6902) with a C++ core: the results of jsonpatch, many times faster.

A drop-in replacement for the API of the installed `jsonpatch` (1.33, or
1.35 to 1.49): change `import jsonpatch` to `import brevander as
jsonpatch`, or call `brevander.install()` once to speed up every user of
`jsonpatch` in the process.

brevander's own API:

- `make_patch(src, dst, ...)`: the patch turning `src` into `dst`, with the
  options `compact`, `ignore` and `invertible`;
- `apply_patch(doc, patch, in_place=False, ..., atomic=False)`: apply a
  patch (with jsonpatch 1.42 and later, `atomic` with `in_place` undoes
  every change when an operation fails);
- `JsonPatch` (and `JsonPatchWithAppend`, jsonpatch 1.45 and later):
  jsonpatch's classes with native checks, diff and apply;
- `invert(patch)`: the patch that undoes an invertible patch;
- `install()`, `uninstall()`, `installed()`: make `jsonpatch` itself use the
  native core;
- `deepcopy(x)`: the native deep copy of a JSON document.

The other names are jsonpatch's own (its exceptions, operation classes,
`DiffBuilder`, and from 1.45 on `path_split` and `path_join`) and
jsonpointer's `JsonPointer` and `JsonPointerException`, re-exported.
"""

from __future__ import annotations

from jsonpatch import (
    AddOperation,
    CopyOperation,
    DiffBuilder,
    InvalidJsonPatch,
    JsonPatchConflict,
    JsonPatchException,
    JsonPatchTestFailed,
    MoveOperation,
    PatchOperation,
    RemoveOperation,
    ReplaceOperation,
    TestOperation,
)
from jsonpointer import JsonPointer, JsonPointerException

from brevander import _core, _version
from brevander._api import JsonPatch, apply_patch, install, installed, make_patch, uninstall

if _version.ATOMIC:
    from jsonpatch import JsonPatchPathNotFound
if _version.JSONPATCH >= (1, 45):
    from jsonpatch import AppendOperation, path_join, path_split

    from brevander._api import JsonPatchWithAppend

__version__: str = _core.__version__

# typing costs a few milliseconds at import; the annotations alone use it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import TypeVar

    from brevander._invert import invert

    _T = TypeVar("_T")


def deepcopy(x: _T) -> _T:
    """A deep copy of the JSON document `x`, as `copy.deepcopy(x)` makes it:
    dicts, lists and the JSON scalars natively, anything else through
    `copy.deepcopy`."""
    return _core.deepcopy(x)


# brevander's own API shows under its public name.
for _public in (JsonPatch, apply_patch, deepcopy, install, installed, make_patch, uninstall):
    _public.__module__ = __name__
if _version.JSONPATCH >= (1, 45):
    JsonPatchWithAppend.__module__ = __name__
del _public

__all__ = [
    "AddOperation",
    "CopyOperation",
    "DiffBuilder",
    "InvalidJsonPatch",
    "JsonPatch",
    "JsonPatchConflict",
    "JsonPatchException",
    "JsonPatchTestFailed",
    "JsonPointer",
    "JsonPointerException",
    "MoveOperation",
    "PatchOperation",
    "RemoveOperation",
    "ReplaceOperation",
    "TestOperation",
    "__version__",
    "apply_patch",
    "deepcopy",
    "install",
    "installed",
    "invert",
    "make_patch",
    "uninstall",
]
if _version.ATOMIC:
    __all__ += ["JsonPatchPathNotFound"]
if _version.JSONPATCH >= (1, 45):
    __all__ += ["AppendOperation", "JsonPatchWithAppend", "path_join", "path_split"]


def __getattr__(name: str) -> object:
    # invert is loaded on first use: only the runs that undo patches need it.
    if name == "invert":
        from brevander._invert import invert as loaded

        loaded.__module__ = __name__
        globals()["invert"] = loaded
        return loaded
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
