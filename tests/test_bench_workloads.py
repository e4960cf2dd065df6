"""The benchmark inputs measure what they claim to.

A diff benchmark whose two documents share objects measures the interpreter's
identity short-cut instead of a comparison; a generated patch that jsonpatch
rejects measures an error path. These tests keep the generators honest; they
time nothing.
"""

import copy
import json
import sys

import jsonpatch
import pytest
from benchmarks import generated
from benchmarks.workloads import Library, _parts, edit, moved, nodes, random_patch


def objects(doc):
    """ids of every container and every str of a document (small ints, strings of
    one character, bools and None are interpreter singletons in any document)."""
    out, stack = set(), [doc]
    while stack:
        x = stack.pop()
        if type(x) in (dict, list) or type(x) is str and len(x) > 1:
            out.add(id(x))
        if type(x) is dict:
            stack.extend(x)
            stack.extend(x.values())
        elif type(x) is list:
            stack.extend(x)
    return out


@pytest.fixture(scope="module")
def lib():
    return Library(None)  # the look-alikes, so the tests do not depend on bench-data


@pytest.mark.parametrize("name", ["tweet", "twitter", "aws-endpoints", "records-10KB"])
@pytest.mark.parametrize("kind", ["equal", "scalars", "list-edits", "moves", "renamed", "moved-changed", "rewrite"])
def test_edit_is_a_separate_document_that_differs_as_asked(lib, name, kind):
    src = lib.doc(name)
    before = json.dumps(src)
    dst = edit(src, kind, name)
    assert not objects(src) & objects(dst)
    assert (dst == src) == (kind == "equal")
    assert json.dumps(src) == before


def test_twin_is_equal_and_shares_nothing(lib):
    assert lib.doc("twitter") == lib.twin("twitter")
    assert not objects(lib.doc("twitter")) & objects(lib.twin("twitter"))


@pytest.mark.parametrize("name,count", [("tweet", 100), ("citm_catalog", 300), ("records-10KB", 1000)])
def test_random_patch_applies_and_leaves_the_document_alone(lib, name, count):
    doc = lib.doc(name)
    before = json.dumps(doc)
    patch = random_patch(doc, count, name)
    assert len(patch) == count
    assert {op["op"] for op in patch} == {"add", "remove", "replace", "move", "copy", "test"}
    result = jsonpatch.apply_patch(doc, patch)
    assert result != doc
    assert json.dumps(doc) == before


@pytest.mark.parametrize("name", ["tweet", "caniuse-feature", "twitter", "citm_catalog", "aws-endpoints"])
def test_look_alikes_are_json_documents(lib, name):
    doc = lib.doc(name)
    assert json.loads(json.dumps(doc)) == doc
    assert nodes(doc) > 20


@pytest.mark.parametrize("name", ["twitter", "canada", "citm_catalog", "aws-endpoints"])
def test_moved_and_changed_takes_the_biggest_value_to_a_new_key(lib, name):
    src = lib.doc(name)
    dst = edit(src, "moved-changed", name)
    owner, key = max(
        ((d, k) for d in _parts(src)[0] for k, v in d.items() if type(v) in (dict, list)),
        key=lambda pair: nodes(pair[0][pair[1]]),
    )
    twin = _twin_owner(src, dst, owner)
    assert key not in twin and key + "_renamed" in twin
    moved_value = twin[key + "_renamed"]
    assert moved_value != owner[key]
    assert abs(nodes(moved_value) - nodes(owner[key])) <= 1


def _twin_owner(src, dst, owner):
    """The dict of `dst` at the place of `owner` in `src` (found by walking both
    alike; the edit changes keys only below and at the moved value)."""
    stack = [(src, dst)]
    while stack:
        a, b = stack.pop()
        if a is owner:
            return b
        if type(a) is dict and type(b) is dict:
            stack.extend((a[k], b[k]) for k in a if k in b)
        elif type(a) is list and type(b) is list:
            stack.extend(zip(a, b))
    raise AssertionError("the owner of the moved value is gone")


def test_reordered_lists_hold_the_same_items():
    from benchmarks.workloads import reordered

    for kind in ["reversed", "shuffled"]:
        x = reordered(1000, kind)()
        assert x["src"] == x["twin"] and x["src"] != x["dst"]
        assert sorted(x["dst"]) == x["src"] and len(set(x["src"])) == 1000
        assert not objects(x["src"]) & objects(x["dst"])


