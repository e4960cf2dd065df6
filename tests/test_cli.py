"""The installed `brevander` command, run as a subprocess."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonpatch
import pytest

from brevander import cli
from support.cli import COMMAND, EXAMPLES, load, run
from support.installed import by_family


@pytest.mark.parametrize("module", [False, True], ids=["command", "python -m"])
def test_diff_prints_a_patch_that_turns_old_into_new(module):
    done = run("diff", EXAMPLES / "old.json", EXAMPLES / "new.json", module=module)
    assert done.returncode == 1, done.stderr  # the documents differ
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


# jsonpatch's own command, installed beside this Python with the release.
JSONPATCH_COMMAND = shutil.which("jsonpatch", path=os.path.dirname(sys.executable))


# Patches whose objects name a member twice: jsonpatch's command keeps the
# last value before 1.40 (json.load) and from 1.40 on reads the patch as
# JsonPatch.from_string does, a member named twice holding the list of its
# values (so that a twice-named path or op is an invalid patch).
@pytest.mark.parametrize(
    "patch",
    [
        '[{"op": "add", "path": "/b", "value": 2, "value": 3}]',
        '[{"op": "add", "path": "/b", "value": {"x": 1, "x": [2]}}]',
        '[{"op": "add", "path": "/b", "path": "/c", "value": 3}]',
        '[{"op": "replace", "path": "/a", "value": "x", "op": "add"}]',
        '[{"op": "test", "path": "/a", "value": 1, "value": 1}]',
    ],
    ids=["value", "inside a value", "path", "op", "tested value"],
)
def test_apply_reads_a_member_named_twice_as_jsonpatch_does(files, patch):
    if JSONPATCH_COMMAND is None:
        pytest.fail("jsonpatch's command is not installed next to this Python")
    folder = files(d_json='{"a": 1}', p_json=patch)
    args = [str(folder / "d.json"), str(folder / "p.json")]
    reference = subprocess.run([JSONPATCH_COMMAND, *args], capture_output=True, timeout=60, check=False)
    done = run("apply", *args)
    assert (done.returncode == 0, done.stdout) == (reference.returncode == 0, reference.stdout), done.stderr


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
    assert pretty.stdout.decode() == json.dumps({"b": 1, "a": "\u00e9", "c": [1]}, indent=2, ensure_ascii=False) + "\n"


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
            "brevander: <stdin>: operation 1 (frob at '/a'): invalid patch: Unknown operation 'frob'",
        ),
        (
            "path that is not a pointer",
            ["apply", "doc.json"],
            '[{"op": "remove", "path": "a"}]',
            2,
            "brevander: <stdin>: operation 0 (remove at 'a'): invalid patch: Location must start with /",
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
            "operation that is not an object",
            ["apply", "doc.json"],
            '[{"op": "remove", "path": "/a"}, 5]',
            2,
            "brevander: <stdin>: operation 1: invalid patch: an operation must be an object, not a number",
        ),
        (
            "operation that is a string",
            ["apply", "doc.json"],
            '["remove"]',
            2,
            "brevander: <stdin>: operation 0: invalid patch: an operation must be an object, not a string",
        ),
        (
            "copy from a missing member",
            ["apply", "doc.json"],
            '[{"op": "test", "path": "/a/0", "value": 1}, {"op": "copy", "from": "/zz", "path": "/b"}]',
            1,
            "brevander: <stdin>: operation 1 (copy at '/b'): conflicts with doc.json: there is no value at '/zz' to copy",
        ),
        (
            "move from a missing item",
            ["apply", "doc.json"],
            '[{"op": "move", "from": "/a/7", "path": "/b"}]',
            1,
            "brevander: <stdin>: operation 0 (move at '/b'): conflicts with doc.json: there is no value at '/a/7' to move",
        ),
        (
            "path through a missing member",
            ["apply", "doc.json"],
            '[{"op": "add", "path": "/zz/y", "value": 1}]',
            1,
            "brevander: <stdin>: operation 0 (add at '/zz/y'): conflicts with doc.json: member 'zz' not found",
        ),
        (
            "path through a number",
            ["apply", "doc.json"],
            '[{"op": "add", "path": "/a/0/y", "value": 1}]',
            1,
            "brevander: <stdin>: operation 0 (add at '/a/0/y'): conflicts with doc.json: "
            "the path goes through a number, which has no members",
        ),
        (
            "test of a missing member",
            ["apply", "doc.json"],
            '[{"op": "test", "path": "/zz", "value": 1}]',
            1,
            "brevander: <stdin>: operation 0 (test at '/zz'): test failed: member 'zz' not found",
        ),
        (
            "patch output that UTF-8 cannot hold",
            ["diff", "-u", "doc.json", "-"],
            '{"\\ud800": 1}',
            2,
            "brevander: <stdout>: cannot write: '\\ud800' cannot be written as UTF-8 (surrogates not allowed); "
            "leave out -u to write it as an escape",
        ),
        (
            "in-place result that UTF-8 cannot hold",
            ["apply", "-u", "-i", "doc.json"],
            '[{"op": "add", "path": "/b", "value": "\\udfff"}]',
            2,
            "brevander: doc.json: cannot write: '\\udfff' cannot be written as UTF-8 (surrogates not allowed); "
            "leave out -u to write it as an escape",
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


@pytest.mark.parametrize("exit_code", [[], ["--exit-code"]], ids=["plain", "--exit-code"])
@pytest.mark.parametrize(
    "new, status, output",
    [
        ('{"a": [1, 2]}', 0, "[]\n"),
        # jsonpatch 1.33 moves the first item, 1.35 and later the second.
        (
            '{"a": [2, 1]}',
            1,
            by_family(
                '[{"op": "move", "from": "/a/0", "path": "/a/1"}]\n',
                '[{"op": "move", "from": "/a/1", "path": "/a/0"}]\n',
            ),
        ),
        ('{"a": [1, 2]', 2, ""),
    ],
    ids=["same", "different", "invalid"],
)
def test_diff_exit_status_tells_whether_the_documents_differ(files, exit_code, new, status, output):
    folder = files(old_json='{"a": [1, 2]}', new_json=new)
    done = run("diff", *exit_code, "old.json", "new.json", cwd=folder)
    assert (done.returncode, done.stdout.decode()) == (status, output), done.stderr
    assert done.stderr.count(b"\n") == (status == 2)


@pytest.mark.parametrize("args", [["diff", "old.json", "new.json"], ["apply", "old.json", "patch.json"]])
def test_full_output_device_is_a_failed_write(files, args):
    folder = files(old_json='{"a": 1}', new_json='{"a": 2}', patch_json='[{"op": "remove", "path": "/a"}]')
    with open("/dev/full", "wb") as full:
        done = subprocess.run(
            [COMMAND, *args], stdout=full, stderr=subprocess.PIPE, cwd=folder, timeout=60, check=False
        )
    assert done.returncode == 2
    assert done.stderr.decode() == "brevander: <stdout>: cannot write: No space left on device\n"


def test_in_place_edit_names_a_folder_it_cannot_write(files, monkeypatch, capsys):
    """The file is writable, its folder is not: the temporary file cannot be made there."""
    folder = files(doc_json='{"a": 1}', patch_json='[{"op": "remove", "path": "/a"}]')

    def refused(**_):
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(tempfile, "mkstemp", refused)
    monkeypatch.chdir(folder)
    assert cli.main(["apply", "-i", "doc.json", "patch.json"]) == 2
    assert capsys.readouterr().err == (
        f"brevander: doc.json: cannot write: cannot create a temporary file in {folder}: Permission denied\n"
    )
    assert (folder / "doc.json").read_text() == '{"a": 1}'


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into folders without write permission")
def test_in_place_edit_in_a_read_only_folder(files):
    folder = files(doc_json='{"a": 1}', patch_json='[{"op": "remove", "path": "/a"}]')
    folder.chmod(0o555)
    try:
        done = run("apply", "-i", "doc.json", "patch.json", cwd=folder)
    finally:
        folder.chmod(0o755)
    assert done.returncode == 2
    assert done.stderr.decode() == (
        f"brevander: doc.json: cannot write: cannot create a temporary file in {folder}: Permission denied\n"
    )
