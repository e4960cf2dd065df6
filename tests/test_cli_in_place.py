"""`brevander apply -i`: an edit of the file itself, as an editor makes it."""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

from brevander import cli
from support.cli import run

DOC = {"name": "a", "tags": ["p", "q"], "meta": {"n": 1}}
PATCH = [{"op": "add", "path": "/tags/-", "value": "r"}, {"op": "replace", "path": "/meta/n", "value": 2}]
RESULT = {"name": "a", "tags": ["p", "q", "r"], "meta": {"n": 2}}
NOBODY = 65534


@pytest.fixture
def edit(files):
    """A folder with doc.json (written with the json.dumps keywords given) and
    patch.json."""

    def make(**layout):
        return files(doc_json=json.dumps(DOC, **layout), patch_json=json.dumps(PATCH))

    return make


def leftovers(folder, *expected):
    """What the edit left in `folder` beyond the names expected (a temporary file, say)."""
    return sorted(set(os.listdir(folder)) - {"doc.json", "patch.json", *expected})


@pytest.mark.parametrize(
    "layout",
    [
        {},
        {"separators": (",", ":")},
        {"indent": 0},
        {"indent": 2},
        {"indent": 4},
        {"indent": "\t"},
    ],
    ids=["one line", "compact", "indent 0", "indent 2", "indent 4", "tab"],
)
def test_in_place_edit_keeps_the_layout(edit, layout):
    folder = edit(**layout)
    done = run("apply", "-i", "doc.json", "patch.json", cwd=folder)
    assert (done.returncode, done.stderr, done.stdout) == (0, b"", b"")
    assert (folder / "doc.json").read_text() == json.dumps(RESULT, **layout) + "\n"


def test_indent_given_overrides_the_layout(edit):
    folder = edit(indent=4)
    assert run("apply", "-i", "--indent", "1", "doc.json", "patch.json", cwd=folder).returncode == 0
    assert (folder / "doc.json").read_text() == json.dumps(RESULT, indent=1) + "\n"


# Documents with strings that look like layout: brackets, separators and
# quotes inside strings must not decide it.
json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.text(alphabet='[]{}:, "\\\t\nab'),
    lambda inner: (
        st.lists(inner, max_size=4) | st.dictionaries(st.text(alphabet="[]{}:, ab", max_size=3), inner, max_size=4)
    ),
    max_leaves=20,
)
LAYOUTS = [{}, {"separators": (",", ":")}, {"indent": 0}, {"indent": 3}, {"indent": "\t"}, {"indent": "  \t"}]


# Compact text with only one of "," and ":" outside strings, and spaced text
# whose strings hold the compact separators.
@example(value={"a": 1}, layout={"separators": (",", ":")})
@example(value=[1, 2], layout={"separators": (",", ":")})
@example(value={"a": "x, y: z"}, layout={"separators": (",", ":")})
@example(value=["a,b", "c:d"], layout={})
@given(value=json_values, layout=st.sampled_from(LAYOUTS))
def test_layout_read_back_writes_the_same_text(value, layout):
    text = json.dumps(value, **layout)
    indent, separators = cli.layout_of(text.encode())
    assert json.dumps(value, indent=indent, separators=separators) == text


@pytest.mark.parametrize("where", ["same folder", "other folder"])
def test_in_place_edit_writes_through_a_symlink(edit, where):
    folder = edit(indent=2)
    real = folder / "doc.json"
    if where == "other folder":
        (folder / "real").mkdir()
        real = real.rename(folder / "real" / "doc.json")
    (folder / "link.json").symlink_to(os.path.relpath(real, folder))
    done = run("apply", "-i", "-b", "link.json", "patch.json", cwd=folder)
    assert done.returncode == 0, done.stderr
    assert (folder / "link.json").is_symlink()
    assert json.loads(real.read_text()) == RESULT
    # The backup lies beside the name given, holding the original.
    assert json.loads((folder / "link.json.orig").read_text()) == DOC
    assert leftovers(real.parent, "link.json", "link.json.orig", "real") == []


