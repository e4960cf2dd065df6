"""The flags that jsondiff and jsonpatch users type, the help, and the edges
of the command line: writes that fail, deep documents, faults."""

import json
import subprocess

import jsonpatch
import pytest
from hypothesis import given
from hypothesis import strategies as st

import brevander
from brevander import cli
from support.cli import COMMAND, run

OLD = {"a": [1, 2], "b": "x"}
NEW = {"a": [2], "b": "y", "c": "\u00e9"}


@pytest.fixture
def docs(files):
    return files(
        old_json=json.dumps(OLD), new_json=json.dumps(NEW), patch_json=json.dumps(jsonpatch.make_patch(OLD, NEW).patch)
    )


@pytest.mark.parametrize("where", [[], ["diff"], ["apply"], ["invert"]], ids=["top", "diff", "apply", "invert"])
@pytest.mark.parametrize("flag", ["-v", "--version"])
def test_version(where, flag):
    done = run(*where, flag)
    assert done.returncode == 0
    assert done.stdout.decode() == f"brevander {brevander.__version__} (jsonpatch {jsonpatch.__version__})\n"


def test_test_ops_is_invertible(docs):
    outputs = [run("diff", flag, "old.json", "new.json", cwd=docs) for flag in ("-t", "--test-ops", "--invertible")]
    assert {(done.returncode, done.stdout) for done in outputs} == {(1, outputs[0].stdout)}
    patch = json.loads(outputs[0].stdout)
    assert [op["op"] for op in patch].count("test") == 2  # before the remove of /a/0 and the replace of /b
    assert json.loads(run("invert", "-", stdin=outputs[0].stdout.decode()).stdout) == brevander.invert(patch).patch


@pytest.mark.parametrize("command", [["diff", "old.json", "new.json"], ["apply", "old.json", "patch.json"]])
@pytest.mark.parametrize("indent", ["0", "3"])
def test_indent(docs, command, indent):
    done = run(*command, "--indent", indent, cwd=docs)
    value = json.loads(done.stdout)
    assert done.stdout.decode() == json.dumps(value, indent=int(indent)) + "\n"


@pytest.mark.parametrize("indent", ["-3", "x", "1.5", ""])
def test_indent_must_be_a_number_of_spaces(docs, indent):
    done = run("diff", "--indent", indent, "old.json", "new.json", cwd=docs)
    assert (done.returncode, done.stdout) == (2, b"")
    assert f"argument --indent: expected a number of spaces, 0 or more, not {indent!r}" in done.stderr.decode()


@pytest.mark.parametrize("command", [[], ["diff"], ["apply"], ["invert"]], ids=["top", "diff", "apply", "invert"])
def test_every_help_gives_the_exit_statuses(command):
    done = run(*command, "--help")
    text = " ".join(done.stdout.decode().split())
    assert done.returncode == 0
    assert (
        "Exit status: 0 " in text and "2 bad input, or output that cannot be written; 3 a fault of brevander." in text
    )


@pytest.mark.parametrize("columns", ["0", "-5", "wide", None])
def test_the_width_of_the_help_is_that_of_shutil(monkeypatch, columns):
    """A COLUMNS that is no positive number is passed over, as
    shutil.get_terminal_size() passes it over."""
    import shutil

    if columns is None:
        monkeypatch.delenv("COLUMNS", raising=False)
    else:
        monkeypatch.setenv("COLUMNS", columns)
    assert cli.terminal_width() == shutil.get_terminal_size().columns


def test_help_of_compact_says_it_is_not_an_output_format():
    text = " ".join(run("diff", "--help").stdout.decode().split())
    assert "--compact align list items for a shorter patch" in text
    assert "this changes the patch, not how it is printed" in text


@pytest.mark.parametrize("args", [["--help"], ["diff", "--help"], ["--version"], ["apply", "-v"]])
def test_help_and_version_that_cannot_be_written(args):
    with open("/dev/full", "wb") as full:
        done = subprocess.run([COMMAND, *args], stdout=full, stderr=subprocess.PIPE, timeout=60, check=False)
    assert done.returncode == 2
    assert done.stderr.decode() == "brevander: <stdout>: cannot write: No space left on device\n"


@pytest.mark.parametrize("args", [["diff", "old.json", "new.json"], ["--help"], ["-v"]])
def test_closed_standard_output(docs, args):
    done = subprocess.run(
        [COMMAND, *args],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        cwd=docs,
        timeout=60,
        check=False,
        pass_fds=(),
        close_fds=True,
        preexec_fn=lambda: __import__("os").close(1),
    )
    assert done.returncode == 2
    assert done.stderr.decode() == "brevander: <stdout>: cannot write: standard output is closed\n"


