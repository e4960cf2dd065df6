"""diff of reordered lists, whose pairings of removals with additions read the
list positions off one order of the list's items instead of re-expressing
every later operation: the patches are still those of the re-expression,
written out below as a plain model of the positional diff of permutations,
and every patch, compact ones too, gives dst."""

import copy
import random

import jsonpatch
import pytest
from hypothesis import given, settings

from brevander._core import diff
from brevander._options import compact_diff
from support.equality import json_form
from support.strategies_lists import reordered_lists


def reexpressed(src, dst):
    """The positional diff of two lists of distinct ints (dst a
    permutation of src), with each pairing re-expressing every later
    operation's list positions one by one."""
    ops, pending = [], {}

    def take_back(op, inserted):
        # `op` never happened (`inserted`: its removed item stays): the
        # positions after it move around the item, which moves with them.
        at = next(k for k, o in enumerate(ops) if o is op)
        s = op["path"]
        for later in ops[at + 1 :]:
            for key in (["from"] if later["op"] == "move" else []) + ["path"]:
                target = key == "path" and later["op"] in ("add", "move")
                p = later[key]
                if inserted:
                    amount = 1 if p > s or (p == s and not target) else 0
                else:
                    amount = -1 if p > s else 0
                later[key] = p + amount
                site = p + amount if inserted else p
                s += (1 if s >= site else 0) if target else (-1 if s > site else 0)
        del ops[at]
        return s

    for i, (a, b) in enumerate(zip(src, dst)):
        if a == b:
            continue
        added = pending.pop(a, None)
        if added is not None and added["op"] == "add":
            at = take_back(added, False)
            start, end = i - (i > at), at - (at > i)
            if start != end:
                ops.append({"op": "move", "from": start, "path": end})
        else:
            ops.append({"op": "remove", "path": i})
            pending[a] = ops[-1]
        removed = pending.pop(b, None)
        if removed is not None and removed["op"] == "remove":
            at = take_back(removed, True)
            if at != i:
                ops.append({"op": "move", "from": at, "path": i})
        else:
            ops.append({"op": "add", "path": i, "value": b})
            pending[b] = ops[-1]
    return written(ops)


def written(ops):
    """The operations as diff writes them: a remove directly followed by an
    add at its path is one replace."""
    out, k = [], 0
    while k < len(ops):
        op = ops[k]
        if op["op"] == "remove" and k + 1 < len(ops) and ops[k + 1]["op"] == "add" and ops[k + 1]["path"] == op["path"]:
            out.append({"op": "replace", "path": f"/{op['path']}", "value": ops[k + 1]["value"]})
            k += 2
            continue
        d = {"op": op["op"]}
        if "from" in op:
            d["from"] = f"/{op['from']}"
        d["path"] = f"/{op['path']}"
        if "value" in op:
            d["value"] = op["value"]
        out.append(d)
        k += 1
    return out


def gives_dst(patch, src, dst):
    result = jsonpatch.apply_patch(copy.deepcopy(src), copy.deepcopy(patch))
    return json_form(result) == json_form(dst)


def test_model_matches_a_written_case():
    # Three items rotated by one: each add pending at a position is taken
    # back by the removal of its item one position on, which leaves nothing;
    # the removal of 0 is then paired with its addition at the end.
    assert reexpressed([0, 1, 2], [1, 2, 0]) == [{"op": "move", "from": "/0", "path": "/2"}]
    # The removal of 0, taken back, moves the pending removal of 1 up to 2,
    # past the pending add of 2 at 0; the add taken back then moves it down
    # again, into the move from 1, which the last pairing moves up to 2.
    assert reexpressed([0, 1, 2], [2, 0, 1]) == [{"op": "move", "from": "/2", "path": "/0"}]


@settings(max_examples=400, deadline=None)
@given(reordered_lists(distinct=True))
def test_permutations_match_the_reexpression(pair):
    src, dst = pair
    patch = diff(src, dst)
    assert patch == reexpressed(src, dst)
    assert gives_dst(patch, src, dst)


@pytest.mark.parametrize("kind", ["reversed", "shuffled", "halves swapped", "every other"])
def test_long_reorderings_match_the_reexpression(kind):
    src = list(range(1200))
    dst = {
        "reversed": src[::-1],
        "shuffled": random.Random(1200).sample(src, len(src)),
        "halves swapped": src[600:] + src[:600],
        "every other": src[::2] + src[1::2],
    }[kind]
    patch = diff(src, dst)
    assert patch == reexpressed(src, dst)
    assert gives_dst(patch, src, dst)


@settings(max_examples=300, deadline=None)
@given(reordered_lists(max_size=80, distinct=False))
def test_reordered_lists_with_repeats_give_dst(pair):
    src, dst = pair
    for engine in (diff, compact_diff):
        patch = engine(copy.deepcopy(src), copy.deepcopy(dst))
        assert patch is not None
        assert gives_dst(patch, src, dst), (engine.__name__, src, dst, patch)


@pytest.mark.parametrize("records", [False, True], ids=["ints", "records"])
@pytest.mark.parametrize("kind", ["reversed", "shuffled"])
def test_long_compact_reorderings_give_dst(kind, records):
    src = [{"id": i, "name": f"n{i}"} for i in range(3000)] if records else list(range(3000))
    dst = src[::-1] if kind == "reversed" else random.Random(3000).sample(src, len(src))
    assert gives_dst(compact_diff(src, dst), src, dst)
