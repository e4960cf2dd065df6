"""Workloads of the benchmark suite: documents, document pairs and patches.

Real documents are read in place from the bench-data folder (none is copied
into the repository); when it is missing, look-alikes are generated with a
fixed seed (`generated.py`) and the run says so. The size series (1 KB to
10 MB), the lists with moves and the patches are always generated, also with
fixed seeds, so two runs measure the same inputs.

Every workload belongs to one function (diff, apply, validate, deepcopy) and
builds its inputs only when it is run.
"""

from __future__ import annotations

import copy
import gzip
import json
import os
import random
from collections.abc import Callable
from dataclasses import dataclass
from functools import cache
from pathlib import Path

import jsonpatch

from benchmarks import generated
from benchmarks.generated import SEED

REPO = Path(__file__).resolve().parent.parent

# Real documents: name -> (file in bench-data, cut-out of the parsed document or None).
REAL = {
    "tweet": ("twitter.json", lambda d: d["statuses"][0]),
    "caniuse-feature": ("caniuse-db-1.0.30001813.json.gz", lambda d: d["data"]["flexbox"]),
    "twitter": ("twitter.json", None),
    "citm_catalog": ("citm_catalog.json", None),
    "canada": ("canada.json", None),
    "aws-endpoints": ("aws-endpoints.json", None),
    "caniuse-1800": ("caniuse-db-1.0.30001800.json.gz", None),
    "caniuse-1812": ("caniuse-db-1.0.30001812.json.gz", None),
    "caniuse-1813": ("caniuse-db-1.0.30001813.json.gz", None),
    "ghes-3.18": ("github-ghes-3.18.openapi.json.gz", None),
    "ghes-3.19": ("github-ghes-3.19.openapi.json.gz", None),
}

# Generated documents that grow: name -> builder.
SIZES = {"1KB": 1_000, "10KB": 10_000, "100KB": 100_000, "1MB": 1_000_000, "10MB": 10_000_000}
GROWN: dict[str, Callable[[], object]] = {f"records-{k}": (lambda v=v: generated.records(v)) for k, v in SIZES.items()}
LIST_SIZES = [10, 100, 1_000, 10_000, 100_000]
GROWN.update({f"list-{n}": (lambda n=n: {"items": generated.labels(n)}) for n in LIST_SIZES})


def find_data(explicit: str | None = None) -> Path | None:
    """The bench-data folder: --data, $BREVANDER_BENCH_DATA, or shared/bench-data
    beside the repository or beside one of its parents."""
    if explicit:
        return Path(explicit)
    if os.environ.get("BREVANDER_BENCH_DATA"):
        return Path(os.environ["BREVANDER_BENCH_DATA"])
    for parent in REPO.parents:
        candidate = parent / "shared" / "bench-data"
        if (candidate / "twitter.json").is_file():
            return candidate
    return None


class Library:
    """Parsed documents, each read or generated once per run.

    `doc(name)` and `twin(name)` are two independent parses of the same JSON
    text: equal, and sharing no objects beyond the interpreter's small-int
    cache, as two documents a real diff compares are.
    """

    def __init__(self, data: Path | None):
        self.data = data if data is not None and (data / "twitter.json").is_file() else None
        self.real = self.data is not None
        self._docs: dict[str, object] = {}
        self._twins: dict[str, object] = {}

    def source(self) -> str:
        if self.real:
            return f"real documents read in place from {self.data}"
        return (
            f"bench-data folder not found: the real documents are replaced by look-alikes "
            f"generated with seed {SEED} (pass --data DIR to use the real ones)"
        )

    @cache
    def text(self, name: str) -> str:
        if name in GROWN:
            return json.dumps(GROWN[name]())
        if not self.real:
            return json.dumps(generated.GENERATORS[name](random.Random(f"{SEED}-{name}")), ensure_ascii=False)
        file, cut = REAL[name]
        raw = self._file(file)
        return raw if cut is None else json.dumps(cut(json.loads(raw)), ensure_ascii=False)

    @cache
    def _file(self, file: str) -> str:
        path = self.data / file
        if file.endswith(".gz"):
            with gzip.open(path, "rt", encoding="utf-8") as f:
                return f.read()
        return path.read_text(encoding="utf-8")

    def doc(self, name: str):
        if name not in self._docs:
            self._docs[name] = json.loads(self.text(name))
        return self._docs[name]

    def twin(self, name: str):
        if name not in self._twins:
            self._twins[name] = json.loads(self.text(name))
        return self._twins[name]

    def forget(self) -> None:
        """Drop the parsed documents (the texts stay). Run between workloads, so
        that each one's documents and copies are laid out in fresh memory rather
        than scattered through the holes that earlier workloads left: an
        in-place call on a big document otherwise pays for cache misses that
        have nothing to do with it."""
        self._docs.clear()
        self._twins.clear()

    def size(self, name: str) -> int:
        return len(self.text(name).encode())


