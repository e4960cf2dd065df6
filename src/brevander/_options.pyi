"""Stubs of the native module brevander._options: the positional, compact and matched diffs, and apply by mode."""

from collections.abc import Callable, Iterable
from typing import Any

__all__ = ["positional_diff", "compact_diff", "matched_diff", "apply"]

def positional_diff(src: Any, dst: Any) -> list[dict[str, Any]] | None: ...
def compact_diff(src: Any, dst: Any) -> list[dict[str, Any]] | None: ...
def matched_diff(
    src: Any, dst: Any, moves: bool = True, test_ops: bool = False, append: bool = False, copy: bool = False
) -> list[dict[str, Any]] | None: ...
def apply(
    patch: Iterable[Any],
    obj: Any,
    in_place: bool,
    atomic: bool,
    mode: int,
    get_operation: Callable[[Any], Any],
    run_operation: Callable[[Any, Any], tuple[Any, Any]],
    add_stage: Callable[[Any, Any, Any], tuple[Any, Any]],
) -> Any: ...
