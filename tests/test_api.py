"""brevander's jsonpatch API against jsonpatch itself: same results, same
exceptions and messages, and jsonpatch's own behaviour wherever the core must
not act (subclasses, custom pointer classes, dumpers and operations)."""

import contextlib
import copy
import json
import pickle
from collections import OrderedDict, UserDict, UserList
from types import MappingProxyType

import jsonpatch
import numpy
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from jsonpointer import JsonPointer

import brevander
from brevander import _core, _options, _version
from support.equality import strict
from support.installed import agrees_with_installed, record_native_calls, rfc_jsonpatch
from support.outcomes import outcome
from support.patches import keys_jsonpatch_misreads, order_is_determined, sound
from support.strategies import documents
from support.strategies_api import Tagged, odd_documents, patches

differential = settings(
    max_examples=100,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


def reference_apply(doc, patch, in_place, engine):
    corrected = rfc_jsonpatch() if engine == "native" else contextlib.nullcontext()
    with corrected:
        return outcome(lambda: jsonpatch.apply_patch(doc, patch, in_place), doc)


def check_apply(engine, doc, patch, in_place):
    """brevander.apply_patch and jsonpatch.apply_patch agree on copies of the inputs.

    Each side gets its own copy of the patch: jsonpatch stores the patch's
    values in the document without copying them, so later operations change
    the patch. The native core corrects jsonpatch's departures from RFC 6902,
    the declining core keeps them.
    """
    expected = reference_apply(copy.deepcopy(doc), copy.deepcopy(patch), in_place, engine)
    mine = copy.deepcopy(doc)
    got = outcome(lambda: brevander.apply_patch(mine, copy.deepcopy(patch), in_place), mine)
    assert got == expected


# Documents with patches that may be odd (tuples of operations, odd values),
# and odd documents (tuples, subclasses of dict, list and int) with plain ones.
DOCUMENTS = {"documents": (documents, True), "odd documents": (odd_documents, False)}


@pytest.mark.parametrize("docs, odd", DOCUMENTS.values(), ids=DOCUMENTS.keys())
@differential
@given(st.data())
def test_apply_patch_matches_jsonpatch(engine, docs, odd, data):
    doc = data.draw(docs(), label="doc")
    patch = data.draw(patches(doc, odd=odd), label="patch")
    for in_place in (False, True):
        check_apply(engine, doc, patch, in_place)


@differential
@given(st.data())
def test_apply_patch_text_matches_jsonpatch(engine, data):
    doc = data.draw(documents(), label="doc")
    patch = data.draw(patches(doc, odd=False), label="patch")
    text = json.dumps(patch)
    check_apply(engine, doc, text, False)
    check_apply(engine, doc, text.encode(), True)


@pytest.mark.skipif(not _version.ATOMIC, reason="atomic apply arrived in jsonpatch 1.42")
@differential
@given(st.data())
def test_atomic_apply_matches_jsonpatch(engine, data):
    """apply_patch and JsonPatch.apply with atomic=True, in place and
    copying: the result or the exception (with the class of its `.op`), and
    the document afterwards."""
    doc = data.draw(st.one_of(documents(), odd_documents()), label="doc")
    patch = data.draw(patches(doc), label="patch")
    in_place = data.draw(st.booleans(), label="in_place")
    for apply in (
        lambda module, d, p: module.apply_patch(d, p, in_place, atomic=True),
        lambda module, d, p: module.JsonPatch(p).apply(d, in_place=in_place, atomic=True),
    ):
        theirs, mine = copy.deepcopy(doc), copy.deepcopy(doc)
        expected = outcome(lambda: apply(jsonpatch, theirs, copy.deepcopy(patch)), theirs)
        assert outcome(lambda: apply(brevander, mine, copy.deepcopy(patch)), mine) == expected


def construction(make):
    try:
        made = make()
    except Exception as error:
        return ("raised", type(error), str(error))
    return ("made", strict(made.patch), made.pointer_cls)


@differential
@given(st.data())
def test_construction_matches_jsonpatch(engine, data):
    doc = data.draw(documents(max_leaves=6), label="doc")
    patch = data.draw(st.one_of(patches(doc), st.sampled_from([5, None, "", "ab", {}, {"op": 1}])))
    got = construction(lambda: brevander.JsonPatch(patch))
    assert got == construction(lambda: jsonpatch.JsonPatch(patch))
    if got[0] == "made":
        # Equality goes through the operation objects, in both directions.
        assert brevander.JsonPatch(patch) == jsonpatch.JsonPatch(patch)
        assert jsonpatch.JsonPatch(patch) == brevander.JsonPatch(patch)


@pytest.mark.parametrize(
    "operation",
    [
        OrderedDict(op="add", path="/a", value=1),
        MappingProxyType({"op": "remove", "path": "/a"}),
        MappingProxyType({"op": "move", "from": "/a", "path": "/b"}),
        {"op": "test", "path": "/a", "value": 1},
    ],
    ids=["OrderedDict", "mappingproxy", "mappingproxy with from", "dict"],
)
def test_operations_given_as_other_mappings_are_stored_as_jsonpatch_stores_them(operation):
    """The class of each operation that JsonPatch() keeps, and the patch's text."""
    mine, theirs = brevander.JsonPatch([operation]), jsonpatch.JsonPatch([operation])
    assert [type(op) for op in mine.patch] == [type(op) for op in theirs.patch]
    assert [op is operation for op in mine.patch] == [op is operation for op in theirs.patch]
    assert outcome(mine.to_string) == outcome(theirs.to_string)


@differential
@given(st.data())
def test_from_string_matches_jsonpatch(engine, data):
    doc = data.draw(documents(max_leaves=6), label="doc")
    patch = data.draw(patches(doc, odd=False))
    text = data.draw(st.sampled_from([json.dumps(patch), json.dumps(patch)[:-1], '"add"', "[1]", "{}", "[[]]"]))
    got = construction(lambda: brevander.JsonPatch.from_string(text))
    assert got == construction(lambda: jsonpatch.JsonPatch.from_string(text))
    if got[0] == "made":
        assert type(brevander.JsonPatch.from_string(text)) is brevander.JsonPatch


def applied(ops, src):
    """What jsonpatch's own apply gives for copies of `ops` and `src`, in no key
    order: a patch that adds two keys can add them in either order."""
    doc = copy.deepcopy(src)
    return outcome(lambda: jsonpatch.JsonPatch(copy.deepcopy(ops)).apply(doc), doc, ordered=False)[:2]


def check_make_patch(src, dst):
    if _version.MATCHED_RUNS:
        # jsonpatch 1.35 and later give one order only: make_patch is their
        # patch wherever it is sound, and raises as they do.
        agrees_with_installed(src, dst)
        return
    got = brevander.make_patch(src, dst)
    assert type(got) is brevander.JsonPatch
    # Ours is sound on every document. jsonpatch's own patch can be wrong: it
    # compares list items with ==, for which 0 and 0.0, or 1 and True, are
    # equal, and its walk fails on some documents (its re-expression of list
    # positions reads a dict key as one, so it raises ValueError or TypeError
    # depending on the set order of the keys).
    assert sound(got.patch, src, dst), got.patch
    try:
        expected = jsonpatch.make_patch(src, dst)
    except Exception:
        return
    # Where jsonpatch's patch gives dst with the very classes of its containers,
    # and comes out in one order only, ours is the same.
    exact = not (keys_jsonpatch_misreads(src) or keys_jsonpatch_misreads(dst))
    if exact and order_is_determined(src, dst) and applied(expected.patch, src) == ("returned", strict(dst, False)):
        assert strict(got.patch) == strict(expected.patch)


@differential
@given(documents(), documents())
def test_make_patch_matches_jsonpatch(diff_engine, src, dst):
    check_make_patch(src, dst)


@differential
@given(st.data())
def test_make_patch_of_related_documents_matches_jsonpatch(diff_engine, data):
    """Documents derived from each other by a patch: moves and shared values."""
    src = data.draw(st.one_of(documents(), odd_documents()), label="src")
    patch = data.draw(patches(src, odd=False), label="patch")
    try:
        dst = jsonpatch.apply_patch(src, copy.deepcopy(patch))
    except (jsonpatch.JsonPatchException, jsonpatch.JsonPointerException, TypeError):
        dst = data.draw(odd_documents(), label="dst")
    check_make_patch(src, dst)


# ---------------------------------------------------------------------------
# Cases the core must leave to jsonpatch.


def forbid_core(monkeypatch):
    """Make every call of the native diff (either of them) or apply fail the test."""

    def forbidden(*args):
        raise AssertionError("the core was called")

    monkeypatch.setattr(_core, "diff", forbidden)
    monkeypatch.setattr(_options, "matched_diff", forbidden)
    monkeypatch.setattr(_core, "apply", forbidden)


class RecordingPointer(JsonPointer):
    made = []

    def __init__(self, pointer):
        RecordingPointer.made.append(pointer)
        super().__init__(pointer)

    # jsonpatch 1.45 and later write the paths of a diff with the from_parts
    # of a pointer class that overrides it (and RFC 6901 paths otherwise).
    @classmethod
    def from_parts(cls, parts):
        return super().from_parts(parts)


class LoudAdd(jsonpatch.AddOperation):
    def apply(self, obj):
        raise jsonpatch.JsonPatchConflict("no adds here")


def subclass(base, kind):
    """A subclass of `base` with its own operations or operation factory."""
    if kind == "no copy":
        ops = {k: v for k, v in jsonpatch.JsonPatch.operations.items() if k != "copy"}
        return type("NoCopy", (base,), {"operations": ops})
    if kind == "loud add":
        ops = dict(jsonpatch.JsonPatch.operations, add=LoudAdd)
        return type("LoudAdds", (base,), {"operations": ops})
    if kind == "loud extra":
        # jsonpatch's six operations, and one more whose class applies its own way.
        ops = dict(jsonpatch.JsonPatch.operations, loud=LoudAdd)
        return type("LoudExtra", (base,), {"operations": ops})

    def refusing_removes(get_operation):
        def checked(operation):
            if operation.get("op") == "remove":
                raise jsonpatch.InvalidJsonPatch("removes are not allowed")
            return get_operation(operation)

        return checked

    if kind == "instance factory":

        class InstanceFactory(base):
            # The operation factory of each patch, set on the patch itself.
            def __init__(self, patch, pointer_cls=JsonPointer):
                self._get_operation = refusing_removes(self._get_operation)
                super().__init__(patch, pointer_cls)

        return InstanceFactory

    class OwnFactory(base):
        def _get_operation(self, operation):
            return refusing_removes(super()._get_operation)(operation)

    return OwnFactory


@pytest.mark.parametrize(
    "kind, patch, doc",
    [
        ("no copy", [{"op": "copy", "from": "/a", "path": "/b"}], {"a": 1}),
        ("loud add", [{"op": "add", "path": "/b", "value": 1}], {"a": 1}),
        ("loud add", [{"op": "move", "from": "/a", "path": "/b"}], {"a": 1}),
        ("own factory", [{"op": "remove", "path": "/a"}], {"a": 1}),
        ("own factory", [{"op": "add", "path": "/b", "value": 2}], {"a": 1}),
        ("instance factory", [{"op": "remove", "path": "/a"}], {"a": 1}),
        ("instance factory", [{"op": "add", "path": "/b", "value": 2}], {"a": 1}),
    ],
)
def test_subclass_with_own_operations_gets_jsonpatch_behaviour(monkeypatch, kind, patch, doc):
    cls, reference = subclass(brevander.JsonPatch, kind), subclass(jsonpatch.JsonPatch, kind)
    forbid_core(monkeypatch)
    expected = construction(lambda: reference(patch))
    assert construction(lambda: cls(patch)) == expected
    if expected[0] == "made":
        got = outcome(lambda: cls(patch).apply(copy.deepcopy(doc)), doc)
        assert got == outcome(lambda: reference(patch).apply(copy.deepcopy(doc)), doc)


@pytest.mark.skipif(not _version.ATOMIC, reason="atomic apply arrived in jsonpatch 1.42")
@pytest.mark.parametrize(
    "kind, patch, doc",
    [
        ("loud extra", [{"op": "loud", "path": "/b", "value": 1}], {"a": 1}),
        ("loud extra", [{"op": "add", "path": "/b", "value": 1}, {"op": "loud", "path": "/c", "value": 1}], {"a": 1}),
        ("loud extra", [{"op": "move", "from": "/a", "path": "/b"}], {"a": 1}),
        ("loud add", [{"op": "remove", "path": "/a"}, {"op": "add", "path": "/b", "value": 1}], {"a": 1}),
    ],
)
def test_subclass_with_own_operations_applies_atomically_as_jsonpatch(kind, patch, doc):
    """An atomic apply in place of a class whose operations include one with
    its own apply: that apply runs, and a failure leaves the document as it was."""
    cls, reference = subclass(brevander.JsonPatch, kind), subclass(jsonpatch.JsonPatch, kind)
    mine, theirs = copy.deepcopy(doc), copy.deepcopy(doc)
    got = outcome(lambda: cls(patch).apply(mine, in_place=True, atomic=True), mine)
    assert got == outcome(lambda: reference(patch).apply(theirs, in_place=True, atomic=True), theirs)


@pytest.mark.parametrize(
    "doc, value",
    [
        ({"a": float("nan")}, float("nan")),
        ([1, float("nan")], float("nan")),
        ({"a": {"b": [float("nan")]}}, {"b": [float("nan")]}),
        ({"a": float("nan")}, 1.0),
    ],
    ids=["member", "item", "inside a value", "against a number"],
)
def test_test_of_nan_matches_as_in_jsonpatch(doc, value):
    """Whether a test of NaN matches follows the installed jsonpatch (from
    1.49 it does), decided by jsonpatch itself rather than by its version.
    The document and the patch hold NaN objects of their own: containers
    compare items by identity first."""
    path = "/1" if isinstance(doc, list) else "/a"
    patch = [{"op": "test", "path": path, "value": value}]
    mine, theirs = copy.deepcopy(doc), copy.deepcopy(doc)
    got = outcome(lambda: brevander.apply_patch(mine, copy.deepcopy(patch)), mine)
    assert got == outcome(lambda: jsonpatch.apply_patch(theirs, copy.deepcopy(patch)), theirs)


@pytest.mark.parametrize("in_place", [False, True])
@pytest.mark.parametrize(
    "patch",
    [
        # Adds and replaces into a dict subclass, which jsonpatch applies,
        # and later operations inside the values they stored.
        [{"op": "add", "path": "/t/x", "value": [1]}, {"op": "add", "path": "/t/x/-", "value": 2}],
        [{"op": "replace", "path": "/t/k", "value": {"a": 1}}, {"op": "add", "path": "/t/k/b", "value": 2}],
        [{"op": "add", "path": "/t/x", "value": {"a": [1]}}, {"op": "remove", "path": "/t/x/a/0"}],
    ],
    ids=["add, then append to it", "replace, then add in it", "add, then remove in it"],
)
def test_apply_leaves_the_patch_as_it_was(patch, in_place):
    """The values that operations done by jsonpatch store are copies: the
    patch is the same afterwards, and the result is jsonpatch's."""
    before = copy.deepcopy(patch)
    got = outcome(lambda: brevander.apply_patch({"t": Tagged(k=0)}, patch, in_place))
    assert strict(patch) == strict(before)
    assert got == outcome(lambda: jsonpatch.apply_patch({"t": Tagged(k=0)}, copy.deepcopy(before), in_place))


def test_custom_pointer_class_is_used_for_every_operation(monkeypatch):
    forbid_core(monkeypatch)
    patch = [{"op": "add", "path": "/b", "value": 1}, {"op": "move", "from": "/a", "path": "/c"}]
    RecordingPointer.made.clear()
    result = brevander.apply_patch({"a": 1}, patch, pointer_cls=RecordingPointer)
    assert result == {"b": 1, "c": 1}
    assert "/b" in RecordingPointer.made and "/a" in RecordingPointer.made
    # The diff is the native one, as with JsonPointer; the patch's checks
    # read its paths through the pointer class.
    monkeypatch.undo()
    RecordingPointer.made.clear()
    made = brevander.make_patch({"a": 1}, {"a": 2}, pointer_cls=RecordingPointer)
    assert made.pointer_cls is RecordingPointer and RecordingPointer.made
    assert made.patch == jsonpatch.make_patch({"a": 1}, {"a": 2}).patch


@pytest.mark.parametrize(
    "src, dst",
    [({"a": 1}, {"a": True}), ({"a": [1, 2]}, {"a": [1.0, 2]}), ({"a": 1}, {"b": 2})],
)
def test_custom_dumps_decides_equality(monkeypatch, src, dst):
    forbid_core(monkeypatch)

    def coarse(value):  # a dumper that sees 1, 1.0 and True as equal
        return json.dumps(value if not isinstance(value, (int, float)) else float(value))

    got = brevander.JsonPatch.from_diff(src, dst, dumps=coarse)
    assert got.patch == jsonpatch.JsonPatch.from_diff(src, dst, dumps=coarse).patch

    class Coarse(brevander.JsonPatch):
        json_dumper = staticmethod(coarse)

    made = Coarse.from_diff(src, dst)
    assert type(made) is Coarse and made.patch == got.patch


@pytest.mark.parametrize(
    "src, dst",
    [
        ({"a": (1, 2)}, {"a": [1, 2]}),
        ({"a": [1, 2]}, {"a": (1, 2)}),
        (Tagged(a=1), Tagged(a=2, b=[1])),
        ({"a": Tagged(x=1)}, {"a": {"x": 1}}),
        ([1, 2, 3], (1, 2, 3)),
    ],
)
def test_make_patch_of_tuples_and_subclasses(diff_engine, src, dst):
    check_make_patch(src, dst)


@pytest.mark.parametrize(
    "doc, patch",
    [
        ((1, 2), [{"op": "add", "path": "/0", "value": 1}]),
        ({"a": (1, 2)}, [{"op": "remove", "path": "/a/0"}]),
        ({"a": (1, 2)}, [{"op": "test", "path": "/a", "value": [1, 2]}]),
        (Tagged(a=1), [{"op": "move", "from": "/a", "path": "/b"}]),
        (Tagged(a=[1]), [{"op": "add", "path": "", "value": [2]}]),
        ([1], ({"op": "replace", "path": "/0", "value": 2},)),
        ({"a": 1}, [Tagged(op="remove", path="/a")]),
    ],
)
def test_apply_to_tuples_and_subclasses(engine, doc, patch):
    for in_place in (False, True):
        check_apply(engine, doc, patch, in_place)


@pytest.mark.parametrize("in_place", [0, 1, "", "yes", None, [], numpy.bool_(True), numpy.False_])
def test_in_place_is_taken_by_truth_value(engine, in_place):
    doc = {"a": [1]}
    check_apply(engine, doc, [{"op": "add", "path": "/a/-", "value": 2}], in_place)


def test_generator_patch_is_consumed_by_the_checks(engine):
    def ops():
        yield {"op": "add", "path": "/a", "value": 1}

    # Up to 1.37 the checks read the generator to its end, so nothing is left
    # to apply; from 1.38 on the patch keeps the operations in a list.
    expected = {"b": 2, "a": 1} if _version.JSONPATCH >= (1, 38) else {"b": 2}
    for cls in (brevander.JsonPatch, jsonpatch.JsonPatch):
        patch = cls(ops())
        assert patch.apply({"b": 2}) == expected
        assert patch.apply({"b": 2}) == expected


def test_patch_object_api(engine):
    ops = [{"op": "add", "path": "/a", "value": [1]}, {"op": "remove", "path": "/b"}]
    patch = brevander.JsonPatch(ops)
    assert list(patch) == ops and bool(patch)
    # jsonpatch keeps the sequence it is given up to 1.43 and a list of its own after.
    assert (patch.patch is ops) is (jsonpatch.JsonPatch(ops).patch is ops)
    assert not brevander.JsonPatch([])
    assert patch.to_string() == jsonpatch.JsonPatch(ops).to_string() == str(patch)
    assert patch != brevander.JsonPatch(ops[:1]) and patch != ops
    assert patch.apply({"b": 1}) == {"a": [1]}


# Ways of making the patch of SRC and DST, with jsonpatch's module as `lib`.
PATCH_SRC, PATCH_DST = {"a": [1, 2], "b": 1}, {"a": [2], "c": 1}
PATCH_MAKERS = {
    "make_patch": lambda lib: lib.make_patch(PATCH_SRC, PATCH_DST),
    "from_diff": lambda lib: lib.JsonPatch.from_diff(PATCH_SRC, PATCH_DST),
    "JsonPatch": lambda lib: lib.JsonPatch(jsonpatch.make_patch(PATCH_SRC, PATCH_DST).patch),
    "from_string": lambda lib: lib.JsonPatch.from_string(jsonpatch.make_patch(PATCH_SRC, PATCH_DST).to_string()),
}


@pytest.mark.parametrize("make", PATCH_MAKERS.values(), ids=PATCH_MAKERS.keys())
def test_patch_objects_are_jsonpatchs_as_objects(make):
    """A patch holds the attributes of jsonpatch's, and pickles, copies,
    compares and hashes as jsonpatch's does."""
    mine, theirs = make(brevander), make(jsonpatch)
    assert vars(mine) == vars(theirs)
    assert mine == theirs and theirs == mine and hash(mine) == hash(theirs)
    for again in [pickle.loads(pickle.dumps(mine, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)] + [
        copy.copy(mine),
        copy.deepcopy(mine),
    ]:
        assert type(again) is type(mine) and vars(again) == vars(theirs)
        assert again == theirs and hash(again) == hash(theirs)
        assert again.apply(PATCH_SRC) == PATCH_DST


# ---------------------------------------------------------------------------
# The native paths themselves.


def test_native_paths_are_taken(monkeypatch):
    calls = record_native_calls(monkeypatch)
    patch = brevander.make_patch({"a": 1}, {"a": 2})
    assert brevander.apply_patch({"a": 1}, patch.patch) == {"a": 2}
    assert brevander.apply_patch({"a": 1}, patch.to_string()) == {"a": 2}
    # make_patch trusts the operations of the diff, and the apply of a list
    # checks every operation before it changes anything: neither validates
    # apart. A patch read from text is made into a JsonPatch, which does.
    assert calls == ["diff", "apply", "validate", "apply"]


@pytest.mark.parametrize(
    "doc, patch, expected",
    [
        # jsonpatch raises a bare TypeError for these three; RFC 6902 says:
        ([], [{"op": "add", "path": "", "value": {}}], {}),
        ([[1], 2], [{"op": "move", "from": "/0", "path": ""}], [1]),
        ({"x": 1}, [{"op": "copy", "from": "", "path": "/self"}], {"x": 1, "self": {"x": 1}}),
    ],
)
def test_rfc_cases_jsonpatch_gets_wrong(doc, patch, expected):
    if _version.MATCHED_RUNS:
        # Set right from 1.35 on.
        assert jsonpatch.apply_patch(copy.deepcopy(doc), copy.deepcopy(patch)) == expected
    else:
        with pytest.raises(Exception):
            jsonpatch.apply_patch(copy.deepcopy(doc), copy.deepcopy(patch))
    assert brevander.apply_patch(doc, patch) == expected


def test_native_apply_leaves_the_patch_alone():
    """jsonpatch 1.33 puts the patch's own values into the document, so
    applying one patch twice gives two different results; brevander copies
    them, as jsonpatch does from 1.34 on."""
    patch = [
        {"op": "add", "path": "/a", "value": []},
        {"op": "add", "path": "/a/-", "value": 1},
        {"op": "replace", "path": "/a", "value": []},
        {"op": "add", "path": "/a/-", "value": 2},
    ]
    first = brevander.apply_patch({}, patch)
    assert brevander.apply_patch({}, patch) == first == {"a": [2]}
    assert patch[0]["value"] == patch[2]["value"] == []
    jsonpatch.apply_patch({}, patch)
    twice = jsonpatch.apply_patch({}, patch)
    assert twice == ({"a": [2]} if _version.JSONPATCH >= (1, 34) else {"a": [2, 2]})


@pytest.mark.parametrize(
    "doc, patch",
    [
        # A lone surrogate in a path: the core hands the operation to jsonpatch.
        ({}, [{"op": "add", "path": "/\ud800", "value": [1]}, {"op": "remove", "path": "/\ud800/0"}]),
        # An operation that is not exactly a dict.
        ({}, [OrderedDict(op="add", path="/a", value=[]), {"op": "add", "path": "/a/-", "value": 1}]),
        ({"a": 0}, [OrderedDict(op="replace", path="/a", value={}), {"op": "add", "path": "/a/b", "value": 1}]),
        # A document that is not exactly a dict: every operation is delegated.
        (Tagged(), [{"op": "add", "path": "/a", "value": [[]]}, {"op": "add", "path": "/a/0/-", "value": 1}]),
    ],
    ids=["lone surrogate", "OrderedDict add", "OrderedDict replace", "dict subclass document"],
)
def test_delegated_operations_leave_the_patch_alone(doc, patch):
    expected = jsonpatch.apply_patch(copy.deepcopy(doc), copy.deepcopy(patch))
    before = copy.deepcopy(patch)
    for run in range(2):
        assert strict(brevander.apply_patch(copy.deepcopy(doc), patch)) == strict(expected), run
        assert strict(brevander.JsonPatch(patch).apply(copy.deepcopy(doc))) == strict(expected), run
        assert strict(patch) == strict(before), run


class CountedCopies:
    """A value that counts how often it is deep-copied."""

    copies = 0

    def __deepcopy__(self, memo):
        type(self).copies += 1
        return CountedCopies()


@pytest.mark.parametrize("verb", ["move", "copy"])
@pytest.mark.parametrize("target, key", [(UserDict, "0"), (lambda: UserList([0]), 0)], ids=["UserDict", "UserList"])
def test_the_add_step_of_a_delegated_move_or_copy_places_the_value_itself(verb, target, key):
    """A move or copy into a container that the core hands to jsonpatch: the
    value is placed as jsonpatch's own move and copy place it (the moved one
    itself, the copied one copied once), not copied again by an add."""

    def placed(module):
        CountedCopies.copies = 0
        value = [CountedCopies()]
        doc = {"a": value, "o": target()}
        result = module.apply_patch(doc, [{"op": verb, "from": "/a", "path": "/o/0"}], in_place=True)
        return CountedCopies.copies, result["o"][key] is value

    assert placed(brevander) == placed(jsonpatch)


def counting_init(cls):
    """A subclass of `cls` that counts its patches in its own __init__."""

    class Counted(cls):
        made = 0

        def __init__(self, *args, **kwargs):
            type(self).made += 1
            super().__init__(*args, **kwargs)

    return Counted


def counting_new(cls):
    """A subclass of `cls` that counts its patches in its own __new__."""

    class Counted(cls):
        made = 0

        def __new__(klass, *args, **kwargs):
            klass.made += 1
            return super().__new__(klass)

    return Counted


def counting_metaclass(cls):
    """A subclass of `cls` whose metaclass counts the patches made by calling it."""

    class Counting(type):
        def __call__(klass, *args, **kwargs):
            klass.made += 1
            return super().__call__(*args, **kwargs)

    class Counted(cls, metaclass=Counting):
        made = 0

    return Counted


@pytest.mark.parametrize("counting", [counting_init, counting_new, counting_metaclass])
def test_from_diff_makes_subclasses_through_their_own_construction(counting):
    """from_diff makes its patch by calling the class, as jsonpatch does, so
    that a subclass's own __init__, __new__ or metaclass sees it."""
    made = {}
    for base in (jsonpatch.JsonPatch, brevander.JsonPatch):
        cls = counting(base)
        patch = cls.from_diff({"a": 1}, {"a": 2})
        assert type(patch) is cls
        assert patch.patch == [{"op": "replace", "path": "/a", "value": 2}]
        made[base] = cls.made
    assert made == {jsonpatch.JsonPatch: 1, brevander.JsonPatch: 1}


@pytest.mark.skipif(not _version.MATCHED_RUNS, reason="the native apply of 1.35 and later checks this")
@pytest.mark.parametrize(
    "op_class, name",
    [
        (jsonpatch.RemoveOperation, "_apply"),
        (jsonpatch.RemoveOperation, "apply"),
        (jsonpatch.AddOperation, "_add"),
        (jsonpatch.TestOperation, "_apply"),
    ],
)
@pytest.mark.parametrize("atomic", [False, True])
def test_replaced_operation_methods_are_honoured(monkeypatch, op_class, name, atomic):
    """A method of jsonpatch's operation classes replaced after import (as
    tests do with mock) is what applies, as in jsonpatch itself."""
    if not hasattr(op_class, name) or (atomic and not _version.ATOMIC):
        pytest.skip(f"{op_class.__name__}.{name} or atomic is not in this release")

    def broken(self, *args):
        raise RuntimeError("boom")

    monkeypatch.setattr(op_class, name, broken)
    patch = [
        {"op": "add", "path": "/c", "value": 1},
        {"op": "move", "from": "/a/b", "path": "/b"},
        {"op": "remove", "path": "/c"},
        {"op": "test", "path": "/b", "value": 1},
    ]
    more = {"atomic": True} if atomic else {}
    for make in (
        lambda module, doc: module.apply_patch(doc, copy.deepcopy(patch), True, **more),
        lambda module, doc: module.JsonPatch(copy.deepcopy(patch)).apply(doc, True, **more),
    ):
        theirs, mine = {"a": {"b": 1}}, {"a": {"b": 1}}
        expected = outcome(lambda: make(jsonpatch, theirs), theirs)
        assert expected[0] == "raised"
        assert outcome(lambda: make(brevander, mine), mine) == expected


def _failure(make):
    """What a failing apply raised, with the operation object it carries (from
    jsonpatch 1.40): its class, its members and the classes of those."""
    try:
        make()
    except jsonpatch.JsonPatchException as e:
        op = getattr(e, "op", None)
        members = getattr(op, "operation", None)
        return (
            type(e),
            str(e),
            type(op),
            type(members),
            {k: (type(v), str(v)) for k, v in dict(members or {}).items()},
        )
    raise AssertionError("the patch applied")


FAILING_OPERATIONS = {
    "an add at a pointer object": ({"a": [1]}, {"op": "add", "path": JsonPointer("/a/9"), "value": 1}),
    "a move from a pointer object": ({"a": 1}, {"op": "move", "from": JsonPointer("/x"), "path": "/c"}),
    "a replace given as an OrderedDict": ({}, OrderedDict(op="replace", path="/x", value=1)),
    "an add beyond the end": ({"a": []}, {"op": "add", "path": "/a/5", "value": 1}),
}


@pytest.mark.parametrize("doc, op", FAILING_OPERATIONS.values(), ids=FAILING_OPERATIONS.keys())
@pytest.mark.parametrize(
    "make",
    [
        lambda module, doc, op: module.apply_patch(doc, [op]),
        lambda module, doc, op: module.JsonPatch([op]).apply(doc),
    ],
    ids=["apply_patch", "JsonPatch.apply"],
)
def test_the_operation_a_failure_carries_is_jsonpatchs(make, doc, op):
    """The operation object of the exception holds the operation as
    jsonpatch stores it: the caller's own (1.40-1.43), a dict (1.44), with
    the paths of pointer objects as strings (1.48)."""
    expected = _failure(lambda: make(jsonpatch, copy.deepcopy(doc), op))
    assert _failure(lambda: make(brevander, copy.deepcopy(doc), op)) == expected
    if _version.TEST_OPS and not _version.JSONPATCH >= (1, 44):
        with pytest.raises(jsonpatch.JsonPatchException) as raised:
            make(brevander, copy.deepcopy(doc), op)
        assert raised.value.op.operation is op


@pytest.mark.parametrize(
    "call",
    [
        lambda module: module.JsonPatch([], None, 5),
        lambda module: module.JsonPatch([]).apply({}, foo=1),
        lambda module: module.JsonPatch([]).apply({}, False, False, 1),
    ],
    ids=["JsonPatch() with too many arguments", "apply() with an unknown keyword", "apply() with too many"],
)
def test_wrong_arguments_are_refused_in_jsonpatchs_words(call):
    with pytest.raises(TypeError) as theirs:
        call(jsonpatch)
    with pytest.raises(TypeError) as mine:
        call(brevander)
    assert str(mine.value) == str(theirs.value)


@pytest.mark.parametrize(
    "text, expected",
    [("1.49", (1, 49)), ("1.49.post1", (1, 49)), ("1.45rc1", (1, 45)), ("1.50a2", (1, 50)), ("1.45.dev0", (1, 45))],
)
def test_the_version_of_jsonpatch_is_read_as_major_and_minor(text, expected):
    """A pre-release reads as its release: its letters and the digits after
    them are no part of the minor number."""
    assert _version._parse(text) == expected