def nodes(doc) -> int:
    """Containers plus scalars."""
    count, stack = 0, [doc]
    while stack:
        x = stack.pop()
        count += 1
        if type(x) is dict:
            stack.extend(x.values())
        elif type(x) is list:
            stack.extend(x)
    return count


def reparse(doc):
    """An equal document sharing no objects with `doc`."""
    return json.loads(json.dumps(doc))


# ------------------------------------------------------------------ edits
# Each edit turns a document into a realistic later version of it. The result
# is re-parsed so that it shares no objects with the source, like two
# documents read from two files.


def _parts(doc):
    """The dicts, the lists and the scalar slots (container, key) of a document."""
    dicts, lists, leaves, stack = [], [], [], [doc]
    while stack:
        x = stack.pop()
        pairs = x.items() if type(x) is dict else enumerate(x)
        (dicts if type(x) is dict else lists).append(x)
        for k, v in pairs:
            if type(v) in (dict, list):
                stack.append(v)
            else:
                leaves.append((x, k))
    return dicts, lists, leaves


def changed(value, r: random.Random):
    if type(value) is bool:
        return not value
    if type(value) is int:
        return value + r.randrange(1, 100)
    if type(value) is float:
        return round(value * 1.5 + 1.25, 6)
    if type(value) is str:
        return value + " (edited)" if len(value) > 3 else r.choice(["y", "n", "a", "p"])
    return r.choice([0, "set", True])


def _change_scalars(leaves, count, r):
    for container, key in r.sample(leaves, min(count, len(leaves))):
        if key in container if type(container) is dict else key < len(container):
            container[key] = changed(container[key], r)


def _rename_keys(dicts, count, r):
    for d in r.sample(dicts, min(count, len(dicts))):
        if d:
            key = r.choice(list(d))
            d[key + "_renamed"] = d.pop(key)


def _list_edits(lists, count, r):
    lists = [x for x in lists if x]
    for _ in range(count):
        lst = r.choice(lists)
        if r.random() < 0.5 and len(lst) > 1:
            del lst[r.randrange(len(lst))]
        else:
            item = copy.deepcopy(r.choice(lst))
            if type(item) in (dict, list):
                _change_scalars(_parts(item)[2], 1, r)
            else:
                item = changed(item, r)
            lst.insert(r.randrange(len(lst) + 1), item)


def _moves(lists, count, r):
    lists = [x for x in lists if len(x) > 1 and any(y != x[0] for y in x)]
    for lst in r.sample(lists, min(count, len(lists))):  # one move per list: none undoes another
        while True:  # a move that changes the list: its item differs from the one it lands on
            i, j = r.randrange(len(lst)), r.randrange(len(lst))
            if lst[i] != lst[j]:
                break
        lst.insert(j, lst.pop(i))


def _move_changed(doc, r: random.Random) -> None:
    """The biggest container under a dict key moves to a new key and changes
    on the way: ten renamed keys in all, the move's and up to nine inside."""
    dicts = [d for d in _parts(doc)[0] if any(type(v) in (dict, list) for v in d.values())]
    if not dicts:
        return
    owner, key = max(
        ((d, k) for d in dicts for k, v in d.items() if type(v) in (dict, list)),
        key=lambda pair: nodes(pair[0][pair[1]]),
    )
    value = owner.pop(key)
    owner[key + "_renamed"] = value
    inner = _parts(value)[0]
    if inner:
        _rename_keys(inner, 9, r)
    else:
        _change_scalars(_parts(value)[2], 1, r)


