from typing import Any

__all__: list[str]

def compact_diff(src: Any, dst: Any) -> list[dict[str, Any]] | None: ...
