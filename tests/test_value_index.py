"""The index of pending values finds a removed dict or list by its top level,
and compares candidates that share it first by a comparison that stops at
their first difference: values that agree at their top level and part deep
inside (or in the middle of a long list) must still be told apart, and
values equal throughout must still pair, wherever they are in the document.
"""

import copy

import jsonpatch
import pytest

from brevander._core import diff
from test_diff import Odd, strict_equal

LONG = [[i, {"k": i}] for i in range(40)]


def changed_in_the_middle(value):
    out = copy.deepcopy(value)
    out[20][1]["k"] = -1
    return out


# (moved value as removed, as added): the top levels agree in each.
CASES = {
    "long list, equal": (LONG, copy.deepcopy(LONG)),
    "long list, changed in the middle": (LONG, changed_in_the_middle(LONG)),
    "dict, changed deep": ({"a": {"b": {"c": [1, 2]}}, "d": 1}, {"a": {"b": {"c": [1, 3]}}, "d": 1}),
    "dict, a key renamed deep": ({"a": {"b": {"c": 1}}}, {"a": {"b": {"c_renamed": 1}}}),
    "True for 1 deep": ({"a": [[1]]}, {"a": [[True]]}),
    "-0.0 for 0.0 deep": ([{"x": [0.0]}], [{"x": [-0.0]}]),
}
# Values that are not JSON: walked in place, they leave the diff to
# jsonpatch, so they are moved under dict keys only.
NOT_JSON = {
    "equal values not JSON deep": ({"a": [[Odd(1)]]}, {"a": [[Odd(1)]]}),
    "unequal values not JSON deep": ({"a": [[Odd(1)]]}, {"a": [[Odd(2)]]}),
    "tuples deep": ([{"t": [(1, 2)]}], [{"t": [(1, 2)]}]),
}
PLACES = ["under dict keys", "in lists", "among decoys"]


def json_pairs(a, b):
    """Whether the two should pair: the same JSON, the interpreter's equality
    deciding for what is not JSON."""
    return strict_equal(a, b)


@pytest.mark.parametrize("case, placed", [(c, p) for c in CASES for p in PLACES]
                         + [(c, "under dict keys") for c in NOT_JSON])
def test_moved_values_pair_exactly_when_equal(case, placed):
    removed, added = CASES.get(case) or NOT_JSON[case]
    if placed == "under dict keys":
        src, dst = {"old": removed, "same": 1}, {"new": added, "same": 1}
    elif placed == "in lists":
        src, dst = [removed, "x", "y"], ["x", "y", added]
    else:
        # Values sharing the top level of the moved one stay in place around it.
        decoys = [changed_in_the_middle(LONG) if isinstance(removed, list) and len(removed) == 40 else
                  copy.deepcopy(removed) for _ in range(3)]
        src = {"decoys": decoys, "old": removed}
        dst = {"decoys": copy.deepcopy(decoys), "new": added}
    patch = diff(src, dst)
    moves = [op for op in patch if op["op"] == "move"]
    assert bool(moves) == json_pairs(removed, added), patch
    result = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(patch))
    assert strict_equal(result, dst), (patch, result)
