"""deepcopy: native copies of plain documents, copy.deepcopy for the rest."""

import copy
import gc
import signal
from collections import OrderedDict

import pytest

from brevander._core import deepcopy
from support.equality import container_ids


@pytest.mark.parametrize("value", [5, "s", None, True, 1.5, 10**40, float("nan")])
def test_scalars_are_shared(value):
    assert deepcopy(value) is value


def test_plain_document_is_copied():
    inner = {"b": 2, "s": "text"}
    doc = {"z": [1, inner], "a": None}
    result = deepcopy(doc)
    assert result == doc
    assert list(result) == ["z", "a"]
    assert result is not doc and result["z"] is not doc["z"] and result["z"][1] is not inner
    assert result["z"][1]["s"] is inner["s"]
    assert not container_ids(result) & container_ids(doc)


def test_shared_container_is_copied_once():
    x = [1]
    result = deepcopy([x, x, {"k": x}])
    assert result[0] is result[1] is result[2]["k"]
    assert result[0] is not x


def test_self_containing_list_and_dict():
    a = []
    a.append(a)
    b = deepcopy(a)
    assert b is not a and b[0] is b
    d = {}
    d["self"] = [d]
    e = deepcopy(d)
    assert e is not d and e["self"][0] is e


class Marker:
    def __init__(self):
        self.copies = 0

    def __deepcopy__(self, memo):
        self.copies += 1
        return self


@pytest.mark.parametrize(
    "make",
    [
        lambda: {(1, 2): [1]},
        lambda: {frozenset(): [1]},
        lambda: OrderedDict(a=[1]),
        lambda: (1, [2]),
        lambda: {1, 2},
        lambda: [OrderedDict(a=[1])],
    ],
    ids=["tuple-key", "frozenset-key", "dict-subclass", "tuple", "set", "nested-subclass"],
)
def test_other_values_go_to_copy_deepcopy(make):
    value = make()
    assert deepcopy(value) == copy.deepcopy(value)
    assert type(deepcopy(value)) is type(value)


def test_non_json_key_dict_is_copied_whole_by_python():
    shared = [1]
    doc = {(1, 2): shared, "b": shared}
    result = deepcopy(doc)
    # copy.deepcopy took the whole dict, so its own memo kept the sharing.
    assert result[(1, 2)] is result["b"] and result["b"] is not shared


def test_fallback_values_are_copied_separately_from_native_containers():
    x = [1]
    t = (x,)
    result = deepcopy([x, t])
    assert result[0] == [1] and result[1] == ([1],)
    assert result[1][0] is not result[0]  # Python's memo is its own


def test_depth_limit_hands_over_to_copy_deepcopy(monkeypatch):
    root = node = []
    for _ in range(1001):
        child = []
        node.append(child)
        node = child
    seen = []
    real = copy.deepcopy

    def spy(value, memo=None):
        seen.append(value)
        return real(value, memo)

    monkeypatch.setattr(copy, "deepcopy", spy)
    result = deepcopy(root)
    assert len(seen) == 1
    depth, probe = 0, root
    while probe is not seen[0]:
        probe, depth = probe[0], depth + 1
    assert depth == 1001
    assert result == root


def test_dict_changed_during_copy_raises_internal_error():
    class Deleter:
        def __init__(self, target):
            self.target = target

        def __deepcopy__(self, memo):
            del self.target["x"]
            return self

    doc = {"x": 1}
    doc["d"] = Deleter(doc)
    with pytest.raises(BaseException, match="dictionary changed size during iteration"):
        deepcopy(doc)


def test_list_shortened_during_copy_keeps_old_length():
    class Shortener:
        def __init__(self, target):
            self.target = target

        def __deepcopy__(self, memo):
            del self.target[1:]
            return "replaced"

    tail = [2]
    doc = [None, None, tail]
    doc[0] = Shortener(doc)
    result = deepcopy(doc)
    assert result == ["replaced", None, [2]]
    assert result[2] is tail  # beyond the new length: left shared


class ReplacesShared:
    """Drops every reference to a shared list of its document, then puts a new
    list (kept referenced elsewhere, so that it counts as shared) in a later place.
    The new list usually takes over the memory of the one that died."""

    def __init__(self, doc, shared_places, later_place):
        self.doc, self.shared_places, self.later_place = doc, shared_places, later_place
        self.keep = []

    def __deepcopy__(self, memo):
        for place in self.shared_places:
            self.doc[place] = 0
        new = ["new"]
        self.keep.extend([new, new, new])
        self.doc[self.later_place] = new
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


