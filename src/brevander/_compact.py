"""The length bound of compact patches: no container's operations are longer
as JSON text than one replace of it.

`shortened(src, ops)` applies the operations one by one to a working
document, which copies each container of `src` (or of a value put in) the
first time a path passes through it, and notes, for each operation, the
containers its path (and a move's from) passes through, by identity: the
operations of a container are those that pass through it. Only those change what it holds, and none of them reaches
past it, so they can give way to one replace of it, placed where the last of
them stood and holding what the container holds from then on, wherever the
container stands at that point. A container that a move takes a value out of,
or puts one into, from outside it, has no such replace.

Each operation counts at the innermost container that both its paths pass
through; a container costs its own operations and the cheaper form of each
container below it. Where one replace of a container is shorter than that,
it takes the place of all of them. Sizes are those of `json.dumps` (the text
of the operation, and the ", " between operations); the size of a container
is read only as far as it can still decide.
"""

from __future__ import annotations

import json
from json.encoder import encode_basestring_ascii
from typing import Any

from brevander import _core, _options

Operations = list[dict[str, Any]]

_dumps = json.dumps
# json.dumps of a str, without its dispatch.
_quoted = encode_basestring_ascii
# A container whose shortest text, this many times over, is still below the
# room left under a limit is written whole to be measured.
_WHOLE = 16
# The text between two operations of a patch.
_SEPARATOR = 2
# The text of a replace of the root with the value 0, less that value.
_REPLACE_TEXT = len(_dumps({"op": "replace", "path": "", "value": 0})) - 1


class _Declined(Exception):
    """The operations are not the plain ones of a compact diff: left as they are."""


class _Container:
    __slots__ = ("value", "parent", "last", "path", "end", "own", "open")

    def __init__(self, value: Any) -> None:
        self.value = value  # the container itself, the working document's own copy
        self.parent: _Container | None = None  # its parent at its last operation
        self.last = -1  # the index of its last operation
        self.path = ""  # its pointer text at that operation: path[:end]
        self.end = 0
        self.own = 0  # the text of the operations that count at it
        self.open = True  # whether its operations can give way to a replace of it

    def where(self) -> str:
        return self.path[: self.end]


def compact_operations(src: Any, dst: Any) -> Operations | None:
    """The native compact diff of src and dst, or None where it declines
    them, with the operations of each container that are longer than one
    replace of it written as that replace."""
    ops = _options.compact_diff(src, dst)
    return None if ops is None else shortened(src, ops)


def shortened(src: Any, ops: Operations) -> Operations:
    """`ops` (a sound patch of plain JSON turning `src` into some document),
    with the operations of each container that are longer than one replace of
    it written as that replace. `src` is not changed."""
    if not ops:
        return ops
    try:
        return _Shortening(src).run(ops)
    except (_Declined, RecursionError, ValueError, TypeError, KeyError, IndexError):
        return ops


