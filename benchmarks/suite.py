"""The contenders of each function and the groups they are timed in.

The brevander side is always the native core, called directly, so that the
figures do not depend on the Python layer: `_core.diff(src, dst)`, the apply
of the installed jsonpatch's family with jsonpatch's own callables
(`_core.apply(patch, doc, in_place, get_operation, add_stage)` for 1.33,
`_options.apply(...)` with the callables of the Python layer for 1.35 and
later), `_core.validate(patch, check)`, `_core.deepcopy(x)`. The workloads of
the function "layer" measure the Python layer itself: there the peers are
`brevander.make_patch` and `brevander.apply_patch`. With jsonpatch 1.42 and
later, "apply atomic" times the atomic in-place apply against the plain one
and against jsonpatch's atomic apply.
"""

from __future__ import annotations

import copy
import json
import pickle
from dataclasses import dataclass, field

import jsonpatch
import jsonpointer

import brevander
from benchmarks.timing import Contender
from benchmarks.workloads import Workload, nodes
from brevander import _api, _core, _matched, _options, _version

try:
    import orjson
except ImportError:  # the bench extra is missing: that peer is left out, with a note
    orjson = None

# jsonpatch's callables, as the Python layer hands them to the core: the
# operation factory of a JsonPatch (it does not depend on the patch it belongs
# to) and the add step of AddOperation for the second half of a move or copy.
get_operation = jsonpatch.JsonPatch([])._get_operation
check = get_operation


def add_stage(doc, path, value):
    return jsonpatch.AddOperation({"op": "add", "path": path, "value": value}).apply(doc)


# The callables of the apply of 1.35 and later: (run_operation, add_stage)
# without and with the journal.
current = {
    atomic: (_api._runner(get_operation, atomic), _api._add_stager(get_operation, atomic)) for atomic in (False, True)
}


def native_apply(patch, doc, in_place, atomic=False):
    """The native apply of the installed jsonpatch's family."""
    if not _version.MATCHED_RUNS:
        return _core.apply(patch, doc, in_place, get_operation, add_stage)
    run, stage = current[atomic]
    return _options.apply(patch, doc, in_place, atomic, _api._MODE, get_operation, run, stage)


@dataclass
class Group:
    """Contenders timed together in turns; the first is brevander."""

    workload: Workload
    function: str  # diff, apply in place, apply copying, validate, deepcopy
    contenders: list[Contender]
    facts: dict = field(default_factory=dict)
    notes: list[str] = field(default_factory=list)
    faults: list[str] = field(default_factory=list)  # wrong results: the run fails


class Restored:
    """The working document of in-place calls, put back before every call.

    Each call gets the same document, restored (untimed) with the inverse
    patch, and a fresh copy of the patch (jsonpatch stores the patch's own
    values and later operations may change them). A fresh deep copy per call
    would do too, but a copy of a big document made in a heap that earlier
    workloads left full of holes is scattered through memory: the call then
    measures cache misses on the first touches (7 µs per operation on caniuse
    in a long run, 1 µs in a fresh process), and both sides pay them.
    """

    def __init__(self, doc, patch, undo):
        self.doc, self.patch, self.undo, self.dirty = _core.deepcopy(doc), patch, undo, False

    def __call__(self):
        if self.dirty:
            self.doc = native_apply(self.undo, self.doc, True)
            self.dirty = False
        return self.doc, _core.deepcopy(self.patch)

    def done(self, result):
        """Called by the timed call with its result, the document to put back."""
        self.doc, self.dirty = result, True


