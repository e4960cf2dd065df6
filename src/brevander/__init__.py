"""JSON Patch (RFC 6902) with a C++ core: the results of jsonpatch, many times faster.

A drop-in replacement for the API of `jsonpatch` 1.33: change
`import jsonpatch` to `import brevander as jsonpatch`, or call
`brevander.install()` once to speed up every user of `jsonpatch` in the
process.
"""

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
from brevander._invert import invert

if _version.ATOMIC:
    from jsonpatch import JsonPatchPathNotFound
if _version.JSONPATCH >= (1, 45):
    from jsonpatch import AppendOperation, path_join, path_split

    from brevander._api import JsonPatchWithAppend

__version__: str = _core.__version__

deepcopy = _core.deepcopy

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

