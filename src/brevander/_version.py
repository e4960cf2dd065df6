"""The installed jsonpatch's version, read once at import, and what follows from it.

brevander gives the results of the jsonpatch that is installed beside it. Its
releases fall into families whose behaviour differs; the flags below name the
differences that brevander follows, each by the first release that has it.
"""

from __future__ import annotations

import jsonpatch


def _parse(text: str) -> tuple[int, int]:
    """The (major, minor) of a version string such as "1.49", "1.49.post1" or
    "1.50rc1": the digits that begin each of its first two parts."""
    parts = text.split(".")
    minor = parts[1] if len(parts) > 1 else "0"
    minor = minor[: len(minor) - len(minor.lstrip("0123456789"))]
    return int(parts[0]), int(minor or 0)


JSONPATCH: tuple[int, int] = _parse(jsonpatch.__version__)

# 1.35: lists are aligned by matched runs of equal items, and `test`
# compares values as JSON.
MATCHED_RUNS: bool = JSONPATCH >= (1, 35)
# 1.36: `optimization=False` turns move detection off.
HONOURS_OPTIMIZATION: bool = JSONPATCH >= (1, 36)
# 1.40: `generate_test_ops`, and `.op` on every exception.
TEST_OPS: bool = JSONPATCH >= (1, 40)
# 1.42: `atomic` apply and `JsonPatchPathNotFound`.
ATOMIC: bool = JSONPATCH >= (1, 42)
# 1.43: the values of a diff's operations are copies, sharing nothing with dst.
COPIES_DIFF_VALUES: bool = JSONPATCH >= (1, 43)
# 1.47: the values of test operations are copied with the rest, at the end.
COPIES_TESTS_AT_END: bool = JSONPATCH >= (1, 47)
# 1.49: a test of NaN matches NaN.
NAN_EQUALS_NAN: bool = JSONPATCH >= (1, 49)