def test_errors_from_deepcopy_pass_through():
    class Broken:
        def __deepcopy__(self, memo):
            raise ValueError("no copies")

    with pytest.raises(ValueError, match="no copies"):
        deepcopy({"a": [Broken()]})


def test_no_leaks_over_many_copies(leak_check):
    shared = [1, 2]
    doc = {"a": [shared, shared, {"b": "x"}], "t": (1,), "self": None}
    doc["self"] = [doc]
    leak_check(lambda: deepcopy(doc), 2000, inputs=[doc])


class SeesCollector:
    """Records whether the cyclic collector runs while copy.deepcopy copies it."""

    def __init__(self, fail=False):
        self.fail = fail
        self.seen = []

    def __deepcopy__(self, memo):
        self.seen.append(gc.isenabled())
        if self.fail:
            raise ValueError("no copies")
        return self


@pytest.fixture
def collector():
    was = gc.isenabled()
    yield
    gc.enable() if was else gc.disable()


@pytest.mark.parametrize("enabled", [True, False], ids=["on", "off"])
@pytest.mark.parametrize("fail", [False, True], ids=["copied", "failed"])
def test_copy_leaves_the_collector_as_it_found_it(collector, enabled, fail):
    # A large copy pauses the collector; Python code run inside it, and the
    # caller afterwards, see it as the caller had it.
    gc.enable() if enabled else gc.disable()
    marker = SeesCollector(fail)
    doc = {"records": [{"id": i, "tags": [i]} for i in range(2000)], "odd": [marker]}
    if fail:
        with pytest.raises(ValueError, match="no copies"):
            deepcopy(doc)
    else:
        assert deepcopy(doc) == doc
    assert marker.seen == [enabled]
    assert gc.isenabled() is enabled


def test_copy_frees_garbage_cycles_made_inside_it(collector):
    # A __deepcopy__ that leaves cycles behind runs with the collector on,
    # so they are collected during the copy, not only after it.
    gc.enable()
    gc.collect()

    class Cycles:
        def __deepcopy__(self, memo):
            for _ in range(5000):
                a = []
                a.append(a)
            return self

    before = gc.get_stats()[0]["collections"]
    deepcopy([[Cycles()]])
    assert gc.get_stats()[0]["collections"] > before


class TurnsCollector:
    """Turns the cyclic collector on or off while copy.deepcopy copies it."""

    def __init__(self, on):
        self.on = on

    def __deepcopy__(self, memo):
        gc.enable() if self.on else gc.disable()
        return self


def collector_after(copier, enabled, doc):
    gc.enable() if enabled else gc.disable()
    copier(doc)
    return gc.isenabled()


@pytest.mark.parametrize("enabled", [True, False], ids=["on", "off"])
@pytest.mark.parametrize("turned", [True, False], ids=["turned-on", "turned-off"])
@pytest.mark.parametrize("place", ["top", "inside", "twice"])
def test_python_code_that_turns_the_collector_decides_its_state(collector, enabled, turned, place):
    # What Python code run inside a copy does to the collector lasts, as
    # after copy.deepcopy: the copy pauses it again only while it is on.
    records = [{"id": i, "tags": [i]} for i in range(2000)]
    doc = {
        "top": TurnsCollector(turned),
        "inside": {"records": records, "odd": [TurnsCollector(turned)]},
        "twice": [TurnsCollector(turned), records, [TurnsCollector(not turned), TurnsCollector(turned)]],
    }[place]
    assert collector_after(deepcopy, enabled, doc) is collector_after(copy.deepcopy, enabled, doc) is turned


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="sends SIGALRM")
@pytest.mark.parametrize("enabled", [True, False], ids=["on", "off"])
def test_a_signal_handler_sees_and_decides_the_collector(collector, enabled):
    # A handler run by the copy's check of the signals sees the collector
    # as the caller has it, and what it does to it lasts. The copy takes
    # most of the loop's time, so the signal lands inside one.
    seen = []

    def handler(signum, frame):
        seen.append(gc.isenabled())
        gc.disable()

    doc = [{"id": i, "tags": [i]} for i in range(20_000)]
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        gc.enable() if enabled else gc.disable()
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        while not seen:
            deepcopy(doc)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert seen == [enabled]
    assert gc.isenabled() is False
