"""Stubs of the native module brevander._core: diff, apply, validate and deepcopy."""

from collections.abc import Callable, Iterable
from typing import Any, Final, TypeVar

_T = TypeVar("_T")

__version__: Final[str]
__all__ = ["diff", "apply", "validate", "deepcopy", "__version__"]

def diff(src: Any, dst: Any) -> list[dict[str, Any]] | None: ...
def apply(
    patch: Iterable[Any],
    obj: Any,
    in_place: bool,
    get_operation: Callable[[Any], Any],
    add_stage: Callable[[Any, Any, Any], Any],
) -> Any: ...
def validate(patch: Iterable[Any], check: Callable[[Any], object]) -> None: ...
def deepcopy(x: _T) -> _T: ...