class Fault(BaseException):
    """An exception of the kind the native core raises for its own faults."""


@pytest.mark.parametrize(
    "target, args",
    [
        ("make_patch", ["diff", "old.json", "new.json"]),
        ("JsonPatch.apply", ["apply", "old.json", "patch.json"]),
    ],
)
def test_internal_fault_is_one_line_and_status_3(docs, monkeypatch, capsys, target, args):
    def broken(*_, **__):
        raise Fault("the core lost its way")

    owner, _, name = target.rpartition(".")
    monkeypatch.setattr(getattr(brevander, owner) if owner else brevander, name, broken)
    monkeypatch.chdir(docs)
    assert cli.main(args) == 3
    captured = capsys.readouterr()
    assert captured.err == "brevander: internal error (a fault of brevander): Fault: the core lost its way\n"
    assert captured.out == ""


def nest(levels, leaf):
    """A value `levels` deep: dicts and lists in turn around `leaf`."""
    for level in range(levels):
        leaf = [leaf] if level % 2 else {"k": leaf}
    return leaf


def depth(value):
    if isinstance(value, dict):
        return 1 + max(map(depth, value.values()), default=0)
    if isinstance(value, list):
        return 1 + max(map(depth, value), default=0)
    return 0


DEEP = cli.MAX_DEPTH


@pytest.mark.parametrize(
    "args",
    [
        ["diff", "old.json", "new.json"],
        ["diff", "--indent", "2", "old.json", "new.json"],
        ["diff", "--compact", "old.json", "new.json"],
        ["diff", "-t", "--indent", "1", "old.json", "new.json"],
        ["apply", "--indent", "2", "old.json", "patch.json"],
    ],
)
def test_the_deepest_documents_read_are_written(files, args):
    old, new = nest(DEEP, 1), nest(DEEP, 2)
    folder = files(
        old_json=json.dumps(old), new_json=json.dumps(new), patch_json=json.dumps(brevander.make_patch(old, new).patch)
    )
    done = run(*args, cwd=folder)
    assert done.stderr == b""
    if args[0] == "diff":
        assert brevander.apply_patch(old, json.loads(done.stdout)) == new
    else:
        assert json.loads(done.stdout) == new


@pytest.mark.parametrize(
    "args, too_deep",
    [
        (["diff", "old.json", "new.json"], "old.json"),
        (["apply", "old.json", "new.json"], "old.json"),
        (["invert", "deep.patch.json"], "deep.patch.json"),
    ],
)
def test_deeper_documents_get_one_line(files, args, too_deep):
    folder = files(
        old_json=json.dumps(nest(DEEP + 1, 1)),
        new_json=json.dumps(nest(DEEP, 1)),
        deep_patch_json=json.dumps([{"op": "add", "path": "/a", "value": nest(DEEP + 1, 1)}]),
    )
    done = run(*args, cwd=folder)
    assert (done.returncode, done.stdout) == (2, b"")
    limit = cli.PATCH_DEPTH if args[0] == "invert" else DEEP
    assert done.stderr.decode() == (
        f"brevander: {too_deep}: the JSON is nested more than {limit} levels deep, the limit of brevander\n"
    )


def test_result_nested_deeper_than_the_limit_gets_one_line(files):
    """A deep value added deep down nests deeper than either input."""
    half = DEEP // 2 + 1
    path = "/k/0" * (half // 2) + "/x"
    folder = files(
        doc_json=json.dumps(nest(half, 1)), patch_json=json.dumps([{"op": "add", "path": path, "value": nest(half, 1)}])
    )
    done = run("apply", "doc.json", "patch.json", cwd=folder)
    assert (done.returncode, done.stdout) == (2, b""), done.stderr
    assert done.stderr.decode() == (
        f"brevander: <stdout>: cannot write the result: the JSON is nested more than {DEEP} levels deep, "
        "the limit of brevander\n"
    )


json_values = st.recursive(
    st.none() | st.integers() | st.text(alphabet='[]{}"\\,:a'),
    lambda inner: (
        st.lists(inner, max_size=3) | st.dictionaries(st.text(alphabet="[]{}a", max_size=2), inner, max_size=3)
    ),
    max_leaves=30,
)


@given(value=json_values, slack=st.integers(-2, 2), indent=st.sampled_from([None, 1]))
def test_nesting_of_the_text_is_the_depth_of_the_value(value, slack, indent):
    limit = max(depth(value) + slack, 0)
    text = json.dumps(value, indent=indent).encode()
    assert cli.nested_deeper(json.loads(text), text, limit) == (depth(value) > limit)