def edit(doc, kind: str, seed: str):
    """A re-parsed copy of `doc` with the edit `kind`: equal, scalars,
    list-edits, moves, renamed, moved-changed, rewrite. Light edits touch about one node in
    2,000 (at least 2); a rewrite changes half the scalars, renames a key in a
    fifth of the dicts and reorders a fifth of the lists."""
    r = random.Random(f"{SEED}-{seed}-{kind}")
    out = reparse(doc)
    dicts, lists, leaves = _parts(out)
    light = max(2, nodes(doc) // 2000)
    if kind == "scalars":
        _change_scalars(leaves, light, r)
    elif kind == "renamed":
        _rename_keys(dicts, light, r)
    elif kind == "list-edits":
        _list_edits(lists, light, r)
    elif kind == "moves":
        _moves(lists, light, r)
    elif kind == "moved-changed":
        _move_changed(out, r)
    elif kind == "rewrite":
        _change_scalars(leaves, len(leaves) // 2, r)
        _rename_keys(dicts, len(dicts) // 5, r)
        for lst in r.sample(lists, len(lists) // 5):
            r.shuffle(lst)
    elif kind != "equal":
        raise ValueError(kind)
    return reparse(out)


def moved(items: list, count: int, seed: str) -> list:
    """`items` with `count` of them moved to other places."""
    r = random.Random(f"{SEED}-{seed}-moved-{count}")
    out = list(items)
    for _ in range(count):
        out.insert(r.randrange(len(out)), out.pop(r.randrange(len(out))))
    return out


# ---------------------------------------------------------------- patches


def _escape(token) -> str:
    return str(token).replace("~", "~0").replace("/", "~1")


def _descend(doc, r: random.Random):
    """A random container of `doc` and its pointer, found by a random descent."""
    node, path = doc, ""
    while True:
        children = [
            (k, v) for k, v in (node.items() if type(node) is dict else enumerate(node)) if type(v) in (dict, list)
        ]
        if not children or (path and r.random() < 0.2):
            return node, path
        key, node = r.choice(children)
        path += "/" + _escape(key)


def _small_value(r: random.Random, i: int):
    return r.choice([i, f"value {i}", i * 0.5, True, None, {"id": i, "tag": "new"}, [i, "x"]])


def _small(value) -> bool:
    return type(value) not in (dict, list) or nodes(value) <= 16


def _operation(doc, r: random.Random, i: int) -> dict:
    node, path = _descend(doc, r)
    # Replaces, removes, tests, moves and copies touch small values only, as
    # real patches do: a patch that removes or tests half the document is rare.
    keys = list(node) if type(node) is dict else range(len(node))
    key = next((k for k in (r.choice(keys) for _ in range(8 if keys else 0)) if _small(node[k])), None)
    kind = r.choices(["replace", "add", "remove", "move", "copy", "test"], [35, 20, 12, 10, 5, 18])[0]
    if kind == "add" or key is None:
        where = f"new{i}" if type(node) is dict else r.choice([r.randrange(len(node) + 1), "-"])
        return {"op": "add", "path": f"{path}/{_escape(where)}", "value": _small_value(r, i)}
    target = f"{path}/{_escape(key)}"
    if kind == "replace":
        old = node[key]
        value = changed(old, r) if type(old) not in (dict, list) else _small_value(r, i)
        return {"op": "replace", "path": target, "value": value}
    if kind == "remove":
        return {"op": "remove", "path": target}
    if kind == "test":
        return {"op": "test", "path": target, "value": copy.deepcopy(node[key])}
    # move and copy within the same container: a renamed key or a reordered item
    dest = f"renamed{i}" if type(node) is dict else r.randrange(len(node) if kind == "move" else len(node) + 1)
    return {"op": kind, "from": target, "path": f"{path}/{_escape(dest)}"}


def random_patch(doc, count: int, seed: str) -> list:
    """A valid patch of `count` operations on `doc`: a realistic mix of
    replaces, adds, removes, tests, and moves and copies within a container.
    Each operation is made against the document as the earlier ones left it."""
    r = random.Random(f"{SEED}-{seed}-patch-{count}")
    work = reparse(doc)
    patch = []
    for i in range(count):
        op = _operation(work, r, i)
        work = jsonpatch.apply_patch(work, [copy.deepcopy(op)], in_place=True)
        patch.append(op)
    return patch


# -------------------------------------------------------------- workloads


@dataclass
class Workload:
    """One measured case: a function and the inputs it is timed on.

    `build` returns the inputs: for diff {"src", "dst", "twin"}, for apply
    {"doc", "patch"}, for validate {"patch"}, for deepcopy {"doc"}. Workloads
    of a `series` draw the size chart; `size` is the document's JSON size.
    """

    function: str
    name: str
    build: Callable[[], dict]
    quick: bool = False
    series: str | None = None
    size: Callable[[], int] | None = None
    # A diff of a real document, edited, or of two real versions of one.
    real: bool = False
    # A diff of lists whose matching up is quadratic in jsonpatch 1.35 and
    # later: reordered, shuffled and repeated items.
    matching_worst: bool = False


# Edits per real document: the ones that are realistic for its shape.
DIFF_EDITS = {
    "tweet": ["scalars", "rewrite"],
    "caniuse-feature": ["scalars", "renamed"],
    "twitter": ["equal", "scalars", "list-edits", "moves", "rewrite", "moved-changed"],
    "citm_catalog": ["equal", "scalars", "list-edits", "renamed", "moved-changed"],
    "canada": ["equal", "scalars", "list-edits", "moved-changed"],
    "aws-endpoints": ["equal", "scalars", "renamed", "moves", "moved-changed"],
}
QUICK_DIFF = {
    ("tweet", "scalars"),
    ("tweet", "rewrite"),
    ("caniuse-feature", "scalars"),
    ("twitter", "scalars"),
    ("twitter", "moves"),
    ("aws-endpoints", "renamed"),
}
PAIRS = [("caniuse-1812", "caniuse-1813"), ("caniuse-1800", "caniuse-1813"), ("ghes-3.18", "ghes-3.19")]
DEEPCOPY_DOCS = [
    "tweet",
    "caniuse-feature",
    "twitter",
    "citm_catalog",
    "canada",
    "aws-endpoints",
    "caniuse-1813",
    "ghes-3.19",
]
QUICK_DOCS = {"tweet", "caniuse-feature", "twitter", "aws-endpoints", "records-1KB", "records-10KB", "records-100KB"}
# Patch sizes per document for apply and validate.
PATCHES = {
    "tweet": [10, 100],
    "caniuse-feature": [10, 100, 1_000],
    "twitter": [10, 100, 1_000, 10_000],
    "citm_catalog": [10, 100, 1_000, 10_000],
    "aws-endpoints": [10, 100, 1_000],
    "caniuse-1813": [100],
}
QUICK_PATCHES = {("tweet", 10), ("twitter", 100), ("twitter", 1_000), ("twitter", 10_000), ("caniuse-feature", 100)}


def _small_pair(lib: Library, name: str) -> dict:
    src = lib.doc(name)
    dst = edit(src, "scalars", name)
    return {"src": src, "dst": dst, "patch": jsonpatch.make_patch(src, dst).patch}


# Small documents, as web services diff them on every request: 3 members, and
# about 80 nodes.
LAYER_CASES: dict[str, Callable[[Library], dict]] = {
    "3 members": lambda lib: {
        "src": {"name": "brevander", "version": 3, "tags": ["json", "patch"]},
        "dst": {"name": "brevander", "version": 4, "tags": ["patch", "json"]},
        "patch": [
            {"op": "replace", "path": "/version", "value": 4},
            {"op": "move", "from": "/tags/0", "path": "/tags/1"},
        ],
    },
    "records-1KB scalars": lambda lib: _small_pair(lib, "records-1KB"),
}


def matching_worst_case(n: int, kind: str) -> Callable[[], dict]:
    """Lists on which difflib's matching is quadratic: `n` distinct ints
    shuffled, or `n` items of three values with every item changed."""

    def build():
        r = random.Random(f"{SEED}-{kind}-{n}")
        if kind == "shuffled":
            src = list(range(n))
            dst = list(src)
            r.shuffle(dst)
        else:
            src = [r.randrange(3) for _ in range(n)]
            dst = [(x + 1) % 3 for x in src]
        return {"src": src, "dst": dst, "twin": list(src)}

    return build


def diff_case(lib: Library, src_name: str, dst: Callable[[], object]):
    return lambda: {"src": lib.doc(src_name), "dst": dst(), "twin": lib.twin(src_name)}


def all_workloads(lib: Library) -> list[Workload]:
    out: list[Workload] = []
    size = lambda name: lambda: lib.size(name)  # noqa: E731

    # diff: real documents with edits, real version pairs, growing documents, lists with moves
    for doc, kinds in DIFF_EDITS.items():
        for kind in kinds:
            out.append(
                Workload(
                    "diff",
                    f"{doc} {kind}",
                    diff_case(lib, doc, lambda doc=doc, kind=kind: edit(lib.doc(doc), kind, doc)),
                    quick=(doc, kind) in QUICK_DIFF,
                    real=True,
                )
            )
    for a, b in PAIRS:
        out.append(Workload("diff", f"{a} -> {b}", diff_case(lib, a, lambda b=b: lib.doc(b)), real=True))
    for label in SIZES:
        name = f"records-{label}"
        out.append(
            Workload(
                "diff",
                f"{name} scalars",
                diff_case(lib, name, lambda name=name: edit(lib.doc(name), "scalars", name)),
                quick=name in QUICK_DOCS,
                series="size",
                size=size(name),
            )
        )
    for label in ["1KB", "10KB", "100KB", "1MB"]:
        name = f"records-{label}"
        out.append(
            Workload(
                "diff",
                f"{name} rewrite",
                diff_case(lib, name, lambda name=name: edit(lib.doc(name), "rewrite", name)),
                quick=label in ("1KB", "10KB"),
            )
        )
    out.append(Workload("diff", "records-1MB equal", diff_case(lib, "records-1MB", lambda: lib.twin("records-1MB"))))
    for n in LIST_SIZES:
        name, k = f"list-{n}", max(1, n // 1000)
        out.append(
            Workload(
                "diff",
                f"{name} {k} moved",
                diff_case(lib, name, lambda name=name, k=k: {"items": moved(lib.doc(name)["items"], k, name)}),
                quick=n <= 10_000,
                series="list",
                size=lambda n=n: n,
            )
        )
    for k in [1, 100]:
        name = "list-10000"
        out.append(
            Workload(
                "diff",
                f"{name} {k} moved",
                diff_case(lib, name, lambda name=name, k=k: {"items": moved(lib.doc(name)["items"], k, name)}),
            )
        )
    for kind in REORDERS:
        for n in REORDER_SIZES:
            out.append(
                Workload(
                    "diff",
                    f"labels-{n:,} {kind}",
                    reordered(n, kind),
                    series=f"reorder {kind}",
                    size=lambda n=n: n,
                    matching_worst=True,
                )
            )

    # lists whose matching up is quadratic in jsonpatch 1.35 and later
    for n in [1_000, 4_000]:
        out.append(Workload("diff", f"list-{n} shuffled", matching_worst_case(n, "shuffled"), matching_worst=True))
    out.append(Workload("diff", "list-2000 repeated", matching_worst_case(2_000, "repeated"), matching_worst=True))

    # apply and validate: patches of 10 to 10,000 operations
    for doc, counts in PATCHES.items():
        for count in counts:
            patch = cache(lambda doc=doc, count=count: random_patch(lib.doc(doc), count, doc))
            quick = (doc, count) in QUICK_PATCHES
            out.append(
                Workload(
                    "apply",
                    f"{doc} {count} ops",
                    lambda doc=doc, patch=patch: {"doc": lib.doc(doc), "patch": patch()},
                    quick=quick,
                )
            )
            out.append(Workload("validate", f"{doc} {count} ops", lambda patch=patch: {"patch": patch()}, quick=quick))
    real_patch = cache(lambda: jsonpatch.make_patch(lib.doc("caniuse-1812"), lib.doc("caniuse-1813")).patch)
    out.append(
        Workload("apply", "caniuse-1812 -> 1813 patch", lambda: {"doc": lib.doc("caniuse-1812"), "patch": real_patch()})
    )
    out.append(Workload("validate", "caniuse-1812 -> 1813 patch", lambda: {"patch": real_patch()}))
    for label in SIZES:
        name = f"records-{label}"
        out.append(
            Workload(
                "apply",
                f"{name} 100 ops",
                lambda name=name: {"doc": lib.doc(name), "patch": random_patch(lib.doc(name), 100, name)},
                quick=name in QUICK_DOCS,
                series="size",
                size=size(name),
            )
        )

    # the Python layer: make_patch and apply_patch against the bare core calls, on small documents
    for name, case in LAYER_CASES.items():
        out.append(Workload("layer", name, lambda case=case: case(lib), quick=True))

    # deepcopy: every document
    for doc in DEEPCOPY_DOCS:
        out.append(Workload("deepcopy", doc, lambda doc=doc: {"doc": lib.doc(doc)}, quick=doc in QUICK_DOCS))
    for label in SIZES:
        name = f"records-{label}"
        out.append(
            Workload(
                "deepcopy",
                name,
                lambda name=name: {"doc": lib.doc(name)},
                quick=name in QUICK_DOCS,
                series="size",
                size=size(name),
            )
        )
    out += compact_workloads([w for w in out if w.function == "diff"])
    return out


# ------------------------------------------------------------- reordering

# A reordered list costs a diff the most pairings of removals with additions:
# the growth from the smaller size to the larger tells whether one pairing
# costs more as the list grows. (Two sizes only: each group of the larger one
# takes about a minute while the growth is quadratic.)
REORDERS = ["reversed", "shuffled"]
REORDER_SIZES = [5_000, 20_000]


def reordered(count: int, kind: str) -> Callable[[], dict]:
    """A list of `count` distinct labels, and the same labels reversed or
    shuffled."""

    def build():
        items = generated.labels(count)
        out = list(items)
        if kind == "reversed":
            out.reverse()
        else:
            random.Random(f"{SEED}-shuffled-{count}").shuffle(out)
        text = json.dumps(items)
        return {"src": json.loads(text), "twin": json.loads(text), "dst": json.loads(json.dumps(out))}

    return build


# ---------------------------------------------------------------- compact

FRONT_INSERTS = {200_000: False, 20_000: True}  # records -> part of the quick run


def front_insert(count: int) -> Callable[[], dict]:
    """A list of `count` records and the same list with one record inserted at
    its front (the edit that a positional diff turns into a chain of changes)."""

    def build():
        r = random.Random(f"{SEED}-front-{count}")
        rows = [generated.record(r, i) for i in range(count)]
        text = json.dumps(rows)
        return {
            "src": json.loads(text),
            "twin": json.loads(text),
            "dst": json.loads(json.dumps([generated.record(r, count)] + rows)),
        }

    return build


def compact_workloads(diffs: list[Workload]) -> list[Workload]:
    """The compact diff on every diff workload, and on front insertions."""
    out = [
        Workload(
            "compact",
            w.name,
            w.build,
            quick=w.quick,
            **({"series": w.series, "size": w.size} if (w.series or "").startswith("reorder") else {}),
        )
        for w in diffs
    ]
    for count, quick in FRONT_INSERTS.items():
        out.append(
            Workload(
                "compact",
                f"records-{count:,} one inserted at the front",
                front_insert(count),
                quick=quick,
                series="front",
            )
        )
    return out
