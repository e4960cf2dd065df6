"""diff of lists whose items have moved: long runs of shifted items."""

import jsonpatch
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

from brevander import _version
from brevander._core import diff
from reference import agrees_with_installed
from strategies_moves import mixed_lists, moved_lists, nested_moved_lists, single_moves
from test_diff import check_sound, move, op, reference_patch


def agrees(src, dst, patch):
    """The diff's `patch` is jsonpatch 1.33's wherever that one is right; from
    jsonpatch 1.35, whose diff aligns lists otherwise, make_patch is the
    installed jsonpatch's patch instead."""
    if _version.MATCHED_RUNS:
        agrees_with_installed(src, dst)
        return
    reference = reference_patch(src, dst)
    assume(reference is not None)
    assert patch == reference


def check_agrees(src, dst):
    agrees(src, dst, check_sound(src, dst))


@settings(max_examples=500, deadline=None)
@given(st.one_of(moved_lists(), nested_moved_lists()))
def test_moved_items_agree_with_jsonpatch(pair):
    check_agrees(*pair)


@settings(max_examples=1000, deadline=None)
@given(single_moves())
def test_single_moved_items_agree_with_jsonpatch(pair):
    # A lone move, insertion or deletion of a str or int is dealt with
    # without pairing the reports of the positions it shifts; the patch must
    # be the one the pairing gives.
    check_agrees(*pair)


class Text(str):
    """A str subclass: what str() of the key below returns."""


class Key:
    """A dict key that is not a str; its text is a str subclass."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return Text(self.text)


@pytest.mark.parametrize("wrap", [lambda k, v: {k: v}, lambda k, v: [0, {k: v}]])
@settings(max_examples=100, deadline=None)
@given(pair=moved_lists())
def test_keys_of_any_type_give_the_patch_of_their_text(wrap, pair):
    # Operations under such a key are cancelled like any other, but their
    # paths hold the text object, which is released only with the diff.
    src, dst = pair
    key = Key("items")
    expected = diff(wrap("items", src), wrap("items", dst))
    assert diff(wrap(key, src), wrap(key, dst)) == expected


def into_descendant(operation):
    """Whether an operation moves a value into its own descendant."""
    return operation["op"] == "move" and operation["path"].startswith(operation["from"] + "/")


# A pairing whose move first reads as one into the item's own descendant is
# made all the same; the pairings after it re-express the move, and only the
# form it ends in is judged. These lists hold no dict, so jsonpatch's patch
# does not depend on the hash seed.
@pytest.mark.parametrize(
    "src, dst, expected",
    [
        # The move first reads /2 -> /2/0, then the pairing of 0 re-expresses it.
        ([1, "a", [], 0], [0, [], [1], "a"],
         [op("add", "/0", []), move("/1", "/2/0"), move("/3", "/0"), move("/2", "/3")]),
        ({"x": [1, "a", [], 0]}, {"x": [0, [], [1], "a"]},
         [op("add", "/x/0", []), move("/x/1", "/x/2/0"), move("/x/3", "/x/0"),
          move("/x/2", "/x/3")]),
        ([0, "a", [], [0, 1]], [1, [[]], [0], [], "a"],
         [op("add", "/0", [[]]), move("/1", "/2/0"), op("remove", "/3/0"), move("/3/0", "/0"),
          move("/2", "/4")]),
        (["a", 0, "a", [], [[]]], [[0], [[]], 1, [0, 1], "a"],
         [op("replace", "/0", [0]), op("add", "/1", 1), move("/2", "/3/0"), op("add", "/3/1", 1),
          move("/4", "/1"), move("/3", "/4")]),
        ([0, 1, [[]], [0, 1], [0]], [[0, 1], [], [0], 1, "a"],
         [move("/2/0", "/0"), move("/1", "/2/0"), move("/3", "/0"), move("/2", "/3"),
          op("replace", "/4", "a")]),
    ],
)
def test_move_is_judged_as_finally_written(src, dst, expected):
    assert check_sound(src, dst) == expected
    if _version.MATCHED_RUNS:
        agrees_with_installed(src, dst)
    else:
        assert jsonpatch.make_patch(src, dst).patch == expected


# Where jsonpatch 1.33's patch ends in a move into the item's own descendant.
# Either the move keeps that form here too, and the pairing is declined where
# it is met (the item is removed and added); or it leaves that form only
# because the list positions inside the moved item's new neighbours are
# re-expressed as well, which jsonpatch does not do.
@pytest.mark.parametrize(
    "src, dst, expected",
    [
        ([3, []], [1, [3]], [op("replace", "/0", 1), op("add", "/1/0", 3)]),
        ([True, [[2]]], [2, [[True]], 1],
         [op("remove", "/0"), move("/0/0/0", "/0"), op("add", "/1/0/0", True),
          op("add", "/2", 1)]),
        ([0, [], True], [1, [0], [], "b", 0],
         [op("replace", "/0", 1), op("add", "/1/0", 0), op("replace", "/2", []),
          op("add", "/3", "b"), op("add", "/4", 0)]),
        ([[], [1], [1]], [0, 1, [[]], [1]],
         [op("add", "/0", 0), move("/3/0", "/1"), move("/2", "/3/0"), move("/2", "/3")]),
    ],
)
def test_no_move_into_its_own_descendant_is_written(src, dst, expected):
    assert check_sound(src, dst) == expected
    if _version.MATCHED_RUNS:
        assert not any(into_descendant(o) for o in agrees_with_installed(src, dst))
    else:
        assert any(into_descendant(o) for o in jsonpatch.make_patch(src, dst).patch)


@settings(max_examples=1500, deadline=None)
@given(mixed_lists())
def test_moves_into_lists_agree_with_jsonpatch(pair):
    patch = check_sound(*pair)
    assert not any(into_descendant(o) for o in patch)
    agrees(*pair, patch)
