"""Whether a made patch is right, and when jsonpatch's own output order is
fixed."""

import copy

import jsonpatch

import brevander

from .equality import json_form, strict


def sound(ops, src, dst):
    """Whether jsonpatch's own apply turns `src` into `dst` as JSON sees them,
    with copies of `ops` and `src`."""
    try:
        result = jsonpatch.JsonPatch(copy.deepcopy(ops)).apply(copy.deepcopy(src))
    except Exception:
        return False
    return json_form(result) == json_form(dst)


def moves_into_own_descendant(patch):
    """The moves of `patch` whose path lies inside their own "from" (RFC 6902
    forbids them)."""
    return [op for op in patch if op["op"] == "move" and op["path"].startswith(op["from"] + "/")]


def check_sound(make, src, dst):
    """The patch `make(src, dst)`, checked and returned for further checks: it
    is made, it leaves both inputs alone, it moves no value into its own
    descendant, and jsonpatch's apply and brevander's (each on copies) turn
    `src` into `dst`, compared strictly in any key order."""
    before = strict((src, dst))
    patch = make(src, dst)
    assert patch is not None
    assert strict((src, dst)) == before, "the inputs changed"
    assert not moves_into_own_descendant(patch), patch
    for apply in (jsonpatch.apply_patch, brevander.apply_patch):
        result = apply(copy.deepcopy(src), copy.deepcopy(patch))
        assert strict(result, ordered=False) == strict(dst, ordered=False), (src, dst, patch, result)
    return patch


def order_is_determined(src, dst):
    """Whether jsonpatch's make_patch emits its operations in one order only.

    jsonpatch walks the keys of each pair of dicts in set order; the order is
    fixed only where every pair of dicts has at most one added key, one removed
    key and one common key whose value changes.
    """
    if isinstance(src, dict) and isinstance(dst, dict):
        common = src.keys() & dst.keys()
        changed = [k for k in common if strict(src[k], ordered=False) != strict(dst[k], ordered=False)]
        if len(dst.keys() - src.keys()) > 1 or len(src.keys() - dst.keys()) > 1:
            return False
        return len(changed) <= 1 and all(order_is_determined(src[k], dst[k]) for k in changed)
    if isinstance(src, list) and isinstance(dst, list):
        return all(order_is_determined(a, b) for a, b in zip(src, dst))
    return True


def keys_jsonpatch_misreads(doc):
    """Whether `doc` has a dict key that jsonpatch's position arithmetic
    misreads: "" (the parent path of "/1" and of "//1" is "" for both, so it
    re-expresses positions in the wrong list) or a numeric text (taken for a
    list index). Its patches for such documents can differ from ours and still
    be sound."""
    stack = [doc]
    while stack:
        value = stack.pop()
        if isinstance(value, dict):
            if any(key == "" or str(key).strip().lstrip("-").isdigit() for key in value):
                return True
            stack.extend(value.values())
        elif isinstance(value, list):
            stack.extend(value)
    return False
