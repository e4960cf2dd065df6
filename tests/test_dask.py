"""The Dask recipe of docs/dask.md, run as written with Dask's
multiprocessing scheduler: the same patches and documents as a plain loop,
with JsonPatch objects pickled between processes both ways."""

import json
import os
import random
import re
from pathlib import Path

import pytest

import brevander

db = pytest.importorskip("dask.bag", reason="Dask is a test dependency (the `test` extra)")

RECIPE = Path(__file__).resolve().parent.parent / "docs" / "dask.md"
PAIRS = 40


def recipe():
    """The namespace that the Python block of docs/dask.md makes. Its
    functions belong to no importable module, so Dask's pickler sends them to
    the workers by value, as it would a user's script's."""
    blocks = re.findall(r"```python\n(.*?)```", RECIPE.read_text(), re.DOTALL)
    assert len(blocks) == 1, "docs/dask.md holds one Python block, the recipe"
    namespace = {"__name__": "dask_recipe"}
    exec(compile(blocks[0], str(RECIPE), "exec"), namespace)
    return namespace


def version(rng, depth=0):
    """A random JSON document of a few levels."""
    kind = rng.choice(["dict", "list", "scalar"] if depth < 3 else ["scalar"])
    if kind == "dict":
        return {rng.choice("abcdef"): version(rng, depth + 1) for _ in range(rng.randint(0, 4))}
    if kind == "list":
        return [version(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    return rng.choice([None, True, rng.randint(-3, 3), rng.random(), rng.choice(["x", "y", "\u00e9"])])


def changed(rng, doc):
    """`doc` with a few of its values changed, added, removed or moved about."""
    if isinstance(doc, dict):
        new = {key: changed(rng, value) if rng.random() < 0.7 else version(rng, 2) for key, value in doc.items()}
        if rng.random() < 0.3:
            new[rng.choice("ghij")] = version(rng, 2)
        if new and rng.random() < 0.3:
            del new[rng.choice(list(new))]
        return new
    if isinstance(doc, list):
        new = [changed(rng, item) for item in doc]
        if rng.random() < 0.4:
            new.insert(rng.randint(0, len(new)), version(rng, 2))
        if len(new) > 1 and rng.random() < 0.4:
            new.append(new.pop(0))
        return new
    return doc if rng.random() < 0.5 else version(rng, 3)


@pytest.fixture(scope="module")
def versions(tmp_path_factory):
    """A JSON Lines file of {"old", "new"} pairs, and the pairs."""
    rng = random.Random(20261219)
    pairs = []
    for _ in range(PAIRS):
        old = version(rng)
        pairs.append({"old": old, "new": changed(rng, old)})
    path = tmp_path_factory.mktemp("dask") / "versions.jsonl"
    path.write_text("".join(json.dumps(pair) + "\n" for pair in pairs))
    return path, pairs


def test_recipe_gives_what_a_loop_gives(versions):
    path, pairs = versions
    patches, results = recipe()["patches_and_results"](str(path))
    loop = [brevander.make_patch(pair["old"], pair["new"]) for pair in pairs]
    assert all(type(patch) is brevander.JsonPatch for patch in patches)
    assert [patch.patch for patch in patches] == [patch.patch for patch in loop]
    assert results == [patch.apply(pair["old"]) for pair, patch in zip(pairs, loop)]
    assert results == [pair["new"] for pair in pairs]
    assert any(patch.patch for patch in loop), "the generated versions differ"


def applied_in(item):
    """The document with the patch applied, and the process that applied it."""
    doc, patch = item
    return patch.apply(doc), os.getpid()


def test_patches_made_here_apply_in_the_workers(versions):
    _, pairs = versions
    items = [(pair["old"], brevander.make_patch(pair["old"], pair["new"], compact=True)) for pair in pairs]
    done = db.from_sequence(items, npartitions=4).map(applied_in).compute(scheduler="processes")
    assert [result for result, _ in done] == [pair["new"] for pair in pairs]
    assert os.getpid() not in {pid for _, pid in done}
