"""JSON Patch (RFC 6902) with a C++ core: the results of jsonpatch, many times faster."""

from brevander import _core

__version__ = _core.__version__

__all__ = ["__version__"]