def _undo_step(work, op) -> list:
    """The operations that take back `op` once it is applied to `work`."""
    kind, path = op["op"], op["path"]
    if kind == "test" or (kind == "move" and op["from"] == path):
        return []
    if path == "":
        return [{"op": "replace", "path": "", "value": copy.deepcopy(work)}]
    if kind in ("remove", "replace"):
        old = copy.deepcopy(jsonpointer.resolve_pointer(work, path))
        return [{"op": "add" if kind == "remove" else "replace", "path": path, "value": old}]
    # add, copy and move write at `path`, in the document as it stands after
    # a move has taken its value out (taken out here for a moment)
    if kind == "move":
        moving = jsonpointer.resolve_pointer(work, op["from"])
        jsonpatch.apply_patch(work, [{"op": "remove", "path": op["from"]}], in_place=True)
    parent, part = jsonpointer.JsonPointer(path).to_last(work)
    where = path if part != "-" else f"{path[:-1]}{len(parent)}"
    steps = [{"op": "move", "from": where, "path": op["from"]}] if kind == "move" else [{"op": "remove", "path": where}]
    if type(parent) is dict and part in parent:  # the value there is overwritten
        old = copy.deepcopy(parent[part])
        steps = (
            steps + [{"op": "add", "path": path, "value": old}]
            if kind == "move"
            else [{"op": "replace", "path": path, "value": old}]
        )
    if kind == "move":
        jsonpatch.apply_patch(work, [{"op": "add", "path": op["from"], "value": moving}], in_place=True)
    return steps


def inverse(doc, patch) -> list:
    """The patch that takes back `patch` operation by operation, so that
    putting the document back touches only what the patch touched (a diff of
    the two documents can rewrite a whole list for one insertion, and then
    every timed call would start on a document rebuilt in cold memory)."""
    work, steps = copy.deepcopy(doc), []
    for op in patch:
        steps.append(_undo_step(work, op))
        work = jsonpatch.apply_patch(work, [copy.deepcopy(op)], in_place=True)
    undo = [step for group in reversed(steps) for step in group]
    if jsonpatch.apply_patch(work, copy.deepcopy(undo)) != doc:
        raise RuntimeError("the undo steps do not give the document back")
    return undo


def diff_groups(w: Workload, x: dict) -> list[Group]:
    src, dst, twin = x["src"], x["dst"], x["twin"]
    if _version.MATCHED_RUNS:
        return [matched_diff_group(w, src, dst, twin)]
    result = _core.diff(src, dst)
    g = Group(
        w,
        "diff",
        [
            Contender("brevander", lambda: _core.diff(src, dst), "brevander"),
            Contender("jsonpatch.make_patch", lambda: jsonpatch.make_patch(src, dst)),
            Contender("src == twin (floor)", lambda: src == twin, "floor"),
        ],
        facts={"nodes": nodes(src), "ops": None if result is None else len(result)},
    )
    if result is None:
        g.notes.append("_core.diff answered None (jsonpatch decides): the time is that of the answer")
    elif jsonpatch.apply_patch(_core.deepcopy(src), _core.deepcopy(result), in_place=True) != dst:
        g.faults.append("the patch of _core.diff does not turn src into dst")
    return [g]


def matched_diff_group(w: Workload, src, dst, twin) -> Group:
    """The diff of jsonpatch 1.35 and later: the native diff by matched runs
    with its values copied as the installed jsonpatch copies them (what
    make_patch does), against jsonpatch, the positional walk of the same
    documents and the floor."""
    result = _matched.native(src, dst)
    g = Group(
        w,
        "diff",
        [
            Contender("brevander", lambda: _matched.native(src, dst), "brevander"),
            Contender("jsonpatch.make_patch", lambda: jsonpatch.make_patch(src, dst)),
            Contender("positional walk (_core.diff)", lambda: _core.diff(src, dst), "reference"),
            Contender("src == twin (floor)", lambda: src == twin, "floor"),
        ],
        facts={
            "nodes": nodes(src),
            "ops": None if result is None else len(result),
            # What the patch holds: an operation is one node, and a value
            # put in counts by its own nodes.
            "patch nodes": None
            if result is None
            else sum(1 + (nodes(op["value"]) if "value" in op else 0) for op in result),
        },
    )
    if result is None:
        g.notes.append("the matched diff answered None (jsonpatch decides): the time is that of the answer")
    elif result != jsonpatch.make_patch(src, dst).patch:
        g.faults.append("the matched diff and jsonpatch.make_patch give different patches")
    return g