class _Shortening:
    def __init__(self, src: Any) -> None:
        self.doc = src
        # The containers of the working document that are its own, by id: a
        # container is copied the first time a path passes through it (and
        # put in its parent's place), so that neither src nor the values of
        # the operations change. Only paths pass through containers, so
        # these are the containers that operations pass through.
        self.containers: dict[int, _Container] = {}

    def run(self, ops: Operations) -> Operations:
        passed = [self.step(index, op) for index, op in enumerate(ops)]
        chosen = self.chosen()
        if not chosen:
            return ops
        out: Operations = []
        for index, op in enumerate(ops):
            replacing = [c for c in passed[index] if id(c) in chosen]
            if not replacing:
                out.append(op)
                continue
            # Only the last operation of a chosen container stands for it.
            ending = [c for c in replacing if c.last == index]
            if len(ending) > 1:
                raise _Declined
            if ending and len(replacing) == 1:
                out += _replace(ending[0].where(), _core.deepcopy(ending[0].value))
        return out

    # --- the operations, applied to the working document

    def step(self, index: int, op: dict[str, Any]) -> list[_Container]:
        verb, path = op["op"], op["path"]
        if verb == "move":
            source = self.chain(op["from"])
            value = _taken(source, op["from"])
            target = self.chain(path)
            _put(target, path, value)
            self.note(source, op["from"], index)
            self.note(target, path, index)
            common = 0
            while common < len(source) and common < len(target) and source[common] is target[common]:
                common += 1
            # A value taken out of a container to outside it, or put into one from outside it.
            for container in source[common:] + target[common:]:
                container.open = False
            if common:
                target[common - 1].own += _op_text(op)
            return source + target[common:]
        target = self.chain(path)
        if verb == "remove":
            _taken(target, path)
        elif verb == "add" or verb == "replace":
            if verb == "replace" and path:
                _taken(target, path)
            if target:
                _put(target, path, op["value"])
            else:
                self.doc = op["value"]
        else:
            raise _Declined
        self.note(target, path, index)
        if target:
            target[-1].own += _op_text(op)
        return target

    def chain(self, path: str) -> list[_Container]:
        """The containers from the root down to the parent of `path`'s
        target, each the working document's own; `end` of each is set to the
        length of its pointer text within `path`."""
        if path == "":
            return []
        root = self.own(self.doc)
        self.doc = root.value
        found = [root]
        end = 0
        node = root
        tokens = path.split("/")
        for token in tokens[1:-1]:
            end += 1 + len(token)
            parent = node.value
            key = _key(parent, token)
            child = parent[key]
            node = self.own(child)
            if node.value is not child:
                parent[key] = node.value
            node.end = end
            found.append(node)
        root.end = 0
        return found

    def own(self, value: Any) -> _Container:
        container = self.containers.get(id(value))
        if container is not None and container.value is value:
            return container
        if type(value) is not dict and type(value) is not list:
            raise _Declined
        made = _Container(value.copy())
        self.containers[id(made.value)] = made
        return made

    @staticmethod
    def note(chain: list[_Container], path: str, index: int) -> None:
        """`index` is the last operation of each container of `chain` so far."""
        parent = None
        for container in chain:
            container.last, container.path, container.parent = index, path, parent
            parent = container

    def chosen(self) -> set[int]:
        """The ids of the outermost containers whose replace is shorter than their operations."""
        children: dict[int, list[_Container]] = {}
        roots = []
        for container in self.containers.values():
            if container.parent is None:
                roots.append(container)
            else:
                children.setdefault(id(container.parent), []).append(container)
        cheaper: dict[int, int] = {}  # id -> the text of its cheaper form
        replaced: set[int] = set()
        # Every container after the ones below it.
        order, stack, seen = [], list(roots), set()
        while stack:
            container = stack.pop()
            if id(container) in seen:
                raise _Declined
            seen.add(id(container))
            order.append(container)
            stack.extend(children.get(id(container), ()))
        if len(seen) != len(self.containers):
            raise _Declined
        sizes = _Sizes()
        for container in reversed(order):
            cost = container.own + sum(cheaper[id(c)] for c in children.get(id(container), ()))
            if container.open:
                fixed = _replace_text(container.where())
                size = sizes.size(container.value, cost - fixed - 1)
                if fixed + size < cost:
                    cost = fixed + size
                    replaced.add(id(container))
            cheaper[id(container)] = cost
        chosen: set[int] = set()
        stack = list(roots)
        while stack:
            container = stack.pop()
            if id(container) in replaced:
                chosen.add(id(container))
            else:
                stack.extend(children.get(id(container), ()))
        return chosen


def _taken(chain: list[_Container], path: str) -> Any:
    if not chain:
        raise _Declined  # the root is never taken away
    parent = chain[-1].value
    return parent.pop(_key(parent, path.rpartition("/")[2]))


def _put(chain: list[_Container], path: str, value: Any) -> None:
    parent, token = chain[-1].value, path.rpartition("/")[2]
    if type(parent) is dict:
        parent[_key(parent, token)] = value
    elif token == "-":
        parent.append(value)
    else:
        at = int(token)
        if at > len(parent):
            raise _Declined
        parent.insert(at, value)


