"""The diff options of the command (--compact, --ignore, --invertible) and
`brevander invert`, run as subprocesses."""

import json

import jsonpatch
import pytest

from support.cli import run
from support.equality import strict
from support.installed import nan_matches, nan_never_matches

OLD = {"name": "a", "meta": {"ts": 1, "rev": "x"}, "tags": ["p", "q"], "n": 1}
NEW = {"name": "b", "meta": {"ts": 2, "rev": "y"}, "tags": ["o", "p", "q"], "n": 1}


@pytest.fixture
def docs(files):
    return files(old_json=json.dumps(OLD), new_json=json.dumps(NEW))


def patch_of(done, status=0):
    """The patch or document that a run printed; `diff` exits 1 when the documents differ."""
    assert done.returncode == status, done.stderr
    assert done.stderr == b""
    return json.loads(done.stdout)


def test_diff_ignores_each_pointer(docs):
    patch = patch_of(
        run("diff", "--ignore", "/meta/ts", "--ignore", "/meta/rev", "old.json", "new.json", cwd=docs), status=1
    )
    assert not [op for op in patch if op["path"].startswith("/meta")]
    result = jsonpatch.apply_patch(OLD, patch)
    assert result == dict(NEW, meta=OLD["meta"])


def test_invertible_diff_and_invert_round_trip(docs):
    """diff --invertible, apply, invert, apply: the original comes back."""
    patch = patch_of(run("diff", "--invertible", "old.json", "new.json", cwd=docs), status=1)
    assert any(op["op"] == "test" for op in patch)
    (docs / "patch.json").write_text(json.dumps(patch))
    changed = patch_of(run("apply", "old.json", "patch.json", cwd=docs))
    assert strict(changed, ordered=False) == strict(NEW, ordered=False)
    (docs / "changed.json").write_text(json.dumps(changed))
    inverse = patch_of(run("invert", "patch.json", cwd=docs))
    (docs / "inverse.json").write_text(json.dumps(inverse))
    back = patch_of(run("apply", "changed.json", "inverse.json", cwd=docs))
    assert strict(back, ordered=False) == strict(OLD, ordered=False)
    # From standard input, with the output options of the other commands.
    pretty = run("invert", "--indent", "2", "-u", stdin=json.dumps(patch), module=True)
    assert pretty.stdout.decode() == json.dumps(inverse, indent=2, ensure_ascii=False) + "\n"


def test_compact_diff(docs):
    patch = patch_of(
        run("diff", "--compact", "--invertible", "--ignore", "/meta/ts", "old.json", "new.json", cwd=docs), status=1
    )
    assert jsonpatch.apply_patch(OLD, patch) == dict(NEW, meta={"ts": 1, "rev": "y"})


def test_invert_keeps_non_ascii_text_escaped_by_default(files):
    folder = files(p_json='[{"op": "add", "path": "/\u00e9", "value": "\u00fc"}]')
    done = run("invert", "p.json", cwd=folder)
    assert done.stdout.decode() == (
        '[{"op": "test", "path": "/\\u00e9", "value": "\\u00fc"}, {"op": "remove", "path": "/\\u00e9"}]\n'
    )


@pytest.mark.parametrize(
    "args, stdin, message",
    [
        (
            ["diff", "--ignore", "meta", "old.json", "new.json"],
            "",
            "brevander: --ignore 'meta': invalid JSON Pointer: Location must start with /",
        ),
        (
            ["diff", "--ignore", "/a~2", "old.json", "new.json"],
            "",
            "brevander: --ignore '/a~2': invalid JSON Pointer: Found invalid escape ~2",
        ),
        (
            ["invert"],
            '[{"op": "remove", "path": "/a"}]',
            'brevander: <stdin>: cannot invert: cannot invert operation 0 (remove at "/a"): '
            "no test of the value it removes comes directly before it",
        ),
        (
            ["invert", "-"],
            '[{"op": "copy", "from": "/a", "path": "/b"}]',
            'brevander: <stdin>: cannot invert: cannot invert operation 0 (copy at "/b"): '
            "a copy is not invertible; an invertible patch writes an add",
        ),
        (
            ["invert"],
            '{"op": "remove", "path": "/a"}',
            "brevander: <stdin>: invalid patch: expected a list of operations",
        ),
        (["invert", "nothing.json"], "", "brevander: nothing.json: cannot read: No such file or directory"),
    ],
)
def test_bad_input_gets_one_line(docs, args, stdin, message):
    done = run(*args, stdin=stdin, cwd=docs)
    assert (done.returncode, done.stdout) == (2, b"")
    assert done.stderr.decode() == message + "\n"


@nan_never_matches
def test_invertible_diff_of_a_nan_it_would_remove(files):
    folder = files(old_json='{"a": NaN}', new_json='{"a": 1}')
    done = run("diff", "--invertible", "old.json", "new.json", cwd=folder)
    assert (done.returncode, done.stdout) == (2, b"")
    assert done.stderr.count(b"\n") == 1 and b"the value at '/a' holds NaN" in done.stderr


@nan_matches
def test_invertible_diff_tests_a_nan_it_removes(files):
    folder = files(old_json='{"a": NaN}', new_json='{"a": 1}')
    done = run("diff", "--invertible", "old.json", "new.json", cwd=folder)
    expected = b'[{"op": "test", "path": "/a", "value": NaN}, {"op": "replace", "path": "/a", "value": 1}]\n'
    assert (done.returncode, done.stdout, done.stderr) == (1, expected, b"")