def test_in_place_edit_gives_a_hard_link_a_new_file(edit):
    """As with sed -i: the name edited gets a new file; the other names of
    the old file keep its text."""
    folder = edit()
    os.link(folder / "doc.json", folder / "other.json")
    assert run("apply", "-i", "doc.json", "patch.json", cwd=folder).returncode == 0
    assert json.loads((folder / "doc.json").read_text()) == RESULT
    assert json.loads((folder / "other.json").read_text()) == DOC


@pytest.mark.skipif(os.geteuid() != 0, reason="only root can hand a file to another owner")
@pytest.mark.parametrize("mode", [0o600, 0o640, 0o4755])
def test_in_place_edit_keeps_the_owner_group_and_mode(edit, mode):
    folder = edit()
    doc = folder / "doc.json"
    os.chown(doc, NOBODY, NOBODY)
    doc.chmod(mode)
    assert run("apply", "-i", "doc.json", "patch.json", cwd=folder).returncode == 0
    status = doc.stat()
    assert (status.st_uid, status.st_gid, status.st_mode & 0o7777) == (NOBODY, NOBODY, mode)
    assert json.loads(doc.read_text()) == RESULT


def run_as_a_user(*args, cwd):
    """The command as a user other than root: run by root, the interpreter
    starts as root, imports what it needs (it may live in root's home), and
    then acts as nobody."""
    if os.geteuid() != 0:
        return run(*args, cwd=cwd)
    drop = (
        "import os, sys, tempfile, shutil, locale, gettext; from brevander import cli; "
        "os.setegid(%d); os.seteuid(%d); sys.exit(cli.main(sys.argv[1:]))"
    )
    return subprocess.run(
        [sys.executable, "-c", drop % (NOBODY, NOBODY), *args], capture_output=True, cwd=cwd, timeout=60, check=False
    )


@pytest.fixture
def open_folder():
    """A folder of its own in the system's temporary folder, which nobody
    (the user) may enter and write when root runs the tests."""
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        if os.geteuid() == 0:
            os.chown(folder, NOBODY, NOBODY)
        yield folder


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="under the sanitizers, the other user cannot write the sanitizer's logs",
)
def test_read_only_file_is_refused(open_folder):
    folder = open_folder
    (folder / "doc.json").write_text(json.dumps(DOC))
    (folder / "patch.json").write_text(json.dumps(PATCH))
    (folder / "doc.json").chmod(0o444)
    done = run_as_a_user("apply", "-i", "-b", "doc.json", "patch.json", cwd=folder)
    assert done.returncode == 2
    assert done.stderr.decode() == "brevander: doc.json: cannot write: the file is read-only\n"
    assert json.loads((folder / "doc.json").read_text()) == DOC
    assert leftovers(folder) == []


def test_backup_replaces_an_older_one(edit):
    folder = edit()
    (folder / "doc.json.orig").write_text("older")
    assert run("apply", "-i", "-b", "doc.json", "patch.json", cwd=folder).returncode == 0
    assert json.loads((folder / "doc.json.orig").read_text()) == DOC
    assert json.loads((folder / "doc.json").read_text()) == RESULT
    assert leftovers(folder, "doc.json.orig") == []


def test_backup_that_cannot_be_written_is_named_and_changes_nothing(edit):
    folder = edit()
    # A folder in the way of the backup, with something in it.
    (folder / "doc.json.orig").mkdir()
    (folder / "doc.json.orig" / "x").write_text("")
    done = run("apply", "-i", "-b", "doc.json", "patch.json", cwd=folder)
    assert done.returncode == 2
    assert done.stderr.decode().startswith("brevander: doc.json.orig: cannot write the backup: ")
    assert done.stderr.count(b"\n") == 1
    assert json.loads((folder / "doc.json").read_text()) == DOC
    assert leftovers(folder, "doc.json.orig") == []