@pytest.mark.parametrize("growth, status", [(4.0, "met"), (16.0, "NOT MET")])
def test_reorder_goal_compares_the_largest_list_with_the_smallest(growth, status):
    from benchmarks.__main__ import FULL
    from benchmarks.report import goals

    results = [
        fake_result(
            function, f"labels-{n} reversed", "reorder reversed", n, 1e-3 * (n / 5_000) ** (1 if growth == 4.0 else 2)
        )
        for function in ["diff", "compact"]
        for n in [5_000, 10_000, 20_000]
    ]
    lines = dict(goals(results, FULL, False))
    for label in ["default", "compact"]:
        line = next(text for text in lines if text.startswith(f"reversed list, {label} diff"))
        assert lines[line] == status
        assert f"brevander {growth:.1f}x" in line


def test_moved_keeps_the_items():
    items = generated.labels(1000)
    out = moved(items, 10, "t")
    assert out != items and sorted(out) == items


UNDO_DOC = {"a": 1, "b": {"c": [1, 2, 3], "d": "x"}, "e": [[0], [1]]}


@pytest.mark.parametrize(
    "patch",
    [
        [{"op": "add", "path": "/new", "value": 5}],
        [{"op": "add", "path": "/a", "value": 5}],  # overwrites a member
        [{"op": "add", "path": "/b/c/0", "value": 9}, {"op": "add", "path": "/b/c/-", "value": 8}],
        [{"op": "remove", "path": "/b/c/1"}, {"op": "replace", "path": "/b/d", "value": [1]}],
        [{"op": "move", "from": "/b/c/0", "path": "/b/c/2"}, {"op": "move", "from": "/e/0", "path": "/e/-"}],
        [{"op": "move", "from": "/a", "path": "/b/d"}],  # overwrites a member
        [{"op": "move", "from": "/b/c/2", "path": "/e/0/0"}, {"op": "move", "from": "/a", "path": "/a"}],
        [{"op": "copy", "from": "/b", "path": "/a"}, {"op": "copy", "from": "/a", "path": "/e/-"}],
        [{"op": "test", "path": "/a", "value": 1}, {"op": "replace", "path": "", "value": [1]}],
        [
            {"op": "remove", "path": "/b"},
            {"op": "add", "path": "/b", "value": {}},
            {"op": "add", "path": "/b/x", "value": 1},
        ],
    ],
)
def test_inverse_takes_back_each_operation(patch):
    from benchmarks.suite import inverse

    undo = inverse(UNDO_DOC, patch)
    after = jsonpatch.apply_patch(UNDO_DOC, copy.deepcopy(patch))
    assert jsonpatch.apply_patch(after, undo) == UNDO_DOC
    assert len(undo) <= 2 * len(patch)  # step by step, not a diff of the documents


def test_in_place_runs_find_the_document_restored(lib):
    from benchmarks.suite import Restored, add_stage, get_operation, inverse

    from brevander import _core

    doc = lib.doc("twitter")
    patch = random_patch(doc, 200, "restore")
    after = jsonpatch.apply_patch(doc, _core.deepcopy(patch))  # jsonpatch changes the values it stores
    state = Restored(doc, patch, inverse(doc, patch))
    for _ in range(3):
        d, p = state()
        assert d == doc and p == patch and p is not patch
        state.done(_core.apply(p, d, True, get_operation, add_stage))
        assert state.doc == after


@pytest.mark.parametrize("name", ["3 members", "records-1KB scalars"])
def test_layer_workloads_are_small_and_their_patch_applies(lib, name):
    from benchmarks.workloads import LAYER_CASES

    x = LAYER_CASES[name](lib)
    assert nodes(x["src"]) <= 100 and x["src"] != x["dst"]
    assert jsonpatch.apply_patch(x["src"], copy.deepcopy(x["patch"])) == x["dst"]


def fake_result(function, name, series, size, seconds):
    """A measured group of brevander and jsonpatch, for the goal lines."""
    from benchmarks.report import Result
    from benchmarks.suite import Group
    from benchmarks.timing import Measured
    from benchmarks.workloads import Workload

    workload = Workload(function, name, dict, series=series, size=lambda: size)
    group = Group(workload, function, [], facts={"nodes": size, "ops": 1})
    base = Measured("brevander", "brevander", {0: seconds, 1: seconds})
    peer = Measured("jsonpatch.make_patch", "peer", {0: 9 * seconds, 1: 9 * seconds})
    return Result(group, [base, peer])


@pytest.mark.parametrize("sizes, measured", [([1_000, 10_000], False), ([1_000, 10_000, 100_000], True)])
@pytest.mark.parametrize("quick", [False, True])
def test_growth_goal_needs_three_sizes_and_a_full_run(sizes, measured, quick):
    from benchmarks.__main__ import FULL, QUICK
    from benchmarks.report import goals

    results = [fake_result("diff", f"list-{n}", "list", n, n * 1e-6) for n in sizes]
    lines = dict((text.split(":")[0], status) for text, status in goals(results, QUICK if quick else FULL, quick))
    growth = "list with moved items grows no worse than jsonpatch's own growth"
    if quick:
        assert growth not in lines
    else:
        assert lines[growth] == ("met" if measured else "not measured")
    assert (
        lines[
            "diff against jsonpatch.make_patch, geometric mean over 3 workloads"
            if measured
            else "diff against jsonpatch.make_patch, geometric mean over 2 workloads"
        ]
        == "info"
    )


