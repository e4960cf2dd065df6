"""Running the installed `brevander` command, and a folder of input files."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
COMMAND = shutil.which("brevander", path=os.path.dirname(sys.executable))


def run(*args, stdin="", cwd=None, module=False):
    """The finished process of `brevander *args` (or `python -m brevander`
    when `module`), with `stdin` as its input."""
    if module:
        command = [sys.executable, "-m", "brevander", *map(str, args)]
    else:
        if COMMAND is None:
            pytest.fail("the brevander command is not installed next to this Python")
        command = [COMMAND, *map(str, args)]
    return subprocess.run(command, input=stdin.encode(), capture_output=True, cwd=cwd, timeout=60, check=False)


def load(name):
    """The example document `name` of examples/."""
    return json.loads((EXAMPLES / name).read_text())


@pytest.fixture
def files(tmp_path):
    """Write {name: text} into a fresh folder (an underscore in a name stands
    for its dot); returns the folder."""

    def write(**named):
        for name, text in named.items():
            (tmp_path / name.replace("_", ".")).write_text(text)
        return tmp_path

    return write
