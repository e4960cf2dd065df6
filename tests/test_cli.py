"""The installed `brevander` command, run as a subprocess."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import jsonpatch
import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
COMMAND = shutil.which("brevander", path=os.path.dirname(sys.executable))


def run(*args, stdin="", cwd=None, module=False):
    if module:
        command = [sys.executable, "-m", "brevander", *map(str, args)]
    else:
        if COMMAND is None:
            pytest.fail("the brevander command is not installed next to this Python")
        command = [COMMAND, *map(str, args)]
    return subprocess.run(
        command, input=stdin.encode(), capture_output=True, cwd=cwd, timeout=60, check=False
    )


def load(name):
    return json.loads((EXAMPLES / name).read_text())


@pytest.fixture
def files(tmp_path):
    """Write {name: text} into a fresh folder; returns the folder."""

    def write(**named):
        for name, text in named.items():
            (tmp_path / name.replace("_", ".")).write_text(text)
        return tmp_path

    return write


@pytest.mark.parametrize("module", [False, True], ids=["command", "python -m"])
def test_diff_prints_a_patch_that_turns_old_into_new(module):
    done = run("diff", EXAMPLES / "old.json", EXAMPLES / "new.json", module=module)
    assert done.returncode == 0, done.stderr
    patch = json.loads(done.stdout)
    assert patch and jsonpatch.apply_patch(load("old.json"), patch) == load("new.json")


@pytest.mark.parametrize("module", [False, True], ids=["command", "python -m"])
def test_apply_prints_what_jsonpatch_gives(module):
    done = run("apply", EXAMPLES / "old.json", EXAMPLES / "patch.json", module=module)
    assert done.returncode == 0, done.stderr
    expected = jsonpatch.apply_patch(load("old.json"), load("patch.json"))
    # Same text: same values, same key order.
    assert done.stdout.decode() == json.dumps(expected) + "\n"
    assert expected == load("new.json")


@pytest.mark.parametrize(
    "args, stdin",
    [
        (["apply", EXAMPLES / "old.json"], "patch.json"),
        (["apply", EXAMPLES / "old.json", "-"], "patch.json"),
        (["apply", "-", EXAMPLES / "patch.json"], "old.json"),
    ],
)
def test_apply_reads_standard_input(args, stdin):
    done = run(*args, stdin=(EXAMPLES / stdin).read_text())
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == load("new.json")


def test_diff_reads_standard_input_and_reports_differences():
    same = run("diff", "--exit-code", EXAMPLES / "old.json", "-", stdin=(EXAMPLES / "old.json").read_text())
    assert (same.returncode, json.loads(same.stdout)) == (0, [])
    changed = run("diff", "--exit-code", "-", EXAMPLES / "new.json", stdin=(EXAMPLES / "old.json").read_text())
    assert changed.returncode == 1 and json.loads(changed.stdout)


def test_output_options(files):
    folder = files(a_json='{"b": 1, "a": "\u00e9"}', p_json='[{"op": "add", "path": "/c", "value": [1]}]')
    plain = run("apply", folder / "a.json", folder / "p.json").stdout.decode()
    assert plain == '{"b": 1, "a": "\\u00e9", "c": [1]}\n'
    pretty = run("apply", "--indent", "2", "-u", folder / "a.json", folder / "p.json")
    assert pretty.stdout.decode() == json.dumps(
        {"b": 1, "a": "\u00e9", "c": [1]}, indent=2, ensure_ascii=False
    ) + "\n"


BAD_DOC = '{\n  "a": [1, 2\n}\n'


@pytest.mark.parametrize(
    "case, args, stdin, status, message",
    [
        (
            "invalid JSON in a file",
            ["diff", "bad.json", "doc.json"],
            "",
            2,
            "brevander: bad.json: invalid JSON at line 3, column 1: Expecting ',' delimiter",
        ),
        (
            "invalid JSON on standard input",
            ["apply", "doc.json"],
            '[{"op": "add",',
            2,
            "brevander: <stdin>: invalid JSON at line 1, column 15: Expecting property name enclosed in double quotes",
        ),
        (
            "missing file",
            ["apply", "nothing.json", "patch.json"],
            "",
            2,
            "brevander: nothing.json: cannot read: No such file or directory",
        ),
        (
            "unknown operation",
            ["apply", "doc.json", "-"],
            '[{"op": "test", "path": "/a", "value": 1}, {"op": "frob", "path": "/a"}]',
            2,
            "brevander: <stdin>: invalid patch: operation 1 (frob at '/a'): Unknown operation 'frob'",
        ),
        (
            "path that is not a pointer",
            ["apply", "doc.json"],
            '[{"op": "remove", "path": "a"}]',
            2,
            "brevander: <stdin>: invalid patch: operation 0 (remove at 'a'): Location must start with /",
        ),
        (
            "patch that is not a list",
            ["apply", "doc.json"],
            '{"op": "remove", "path": "/a"}',
            2,
            "brevander: <stdin>: invalid patch: expected a list of operations",
        ),
        (
            "missing value",
            ["apply", "doc.json"],
            '[{"op": "add", "path": "/b"}]',
            2,
            "brevander: <stdin>: operation 0 (add at '/b'): invalid patch: "
            "The operation does not contain a 'value' member",
        ),
        (
            "conflict",
            ["apply", "doc.json"],
            '[{"op": "add", "path": "/b", "value": 1}, {"op": "remove", "path": "/nope"}]',
            1,
            "brevander: <stdin>: operation 1 (remove at '/nope'): conflicts with doc.json: "
            "can't remove a non-existent object 'nope'",
        ),
        (
            "failed test",
            ["apply", "doc.json", "patch.json"],
            "",
            1,
            "brevander: patch.json: operation 1 (test at '/a/0'): test failed: "
            "1 (<class 'int'>) is not equal to tested value 2 (<class 'int'>)",
        ),
        (
            "in-place edit of standard input",
            ["apply", "-i", "-", "patch.json"],
            "{}",
            2,
            "brevander: --in-place needs DOC to be a file",
        ),
        (
            "backup without in-place edit",
            ["apply", "-b", "doc.json", "patch.json"],
            "",
            2,
            "brevander: --backup goes with --in-place",
        ),
        (
            "diff of two standard inputs",
            ["diff", "-", "-"],
            "",
            2,
            "brevander: only one of OLD and NEW can be standard input",
        ),
        (
            "two standard inputs",
            ["apply", "-", "-"],
            "",
            2,
            "brevander: only one of DOC and PATCH can be standard input",
        ),
    ],
)
def test_bad_input_gets_one_line(files, case, args, stdin, status, message):
    folder = files(
        bad_json=BAD_DOC,
        doc_json='{"a": [1, 2]}',
        patch_json='[{"op": "add", "path": "/b", "value": 1}, {"op": "test", "path": "/a/0", "value": 2}]',
    )
    done = run(*args, stdin=stdin, cwd=folder)
    assert done.returncode == status, case
    assert done.stderr.decode() == message + "\n"
    assert done.stdout == b""


def test_usage_errors_exit_with_status_2():
    done = run("apply")
    assert done.returncode == 2 and b"Traceback" not in done.stderr
    assert b"the following arguments are required: DOC" in done.stderr


def test_in_place_edit_with_backup(files):
    folder = files(doc_json='{"b": 1, "a": 2}', patch_json='[{"op": "remove", "path": "/b"}]')
    doc = folder / "doc.json"
    doc.chmod(0o640)
    done = run("apply", "-i", "-b", "--indent", "1", "doc.json", "patch.json", cwd=folder)
    assert (done.returncode, done.stdout) == (0, b"")
    assert doc.read_text() == '{\n "a": 2\n}\n'
    assert (folder / "doc.json.orig").read_text() == '{"b": 1, "a": 2}'
    assert doc.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in folder.iterdir()) == ["doc.json", "doc.json.orig", "patch.json"]


@pytest.mark.parametrize(
    "patch",
    [
        '[{"op": "remove", "path": "/a"}, {"op": "remove", "path": "/nope"}]',
        '[{"op": "remove", "path": "/a"}, {"op": "test", "path": "/b", "value": 2}]',
        '[{"op": "remove", "path": "/a"}, {"op": "frob", "path": "/b"}]',
        '[{"op": "remove", "path": "/a"}',
    ],
    ids=["conflict", "failed test", "invalid patch", "invalid JSON"],
)
def test_failed_in_place_edit_leaves_the_file_alone(files, patch):
    original = '{"a": 1, "b": 1}'
    folder = files(doc_json=original, patch_json=patch)
    done = run("apply", "--in-place", "--backup", "doc.json", "patch.json", cwd=folder)
    assert done.returncode in (1, 2) and done.stderr.count(b"\n") == 1
    assert (folder / "doc.json").read_text() == original
    # No backup and no temporary file left behind.
    assert sorted(p.name for p in folder.iterdir()) == ["doc.json", "patch.json"]