def _op_text(op: dict[str, Any]) -> int:
    """The length of `json.dumps(op)` and of the separator after it."""
    size = 2 * len(op) + _SEPARATOR  # the braces, and ", " between members
    for name, value in op.items():
        size += len(name) + 4  # the quotes and ": "
        kind = type(value)
        if kind is str:
            size += len(_quoted(value))
        elif kind is int:
            size += len(str(value))
        else:
            size += len(_dumps(value))
    return size


def _key(node: Any, token: str) -> Any:
    if type(node) is dict:
        return token.replace("~1", "/").replace("~0", "~") if "~" in token else token
    if type(node) is list and token.isdigit() and token.isascii():
        return int(token)
    raise _Declined


def _replace(where: str, value: Any) -> Operations:
    """One replace of the container at `where`; jsonpatch refuses a replace
    whose last token is "-", even in a dict, so there a remove and an add."""
    if where.endswith("/-"):
        return [{"op": "remove", "path": where}, {"op": "add", "path": where, "value": value}]
    return [{"op": "replace", "path": where, "value": value}]


def _replace_text(where: str) -> int:
    """The text of `_replace(where, value)` with its separators, less that of the value."""
    if where.endswith("/-"):
        ops = _replace(where, 0)
        return len(_dumps(ops[0])) + len(_dumps(ops[1])) - 1 + 2 * _SEPARATOR
    return _REPLACE_TEXT + len(_dumps(where)) - 2 + _SEPARATOR


class _Sizes:
    """Lengths of `json.dumps` of values, read only as far as a limit needs.

    The containers sized once are known from then on: by their length where
    it was read to the end, or by a lower bound of it, which is read further
    only where a later limit needs it."""

    def __init__(self) -> None:
        self.known: dict[int, int] = {}  # id -> its length, or a lower bound above the limit it had
        self.exact: set[int] = set()

    def size(self, value: Any, limit: int) -> int:
        """The length of `json.dumps(value)`, or a lower bound of it above
        `limit`. Each container counts its brackets, the separators of its
        items and at least the shortest text of each item (one character,
        and the quotes and ": " of a key) at once, so that a big one passes
        a small limit before its items are read."""
        size = 1  # the shortest text of `value`, itself counted as an item
        stack = [value]
        unsure = []  # known containers of which only a lower bound was counted
        known, quoted = self.known, _quoted
        while stack and size <= limit:
            item = stack.pop()
            kind = type(item)
            if kind is dict or kind is list:
                if item is not value and id(item) in known:
                    size += known[id(item)] - 1
                    if id(item) not in self.exact:
                        unsure.append(item)
                    continue
                shortest = (7 if kind is dict else 3) * len(item) or 2
                if item is not value and shortest * _WHOLE < limit - size:
                    # Far below the limit, most likely: written whole at
                    # once. (No container of the working document's own,
                    # which are known, lies inside one that is not.)
                    size += len(_dumps(item)) - 1
                elif kind is dict:
                    size += shortest - 1  # the braces, '"": 0' and ", " for each member
                    if size > limit:
                        break
                    for key, member in item.items():
                        if type(key) is not str:
                            raise _Declined
                        size += len(quoted(key)) - 2
                        stack.append(member)
                else:
                    size += shortest - 1  # the brackets, each item and ", "
                    stack.extend(item)
            elif kind is str:
                size += len(quoted(item)) - 1
            elif kind is float:
                size += len(repr(item) if item - item == 0 else _dumps(item)) - 1
            elif kind is bool:
                size += 3 if item else 4
            elif kind is int:
                size += len(str(item)) - 1
            elif item is None:
                size += 3
            else:
                raise _Declined
        while unsure and size <= limit:
            item = unsure.pop()
            lower = self.known[id(item)]
            size += self.size(item, limit - (size - lower)) - lower
        if type(value) is dict or type(value) is list:
            self.known[id(value)] = size
            if size <= limit:
                self.exact.add(id(value))
        return size
