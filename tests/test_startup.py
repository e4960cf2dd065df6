"""What starting brevander imports beyond what `import jsonpatch` imports:
the modules that only some runs need stay out of every other run."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

from brevander import _version

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

# Imported by the code that needs them, never at start-up: typing (the
# annotations alone use it), the diff options and the sound fallback of
# make_patch, the undoing of patches (invert), and what the command line
# needs for -i alone (tempfile) or that argparse would import for the
# terminal's width (shutil).
LAZY = {"typing", "brevander._diff_options", "brevander._sound", "brevander._invert", "tempfile", "shutil"}
# The diff of jsonpatch 1.35 and later is never needed with 1.33 and 1.34
# installed.
if not _version.MATCHED_RUNS:
    LAZY |= {"brevander._matched"}


def modules_after(code: str) -> set[str]:
    """The modules loaded in a fresh interpreter after running `code`."""
    probe = f"import sys, json\n{code}\nprint(json.dumps(sorted(sys.modules)), file=sys.stderr)"
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, timeout=60, check=True)
    return set(json.loads(done.stderr.decode().splitlines()[-1]))


@pytest.mark.parametrize(
    "code",
    [
        "import brevander",
        "import brevander; brevander.make_patch({'a': [1]}, {'a': [2]}); brevander.apply_patch({}, [])",
        "from brevander.cli import main\n"
        f"main(['diff', {str(EXAMPLES / 'old.json')!r}, {str(EXAMPLES / 'new.json')!r}])",
        "from brevander.cli import main\n"
        f"main(['apply', {str(EXAMPLES / 'old.json')!r}, {str(EXAMPLES / 'patch.json')!r}])",
    ],
    ids=["import", "make_patch and apply_patch", "brevander diff", "brevander apply"],
)
def test_start_up_leaves_out_what_only_some_runs_need(code):
    extra = modules_after(code) - modules_after("import jsonpatch, argparse")
    assert not extra & LAZY, f"imported at start-up: {sorted(extra & LAZY)}"


def test_the_lazy_modules_come_when_needed():
    """The check above would pass on names that are never imported at all."""
    loaded = modules_after("import brevander; brevander.make_patch([1], [2], compact=True)")
    assert {"brevander._diff_options", "brevander._sound"} <= loaded
    loaded = modules_after("import brevander; brevander.invert([{'op': 'add', 'path': '/a', 'value': 1}])")
    assert "brevander._invert" in loaded