def test_plot_into_a_missing_folder_fails_before_the_run(tmp_path, capsys):
    from benchmarks.__main__ import main

    with pytest.raises(SystemExit) as done:
        main(["--quick", "--plot", str(tmp_path / "missing" / "bench.png")])
    assert done.value.code == 2
    assert f"--plot: the folder {tmp_path / 'missing'} does not exist" in capsys.readouterr().err


def matched_result(name, seconds, speedup, walk=1.0, patch_nodes=1, nodes_=1_000, **flags):
    """A measured group of the matched diff: brevander taking `seconds`,
    jsonpatch `speedup` times as long and the positional walk `1 / walk` times."""
    from benchmarks.report import Result
    from benchmarks.suite import Group
    from benchmarks.timing import Measured
    from benchmarks.workloads import Workload

    workload = Workload("diff", name, dict, **flags)
    facts = {"nodes": nodes_, "ops": 1, "patch nodes": patch_nodes}
    group = Group(workload, "diff", [], facts=facts)
    times = lambda s: {0: s, 1: s}  # noqa: E731
    return Result(
        group,
        [
            Measured("brevander", "brevander", times(seconds)),
            Measured("jsonpatch.make_patch", "peer", times(speedup * seconds)),
            Measured("positional walk (_core.diff)", "reference", times(seconds / walk)),
        ],
    )


def test_matched_diff_goals_read_the_workloads_they_name():
    from benchmarks.__main__ import FULL
    from benchmarks.report import goals

    results = [
        # real documents: the geometric mean of 40x, 300x and 15x is 56.5x;
        # jsonpatch takes under 1 ms on the two faster ones, so the 20x bound
        # skips the one at 15x
        matched_result("real slow", 1e-3, 40, real=True),
        matched_result("real fast", 1e-6, 300, real=True),
        matched_result("real tiny", 1e-5, 15, real=True),
        # a patch of 2 operations whose value holds most of the document is
        # not near-equal, however few its operations
        matched_result("moved value", 1e-3, 30, walk=20, patch_nodes=900),
        matched_result("near", 1e-3, 30, walk=1.8),
        matched_result("shuffled", 1e-2, 19, matching_worst=True),
    ]
    lines = {text.split(":")[0]: (text, status) for text, status in goals(results, FULL, False)}
    geomean = lines["diff >= 50x jsonpatch.make_patch on the real documents, geometric mean over 3 workloads"]
    assert geomean[1] == "met" and "56.5x" in geomean[0]
    each = lines["diff >= 20x jsonpatch.make_patch on the real documents where it takes 1 ms or more"]
    assert each[1] == "met" and "1 of 1 within" in each[0]
    near = "x the positional walk on near-equal documents (patch < 1% of the nodes)"
    assert lines[f"diff <= 1.5 {near}"][1] == "NOT MET" and "1.80 x (near)" in lines[f"diff <= 1.5 {near}"][0]
    assert lines[f"diff <= 2 {near}"][1] == "met" and "5 of 5 within" in lines[f"diff <= 2 {near}"][0]
    worst = lines["diff >= 20x jsonpatch.make_patch on lists whose matching is quadratic in jsonpatch"]
    assert worst[1] == "NOT MET" and "19x (shuffled)" in worst[0]


def test_matched_diff_goals_are_left_out_without_the_positional_walk():
    # Under jsonpatch 1.33 the diff groups have no positional walk beside
    # them: the diff is the positional walk.
    from benchmarks.__main__ import FULL
    from benchmarks.report import goals

    lines = [text for text, _ in goals([fake_result("diff", "real", None, 1_000, 1e-3)], FULL, False)]
    assert not any("real documents" in text or "near-equal" in text for text in lines)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_memory_measure_runs_each_walk_in_a_process_of_its_own():
    from benchmarks import memory

    peaks = {walk: memory._measured(None, "tweet scalars", walk) for walk in memory.WALKS}
    for m in peaks.values():
        assert m["peak"] > 1_000_000 and 0 <= m["growth"] < m["peak"] and m["declined"] is False


def test_memory_measures_the_big_documents_and_the_quadratic_lists(lib):
    from benchmarks import memory

    names = memory.selected(lib, None)
    assert "canada scalars" in names and "list-2000 repeated" in names and "labels-5,000 shuffled" in names
    assert "tweet scalars" not in names and "twitter moves" not in names
    assert memory.selected(lib, ["tweet*"]) == ["tweet scalars", "tweet rewrite"]
