"""The Python example of the README gives the output that it shows."""

import ast
import re
from pathlib import Path

import pytest

import brevander

README = Path(__file__).resolve().parent.parent / "README.md"
# A comment that shows a value: a literal, perhaps with words after it in
# parentheses, three spaces on.
SHOWN = re.compile(r"#\s*(?P<value>[\[{(\"'0-9TFN].*?)(?:\s{3,}\(.*\))?\s*$")


def blocks():
    return re.findall(r"```python\n(.*?)```", README.read_text(), re.DOTALL)


def shown(lines: list[str], statement: ast.stmt) -> str | None:
    """The value that the comments of `statement` show: on its last line, or
    on the comment lines right after it."""
    last = lines[statement.end_lineno - 1]
    code_end = statement.end_col_offset
    found = SHOWN.match(last[code_end:].strip())
    if found:
        return found.group("value")
    after = []
    for line in lines[statement.end_lineno :]:
        if not line.lstrip().startswith("#"):
            break
        after.append(line.strip())
    found = SHOWN.match("# " + " ".join(part.lstrip("# ") for part in after)) if after else None
    return found.group("value") if found else None


@pytest.mark.parametrize("block", blocks(), ids=lambda b: b.splitlines()[0])
def test_example_shows_what_it_gives(block):
    was_installed = brevander.installed()
    lines = block.splitlines()
    namespace: dict = {}
    checked = 0
    try:
        for statement in ast.parse(block).body:
            code = compile(ast.Module([statement], type_ignores=[]), str(README), "exec")
            if isinstance(statement, ast.Expr):
                value = eval(compile(ast.Expression(statement.value), str(README), "eval"), namespace)
                expected = shown(lines, statement)
                if expected is not None:
                    assert value == ast.literal_eval(expected), ast.unparse(statement)
                    checked += 1
            else:
                exec(code, namespace)
    finally:
        if not was_installed:
            brevander.uninstall()
    assert checked, "the example shows no value"
