"""Strict equality of documents, and the containers of a document."""

import math
from collections.abc import MutableMapping, MutableSequence

import jsonpatch


def strict(value, ordered=True):
    """A comparable form of `value` that keeps types and float signs, and the
    order of dict keys unless `ordered` is false: 1, 1.0 and True differ, so
    do 0.0 and -0.0, a dict and a dict subclass, a list and a tuple; NaN is
    NaN. Values of any other type compare by their type and `==`."""
    kind = type(value).__name__
    if isinstance(value, dict):
        items = [(strict(k, ordered), strict(v, ordered)) for k, v in value.items()]
        return (kind, items if ordered else sorted(items, key=repr))
    if isinstance(value, (list, tuple)):
        return (kind, [strict(v, ordered) for v in value])
    if isinstance(value, float):
        return (kind, "nan" if math.isnan(value) else repr(value))
    if isinstance(value, jsonpatch.JsonPatch):
        return (kind, strict(value.patch, ordered))
    return (kind, value)


def strict_equal(a, b, ordered=True):
    """Whether `a` and `b` have the same `strict` form."""
    return strict(a, ordered) == strict(b, ordered)


def json_form(value):
    """`value` as JSON sees it: mappings by their content whatever their class
    and in no key order, sequences by their items, numbers with their types
    (True, 1 and 1.0 differ, so do 0.0 and -0.0, while NaN is NaN); any other
    value by its type and ==."""
    if isinstance(value, MutableMapping):
        return ("object", sorted(((k, json_form(v)) for k, v in value.items()), key=repr))
    if isinstance(value, MutableSequence):
        return ("array", [json_form(v) for v in value])
    if isinstance(value, float):
        return ("float", "nan" if math.isnan(value) else repr(value))
    return (type(value).__name__, value)


def containers_in(doc):
    """The dicts and lists of `doc` (subclasses included), `doc` itself
    included when it is one; each once, however often it is reachable."""
    stack, found, seen = [doc], [], set()
    while stack:
        value = stack.pop()
        if isinstance(value, (dict, list)) and id(value) not in seen:
            seen.add(id(value))
            found.append(value)
            stack.extend(value.values() if isinstance(value, dict) else value)
    return found


def container_ids(value):
    """The identities of the dicts and lists of `value` (see `containers_in`)."""
    return {id(c) for c in containers_in(value)}