def apply_groups(w: Workload, x: dict) -> list[Group]:
    doc, patch = x["doc"], x["patch"]
    facts = {"nodes": nodes(doc), "ops": len(patch)}
    keep = lambda: (doc, _core.deepcopy(patch))  # noqa: E731 (copying calls leave doc alone)
    after = jsonpatch.apply_patch(doc, _core.deepcopy(patch))
    faults = (
        []
        if native_apply(patch, doc, False) == after
        else ["the native apply and jsonpatch.apply_patch give different documents"]
    )
    undo = inverse(doc, patch)
    mine, theirs = Restored(doc, patch, undo), Restored(doc, patch, undo)

    def run_mine(d, p):
        mine.done(native_apply(p, d, True))

    def run_theirs(d, p):
        theirs.done(jsonpatch.apply_patch(d, p, in_place=True))

    in_place = Group(
        w,
        "apply in place",
        [
            Contender("brevander", run_mine, "brevander", mine, one_by_one=True),
            Contender("jsonpatch.apply_patch", run_theirs, "peer", theirs, one_by_one=True),
        ],
        dict(facts),
        faults=list(faults),
    )
    copying = Group(
        w,
        "apply copying",
        [
            Contender("brevander", lambda d, p: native_apply(p, d, False), "brevander", keep, 3 * len(patch)),
            Contender("jsonpatch.apply_patch", lambda d, p: jsonpatch.apply_patch(d, p), "peer", keep, 3 * len(patch)),
            Contender(
                "deepcopy + in place",
                lambda d, p: native_apply(p, _core.deepcopy(d), True),
                "reference",
                keep,
                3 * len(patch),
            ),
        ],
        dict(facts),
        faults=list(faults),
    )
    if not _version.ATOMIC:
        return [in_place, copying]
    return [in_place, copying, atomic_group(w, doc, patch, undo, facts, faults)]


def atomic_group(w: Workload, doc, patch, undo, facts, faults) -> Group:
    """The atomic in-place apply against the plain one (the cost of the
    journal) and against jsonpatch's atomic apply, each on its own restored
    document."""
    atomic, plain, theirs = (Restored(doc, patch, undo) for _ in range(3))

    def run_atomic(d, p):
        atomic.done(native_apply(p, d, True, True))

    def run_plain(d, p):
        plain.done(native_apply(p, d, True))

    def run_theirs(d, p):
        theirs.done(jsonpatch.apply_patch(d, p, in_place=True, atomic=True))

    return Group(
        w,
        "apply atomic",
        [
            Contender("brevander", run_atomic, "brevander", atomic, one_by_one=True),
            Contender("in place, not atomic", run_plain, "reference", plain, one_by_one=True),
            Contender("jsonpatch atomic", run_theirs, "peer", theirs, one_by_one=True),
        ],
        dict(facts),
        faults=list(faults),
    )


def validate_groups(w: Workload, x: dict) -> list[Group]:
    patch = x["patch"]
    return [
        Group(
            w,
            "validate",
            [
                Contender("brevander", lambda: _core.validate(patch, check), "brevander"),
                Contender("jsonpatch.JsonPatch", lambda: jsonpatch.JsonPatch(patch)),
            ],
            facts={"ops": len(patch)},
        )
    ]


def deepcopy_groups(w: Workload, x: dict) -> list[Group]:
    doc = x["doc"]
    peers = [
        Contender("brevander", lambda: _core.deepcopy(doc), "brevander"),
        Contender("copy.deepcopy", lambda: copy.deepcopy(doc)),
        Contender("pickle round trip", lambda: pickle.loads(pickle.dumps(doc, 5))),
    ]
    notes = []
    if orjson is not None:
        peers.append(Contender("orjson round trip", lambda: orjson.loads(orjson.dumps(doc))))
    else:
        notes.append("orjson is not installed (pip install '.[bench]'): its round trip is left out")
    return [Group(w, "deepcopy", peers, facts={"nodes": nodes(doc)}, notes=notes)]


