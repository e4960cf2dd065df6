"""Fuzz targets: one per native function, each drawing one hostile case.

The test module runs them briefly with every test run; `scripts/fuzz` runs
them for a time budget and prints the counts.
"""

import copy
from collections import Counter

import jsonpatch
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from brevander import _core, _options
from support import strategies_hostile as h

# Outcomes seen, per function: "returned" or the exception's type name.
outcomes = {name: Counter() for name in ("diff", "compact_diff", "apply", "validate", "deepcopy")}
# Patches from diff checked by applying them with jsonpatch.
round_trips = Counter()


def diff_target(name, diff):
    """A fuzz target for `diff`, a function of two documents that returns a
    patch or None: `_core.diff` and the compact diff of `_options`."""

    def fuzz(data):
        case = h.new_case()
        src = data.draw(st.one_of(h.DOCUMENTS, h.PLAIN_DOCUMENTS), "src")
        dst = data.draw(st.one_of(h.DOCUMENTS, h.PLAIN_DOCUMENTS, st.just(src)), "dst")
        case.victims += [src, dst]
        outcome = h.run_case(diff, (src, dst), case, [src, dst])
        outcomes[name][outcome] += 1
        if outcome == "returned" and not case.mutates and h.plain_json(src) and h.plain_json(dst):
            # The hostile scalars (huge integers, NaN, signed zeros, odd texts) in
            # plain containers: the patch must still turn src into dst.
            patch = diff(src, dst)
            # jsonpatch rejects every replace whose last token is "-", even of a
            # dict member named "-", and makes such patches itself.
            if patch is not None and not any(op["op"] == "replace" and op["path"].endswith("/-") for op in patch):
                result = jsonpatch.apply_patch(src, copy.deepcopy(patch))
                assert h.typed(result) == h.typed(dst), patch
                round_trips[name] += 1

    fuzz.__name__ = f"fuzz_{name}"
    return fuzz


fuzz_diff = diff_target("diff", _core.diff)
fuzz_compact_diff = diff_target("compact_diff", _options.compact_diff)


def fuzz_apply(data):
    case = h.new_case()
    obj = data.draw(h.DOCUMENTS, "obj")
    case.victims.append(obj)
    patch = data.draw(h.PATCHES, "patch")
    in_place = data.draw(st.sampled_from([False] * 4 + [True] * 3 + [0]), "in_place")
    get_operation = data.draw(h.GET_OPERATIONS, "get_operation")
    add_stage = data.draw(h.ADD_STAGES, "add_stage")
    watched = [] if in_place is True else [obj]
    args = (patch, obj, in_place, get_operation, add_stage)
    outcome = h.run_case(_core.apply, args, case, watched)
    outcomes["apply"][outcome] += 1


def fuzz_validate(data):
    case = h.new_case()
    patch = data.draw(h.PATCHES, "patch")
    check = data.draw(h.CHECKS, "check")
    outcome = h.run_case(_core.validate, (patch, check), case, [patch])
    outcomes["validate"][outcome] += 1


def fuzz_deepcopy(data):
    case = h.new_case()
    x = data.draw(h.DOCUMENTS, "x")
    case.victims.append(x)
    outcome = h.run_case(_core.deepcopy, (x,), case, [x])
    outcomes["deepcopy"][outcome] += 1


TARGETS = {
    "diff": fuzz_diff,
    "compact_diff": fuzz_compact_diff,
    "apply": fuzz_apply,
    "validate": fuzz_validate,
    "deepcopy": fuzz_deepcopy,
}


def fuzz_test(target, max_examples, **extra):
    """`target` as a hypothesis test of `max_examples` cases."""
    return settings(
        max_examples=max_examples,
        deadline=None,
        suppress_health_check=list(HealthCheck),
        **extra,
    )(given(st.data())(target))
