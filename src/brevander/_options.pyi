from typing import Any

__all__: list[str]

def compact_diff(src: Any, dst: Any) -> list[dict[str, Any]] | None: ...
def matched_diff(
    src: Any, dst: Any, moves: bool = True, test_ops: bool = False, append: bool = False
) -> list[dict[str, Any]] | None: ...