def layer_groups(w: Workload, x: dict) -> list[Group]:
    src, dst, patch = x["src"], x["dst"], x["patch"]
    facts = {"nodes": nodes(src), "ops": len(patch)}
    faults = []
    native_diff = _matched.native if _version.MATCHED_RUNS else _core.diff
    if brevander.make_patch(src, dst).patch != native_diff(src, dst):
        faults.append("brevander.make_patch and the native diff give different patches")
    if brevander.apply_patch(src, patch) != native_apply(patch, src, False):
        faults.append("brevander.apply_patch and the native apply give different documents")
    return [
        Group(
            w,
            "make_patch",
            [
                Contender("native diff", lambda: native_diff(src, dst), "brevander"),
                Contender("brevander.make_patch", lambda: brevander.make_patch(src, dst), "layer"),
            ],
            dict(facts),
            faults=list(faults),
        ),
        Group(
            w,
            "apply_patch",
            [
                Contender("native apply", lambda: native_apply(patch, src, False), "brevander"),
                Contender("brevander.apply_patch", lambda: brevander.apply_patch(src, patch), "layer"),
            ],
            dict(facts),
            faults=list(faults),
        ),
    ]


def patch_text(patch) -> int | None:
    """The length of the JSON text of a patch (json.dumps with its default
    separators), None for no patch."""
    return None if patch is None else len(json.dumps(patch, ensure_ascii=False, default=repr))


# jsonpatch's own patch is made for its size only on documents up to this
# many nodes (on bigger ones a single call takes many seconds).
SIZED_BY_JSONPATCH = 300_000


def compact_groups(w: Workload, x: dict) -> list[Group]:
    """The compact diff against the default diff, jsonpatch and the floor, with
    the JSON text size of each patch."""
    src, dst, twin = x["src"], x["dst"], x["twin"]
    compact = _options.compact_diff(src, dst)
    default = _core.diff(src, dst)
    count = nodes(src)
    theirs = jsonpatch.make_patch(src, dst).patch if count <= SIZED_BY_JSONPATCH else None
    g = Group(
        w,
        "compact",
        [
            Contender("brevander compact", lambda: _options.compact_diff(src, dst), "brevander"),
            Contender("brevander default", lambda: _core.diff(src, dst)),
            Contender("jsonpatch.make_patch", lambda: jsonpatch.make_patch(src, dst)),
            Contender("src == twin (floor)", lambda: src == twin, "floor"),
        ],
        facts={
            "nodes": count,
            "ops": None if compact is None else len(compact),
            "default ops": None if default is None else len(default),
            "text": {"compact": patch_text(compact), "default": patch_text(default), "jsonpatch": patch_text(theirs)},
        },
    )
    if compact is None:
        g.notes.append("_options.compact_diff answered None: the time is that of the answer")
    elif jsonpatch.apply_patch(_core.deepcopy(src), _core.deepcopy(compact), in_place=True) != dst:
        g.faults.append("the patch of _options.compact_diff does not turn src into dst")
    return [g]


def list_edit_texts(pairs: int = 300) -> dict[str, list[int]]:
    """JSON text sizes of the compact, default and jsonpatch patches of
    generated list edits: lists of records and of labels with a few items
    inserted, removed, moved and changed."""
    import random

    from benchmarks import generated

    r = random.Random(f"{generated.SEED}-list-edits")
    out = {"compact": [], "default": [], "jsonpatch": []}
    for k in range(pairs):
        n = r.randrange(1, 200)
        src = [generated.record(r, i) for i in range(n)] if k % 2 else generated.labels(n)
        dst = copy.deepcopy(src)
        for _ in range(r.randrange(1, 6)):
            kind = r.choice(["insert", "remove", "move", "change"])
            if kind == "insert" or not dst:
                dst.insert(r.randrange(len(dst) + 1), generated.record(r, n + k) if k % 2 else f"new-{r.random()}")
            elif kind == "remove":
                del dst[r.randrange(len(dst))]
            elif kind == "move":
                dst.insert(r.randrange(len(dst)), dst.pop(r.randrange(len(dst))))
            else:
                i = r.randrange(len(dst))
                dst[i] = dict(dst[i], name="changed") if k % 2 else dst[i] + "-changed"
        out["compact"].append(patch_text(_options.compact_diff(src, dst)))
        out["default"].append(patch_text(_core.diff(src, dst)))
        out["jsonpatch"].append(patch_text(jsonpatch.make_patch(src, dst).patch))
    return out


BUILDERS = {
    "diff": diff_groups,
    "apply": apply_groups,
    "validate": validate_groups,
    "deepcopy": deepcopy_groups,
    "layer": layer_groups,
    "compact": compact_groups,
}
