"""Faults found in review of the native core, each pinned by a case that failed before its fix."""

import copy

import pytest

from brevander import _core
from brevander._core import deepcopy


class ReplacesShared:
    """Drops every reference to a shared list of its document, then puts a new
    list (kept referenced elsewhere, so that it counts as shared) in a later slot.
    The new list usually takes over the memory of the one that died."""

    def __init__(self, doc, shared_slots, later_slot):
        self.doc, self.shared_slots, self.later_slot = doc, shared_slots, later_slot
        self.keep = []

    def __deepcopy__(self, memo):
        for slot in self.shared_slots:
            self.doc[slot] = 0
        new = ["new"]
        self.keep.extend([new, new, new])
        self.doc[self.later_slot] = new
        return "copied"


def list_document():
    doc = [["old"], None, None, None]
    doc[1] = doc[0]
    doc[2] = ReplacesShared(doc, [0, 1], 3)
    return doc


def dict_document():
    doc = {"a": ["old"], "b": None, "x": None, "z": None}
    doc["b"] = doc["a"]
    doc["x"] = ReplacesShared(doc, ["a", "b"], "z")
    return doc


@pytest.mark.parametrize("make, later", [(list_document, 3), (dict_document, "z")], ids=["list", "dict"])
def test_memo_is_not_fooled_by_a_reused_address(make, later):
    expected = copy.deepcopy(make())
    result = deepcopy(make())
    assert expected[later] == ["new"]
    assert result[later] == ["new"]


def test_pairing_survives_an_eq_that_shortens_a_list():
    # Pairing a removed list with an added one compares them item by item; an
    # item's __eq__ that shortens the other list must not make the comparison
    # read past the new end.
    class Shortening:
        def __init__(self, victim=None):
            self.victim = victim

        def __eq__(self, other):
            if self.victim:
                del self.victim[1:]
            return True

        __hash__ = None

    added = [Shortening(), 1, 2]
    removed = [Shortening(added), 1, 2]
    src, dst = {"a": removed}, {"b": added}
    result = _core.diff(src, dst)
    assert result == [{"op": "remove", "path": "/a"}, {"op": "add", "path": "/b", "value": added}]
    assert added[1:] == []
