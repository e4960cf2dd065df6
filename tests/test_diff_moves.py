"""diff of lists whose items have moved: long runs of shifted items."""

import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

from brevander._core import diff
from strategies_moves import moved_lists, nested_moved_lists, single_moves
from test_diff import check_sound, reference_patch


def check_agrees(src, dst):
    patch = check_sound(src, dst)
    reference = reference_patch(src, dst)
    assume(reference is not None)
    assert patch == reference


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
