"""Fuzz targets: one per native function, each drawing one hostile case.

The test module runs them briefly with every test run; `scripts/fuzz` runs
them for a time budget and prints the counts.
"""

import copy
from collections import Counter

import jsonpatch
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from brevander import _api, _core, _options
from support import strategies_hostile as h

# Outcomes seen, per function: "returned" or the exception's type name.
outcomes = {
    name: Counter()
    for name in ("diff", "compact_diff", "matched_diff", "apply", "options_apply", "validate", "deepcopy")
}
# Patches from diff checked by applying them with jsonpatch.
round_trips = Counter()


def diff_target(name, diff, options=None):
    """A fuzz target for `diff`, a function of two documents that returns a
    patch or None: `_core.diff` and the compact and matched diffs of
    `_options`. `options` draws the arguments after the documents, and
    whether jsonpatch can apply the patch they give (a patch with append
    operations or tests of NaN it cannot)."""

    def fuzz(data):
        case = h.new_case()
        src = data.draw(st.one_of(h.DOCUMENTS, h.PLAIN_DOCUMENTS), label="src")
        dst = data.draw(st.one_of(h.DOCUMENTS, h.PLAIN_DOCUMENTS, st.just(src)), label="dst")
        extra, applicable = data.draw(options, label="options") if options is not None else ((), True)
        case.victims += [src, dst]
        outcome = h.run_case(diff, (src, dst, *extra), case, [src, dst])
        outcomes[name][outcome] += 1
        if applicable and outcome == "returned" and not case.mutates and h.plain_json(src) and h.plain_json(dst):
            # The hostile scalars (huge integers, NaN, signed zeros, odd texts) in
            # plain containers: the patch must still turn src into dst.
            patch = diff(src, dst, *extra)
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
# moves, test_ops, append, copy: the patches jsonpatch applies are those
# without append operations and without tests.
fuzz_matched_diff = diff_target(
    "matched_diff",
    _options.matched_diff,
    st.tuples(st.booleans(), st.booleans(), st.booleans(), st.booleans()).map(
        lambda flags: (flags, not flags[1] and not flags[2])
    ),
)


def _apply_case(data):
    """A case of apply: its document, patch and `in_place` (a non-bool
    among them), and the inputs that must come out unchanged."""
    case = h.new_case()
    obj = data.draw(h.DOCUMENTS, label="obj")
    case.victims.append(obj)
    patch = data.draw(h.PATCHES, label="patch")
    in_place = data.draw(st.sampled_from([False] * 4 + [True] * 3 + [0]), label="in_place")
    return case, obj, patch, in_place, [] if in_place is True else [obj]


def fuzz_apply(data):
    case, obj, patch, in_place, watched = _apply_case(data)
    get_operation = data.draw(h.GET_OPERATIONS, label="get_operation")
    add_stage = data.draw(h.ADD_STAGES, label="add_stage")
    args = (patch, obj, in_place, get_operation, add_stage)
    outcome = h.run_case(_core.apply, args, case, watched)
    outcomes["apply"][outcome] += 1


# What the apply of `_options` reports when its run or add-stage callable
# (the package's own, in use) answers something other than a pair.
BROKEN_PAIR = frozenset({"a journaled step answered no (document, undo) pair"})


def _run_and_stage(journaled):
    """The run and add-stage callables of the package's layer for the apply
    of `_options`, over jsonpatch's own operations, or hostile stand-ins;
    and whether both are the real ones."""
    run = _api._runner(h.get_operation, journaled)
    stage = _api._add_stager(h.get_operation, journaled)
    return st.tuples(h.callables(run), h.callables(stage)).map(lambda pair: (pair, pair[0] is run and pair[1] is stage))


def fuzz_options_apply(data):
    case, obj, patch, in_place, watched = _apply_case(data)
    atomic = data.draw(st.sampled_from([False, False, True, 0]), label="atomic")
    # The bits 1 (tests compare as JSON), 2 (NaN matches NaN), 4 (a move
    # checks its target first), and numbers that are not modes.
    mode = data.draw(st.sampled_from([0, 1, 2, 3, 5, 7, -1, 2**40]), label="mode")
    get_operation = data.draw(h.GET_OPERATIONS, label="get_operation")
    (run, stage), real = data.draw(_run_and_stage(atomic is True), label="run and stage")
    args = (patch, obj, in_place, atomic, mode, get_operation, run, stage)
    outcome = h.run_case(_options.apply, args, case, watched, frozenset() if real else BROKEN_PAIR)
    outcomes["options_apply"][outcome] += 1


def fuzz_validate(data):
    case = h.new_case()
    patch = data.draw(h.PATCHES, label="patch")
    check = data.draw(h.CHECKS, label="check")
    outcome = h.run_case(_core.validate, (patch, check), case, [patch])
    outcomes["validate"][outcome] += 1


def fuzz_deepcopy(data):
    case = h.new_case()
    x = data.draw(h.DOCUMENTS, label="x")
    case.victims.append(x)
    outcome = h.run_case(_core.deepcopy, (x,), case, [x])
    outcomes["deepcopy"][outcome] += 1


TARGETS = {
    "diff": fuzz_diff,
    "compact_diff": fuzz_compact_diff,
    "matched_diff": fuzz_matched_diff,
    "apply": fuzz_apply,
    "options_apply": fuzz_options_apply,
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
