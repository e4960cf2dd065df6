"""Hostile inputs for the four native functions, and the rule they must keep.

A case (`Case`) gathers what one call receives: documents with deep nesting,
huge integers, NaN and signed zeros, lone surrogates, non-str keys, subclasses
of the built-in types, and objects whose `__eq__`, `__hash__`, `__str__` or
`__deepcopy__` raise, return odd objects or change the documents of the case;
patches that are generators, dicts, strings or raise midway; callables that
raise, return odd objects or change the documents and the patch.

`run_case` makes the call and checks the rule: it returns or raises a Python
exception (the module's internal error included), and, when nothing in the
case changes the documents on purpose, the watched inputs keep their shape,
their identity and their reference counts.
"""

import gc
import sys

import jsonpatch
from hypothesis import strategies as st

from .outcomes import is_internal_error

# ---------------------------------------------------------------------------
# The Python side of apply and validate: the callables of the package's layer,
# taken from jsonpatch.

_reference = jsonpatch.JsonPatch([])
get_operation = _reference._get_operation


def add_stage(document, path, value):
    return jsonpatch.AddOperation({"op": "add", "path": path, "value": value}).apply(document)


check = get_operation


INTERNAL_MESSAGES = {
    "dictionary changed size during iteration",
    "dictionary keys changed during iteration",
}


class Boom(Exception):
    """Raised by hostile methods and callables."""


# ---------------------------------------------------------------------------
# Subclasses of the built-in types: other objects to the native code.


class D(dict):
    pass


class L(list):
    pass


class S(str):
    pass


class I(int):  # noqa: E742
    pass


class F(float):
    pass


# ---------------------------------------------------------------------------
# Changing the documents of a case while a call walks them.


class Mutator:
    """Changes one container reachable from the case's documents at each use."""

    ACTIONS = ("clear", "grow", "shrink", "swap")

    def __init__(self, case, seed):
        self.case = case
        self.seed = seed
        self.uses = 0

    def __call__(self):
        if not self.case.armed:
            return
        self.uses += 1
        found = reachable_containers(self.case.victims, limit=64)
        if not found:
            return
        target = found[(self.seed + self.uses) % len(found)]
        action = self.ACTIONS[(self.seed // 7 + self.uses) % len(self.ACTIONS)]
        if isinstance(target, dict):
            if action == "clear":
                dict.clear(target)
            elif action == "grow":
                for i in range(9):
                    dict.__setitem__(target, f"new{self.uses}-{i}", [i])
            elif action == "shrink" and target:
                dict.popitem(target)
            else:
                for key in list(dict.keys(target))[:1]:
                    dict.__setitem__(target, key, {"swapped": [self.uses]})
        else:
            if action == "clear":
                del target[:]
            elif action == "grow":
                list.extend(target, [[i] for i in range(9)])
            elif action == "shrink" and target:
                list.pop(target)
            elif target:
                list.__setitem__(target, 0, {"swapped": [self.uses]})


def reachable_containers(roots, limit):
    found, seen, stack = [], set(), list(roots)
    while stack and len(found) < limit:
        v = stack.pop()
        if not isinstance(v, (dict, list)) or id(v) in seen:
            continue
        seen.add(id(v))
        found.append(v)
        stack.extend(dict.values(v) if isinstance(v, dict) else list.__iter__(v))
    return found


class Case:
    """What one call receives, and whether anything in it changes documents."""

    def __init__(self):
        self.victims = []  # documents and patch that mutators change
        self.mutates = False
        # Hostile behaviours act only during the call, not while hypothesis
        # builds the inputs (it hashes and compares keys).
        self.armed = False

    def mutator(self, seed):
        self.mutates = True
        return Mutator(self, seed)


class OddTruth:
    """A comparison result whose truth value cannot be taken."""

    def __bool__(self):
        raise Boom("truth")


class Evil:
    """A value whose `__eq__`, `__hash__`, `__str__` and `__deepcopy__` misbehave.

    Each behaviour is "ok", "raise", "odd" or a Mutator (change the documents,
    then behave). `collide` gives the hash of a string, so the object meets
    that key in dict lookups.
    """

    def __init__(self, case, eq="ok", hash_="ok", str_="ok", copy="ok", collide=None):
        self.case = case
        self.eq, self.hash_, self.str_, self.copy = eq, hash_, str_, copy
        self.collide = collide

    def _odd(self, behaviour):
        """Runs a behaviour; True when the method is to return an odd object."""
        if not self.case.armed:
            return False
        if behaviour == "raise":
            raise Boom("hostile")
        if callable(behaviour):
            behaviour()
        return behaviour == "odd"

    def __eq__(self, other):
        return OddTruth() if self._odd(self.eq) else self is other

    def __ne__(self, other):
        return OddTruth() if self._odd(self.eq) else self is not other

    def __hash__(self):
        odd = self._odd(self.hash_)
        if self.collide is not None:
            return hash(self.collide)
        return 2**70 if odd else id(self) >> 4  # a huge hash is folded by Python

    def __str__(self):
        return 5 if self._odd(self.str_) else "evil"  # a non-str result is a TypeError

    def __repr__(self):
        return "Evil()"

    def __deepcopy__(self, memo):
        if self._odd(self.copy):
            return [self]
        return Evil(self.case, self.eq, self.hash_, self.str_, self.copy, self.collide)


class UnhashableEvil(Evil):
    """An Evil that cannot be hashed: diff pairs such values by equality."""

    __hash__ = None


# ---------------------------------------------------------------------------
# Strategies. Inputs register with the current case (`new_case`).

NAN = float("nan")
SPECIAL_SCALARS = [
    0,
    1,
    -1,
    True,
    False,
    None,
    0.0,
    -0.0,
    NAN,
    float("inf"),
    float("-inf"),
    1.0,
    10**400,
    2**63,
    -(2**63) - 1,
    2**64,
    "",
    "a",
    "\ud800",
    "a\udfffb",
    "\x00",
    "~01",
    "/",
    "-",
    "é",
    "\U0001f600",
]
surrogate_text = st.text(alphabet=st.characters(categories=["Ll", "Nd", "Cs", "Po", "Cc"]), max_size=4)
KEYS = ["a", "b", "", "~", "/", "-", "0", "1", "01", "\ud800", "a/b", "~1"]
POINTERS = [
    "",
    "/",
    "/a",
    "/b",
    "/a/0",
    "/a/b",
    "/0",
    "/1",
    "/-",
    "/a/-",
    "/01",
    "/1e3",
    "/-1",
    "/~0",
    "/~1",
    "/~2",
    "/a~",
    "/a/b/c",
    "a",
    "/\ud800",
    "/a/\udfff",
    "/99999999999999999999999",
    "/0/0/0/0",
    "/" + "/0" * 1200,
]
OP_NAMES = ["add", "remove", "replace", "move", "copy", "test"]


def new_case():
    """Starts the case that the strategies below register their inputs with."""
    _current[0] = Case()
    return _current[0]


def current():
    return _current[0]


_current = [None]


def behaviours():
    return st.one_of(
        st.sampled_from(["ok", "ok", "raise", "odd"]),
        st.integers(0, 1000).map(lambda seed: current().mutator(seed)),
    )


def evils(unhashable=False):
    kinds = [Evil, Evil, UnhashableEvil] if unhashable else [Evil]
    return st.builds(
        lambda kind, *args, **kwargs: kind(*args, **kwargs),
        st.sampled_from(kinds),
        st.builds(current),
        eq=behaviours(),
        hash_=behaviours(),
        str_=behaviours(),
        copy=behaviours(),
        collide=st.sampled_from([None, None, "op", "path", "from", "value", "a", "b"]),
    )


def hostile_scalars():
    return st.one_of(
        st.sampled_from(SPECIAL_SCALARS),
        # Too long for str() under the default limit of 4300 digits.
        st.builds(lambda sign: sign * 10**5000, st.sampled_from([1, -1])),
        st.integers(),
        st.floats(),
        surrogate_text,
        st.builds(I, st.integers(-3, 3)),
        st.builds(S, st.sampled_from(KEYS)),
        st.builds(F, st.floats(allow_nan=True)),
        st.sampled_from([(1, 2), frozenset({1}), b"bytes", {1, 2}, object()]),
        evils(unhashable=True),
    )


def hostile_keys():
    return st.one_of(
        st.sampled_from(KEYS),
        surrogate_text,
        st.builds(S, st.sampled_from(KEYS)),
        st.sampled_from([0, 1, -0.0, NAN, 1.5, True, None, 10**400, (1, 2), frozenset()]),
        st.builds(I, st.integers(0, 2)),
        evils(),
    )


def deep_nesting(depth, kind):
    """A document nested `depth` levels: lists, dicts or both in turn."""
    doc = [1]
    for level in range(depth):
        if kind == "list" or (kind == "mixed" and level % 2):
            doc = [doc]
        else:
            doc = {"a": doc}
    return doc


def with_cycle(doc):
    if isinstance(doc, list):
        list.append(doc, doc)
    elif isinstance(doc, dict):
        dict.__setitem__(doc, "self", doc)
    return doc


def documents(max_leaves=16):
    scalars = hostile_scalars()
    tree = st.recursive(
        scalars,
        lambda children: st.one_of(
            st.lists(children, max_size=5),
            st.dictionaries(hostile_keys(), children, max_size=5),
            st.dictionaries(st.sampled_from(KEYS), children, max_size=5),
            st.builds(D, st.dictionaries(st.sampled_from(KEYS), children, max_size=3)),
            st.builds(L, st.lists(children, max_size=3)),
            st.lists(children, max_size=3).map(tuple),
        ),
        max_leaves=max_leaves,
    )
    deep = st.builds(
        deep_nesting,
        st.sampled_from([999, 1000, 1001, 1002, 10_000]),
        st.sampled_from(["list", "dict", "mixed"]),
    )
    return st.one_of(
        tree,
        tree.map(with_cycle),
        deep,
    )


def pointers():
    return st.one_of(
        st.sampled_from(POINTERS),
        st.lists(st.sampled_from(KEYS + ["0", "1", "2", "-"]), max_size=4).map(
            lambda parts: "".join("/" + p for p in parts)
        ),
        st.builds(S, st.sampled_from(POINTERS)),
        st.sampled_from([None, 5, b"/a", ["a"]]),
        evils(),
    )


def operations():
    names = st.one_of(
        st.sampled_from(OP_NAMES),
        st.sampled_from(["frob", "ADD", "add\x00", "\ud800", None, 1]),
        st.builds(S, st.sampled_from(OP_NAMES)),
    )
    members = st.fixed_dictionaries(
        {"op": names},
        optional={
            "path": pointers(),
            "from": pointers(),
            "value": documents(max_leaves=6),
        },
    )
    return st.one_of(
        members,
        members,
        members,
        st.builds(lambda d, k, v: {**d, k: v}, members, hostile_keys(), st.just(1)),
        members.map(D),
        st.sampled_from(["add", None, 5, ["op", "add"], ("op", "add")]),
        evils(),
    )


class Unreadable:
    def __iter__(self):
        raise Boom("iter")


def _raise_midway(ops, after):
    yield from ops[:after]
    raise Boom("midway")


def _mutate_midway(ops, mutate):
    for op in ops:
        mutate()
        yield op


def patches():
    """The patch argument: a list of operations in one of many containers."""

    operation_lists = st.lists(operations(), max_size=6)

    @st.composite
    def build(draw):
        ops = draw(operation_lists)
        current().victims.append(ops)
        shape = draw(
            st.sampled_from(
                [
                    "list",
                    "list",
                    "list",
                    "tuple",
                    "generator",
                    "raise",
                    "mutate",
                    "dict",
                    "str",
                    "none",
                    "unreadable",
                    "list-subclass",
                ]
            )
        )
        if shape == "list":
            return ops
        if shape == "tuple":
            return tuple(ops)
        if shape == "generator":
            return (op for op in ops)
        if shape == "raise":
            return _raise_midway(ops, draw(st.integers(0, len(ops))))
        if shape == "mutate":
            return _mutate_midway(ops, current().mutator(draw(st.integers(0, 1000))))
        if shape == "dict":
            return {str(i): op for i, op in enumerate(ops)} if draw(st.booleans()) else {"op": "add"}
        if shape == "str":
            return "add"
        if shape == "none":
            return None
        if shape == "unreadable":
            return Unreadable()
        return L(ops)

    return build()


# ---------------------------------------------------------------------------
# Hostile callables.


class OddOperation:
    """An operation object whose apply returns something odd or raises."""

    def __init__(self, result):
        self.result = result

    def apply(self, document):
        if self.result == "raise":
            raise Boom("apply")
        return self.result


def callables(real):
    """`real` or one of its hostile stand-ins."""

    def raising(*args):
        raise Boom("callable")

    @st.composite
    def build(draw):
        kind = draw(st.sampled_from(["real", "real", "real", "raise", "odd", "mutate", "none", "not-callable"]))
        if kind == "real":
            return real
        if kind == "raise":
            return raising
        if kind == "not-callable":
            return 5
        if kind == "none":
            return lambda *args: None
        if kind == "odd":
            odd = draw(st.sampled_from([None, 5, "raise", "text", (1,), {"x": [1]}, [1]]))
            if real is add_stage:
                return lambda *args: odd
            return lambda *args: OddOperation(odd)
        mutate = current().mutator(draw(st.integers(0, 1000)))

        def mutating(*args):
            mutate()
            return real(*args)

        return mutating

    return build()


# ---------------------------------------------------------------------------
def plain_documents():
    """Exact dicts (with str keys) and lists holding the awkward JSON scalars."""
    scalars = st.one_of(
        st.sampled_from([s for s in SPECIAL_SCALARS if type(s) is not str] + ["a", "\ud800"]),
        st.builds(lambda sign: sign * 10**5000, st.sampled_from([1, -1])),
        st.floats(),
        surrogate_text,
    )
    keys = st.one_of(st.sampled_from(KEYS), surrogate_text)
    return st.recursive(
        scalars,
        lambda children: st.one_of(st.lists(children, max_size=5), st.dictionaries(keys, children, max_size=5)),
        max_leaves=20,
    )


# Built once: building hypothesis strategies anew for every case costs more
# than drawing from them.
DOCUMENTS = documents()
PLAIN_DOCUMENTS = plain_documents()
PATCHES = patches()
GET_OPERATIONS = callables(get_operation)
ADD_STAGES = callables(add_stage)
CHECKS = callables(check)


# ---------------------------------------------------------------------------
# The rule.


def snapshot(roots):
    """The shape and identities of everything reachable from `roots`.

    Returns (tokens, objects): tokens compare equal exactly when the structure
    is the same objects in the same places; objects are the ones reached, for
    reference counts. Walks iteratively, through subclasses by the base
    methods, so that no hostile method runs and 10,000 levels are fine.
    """
    tokens, objects, seen = [], [], set()
    stack = list(reversed(roots))
    while stack:
        v = stack.pop()
        tokens.append(id(v))
        if id(v) in seen:
            continue
        seen.add(id(v))
        objects.append(v)
        if isinstance(v, dict):
            entries = list(dict.items(v))
            tokens.append(("dict", len(entries)))
            for key, value in reversed(entries):
                stack.append(value)
                stack.append(key)
        elif isinstance(v, (list, tuple)):
            items = list(v) if isinstance(v, tuple) else list(list.__iter__(v))
            tokens.append(("seq", len(items)))
            stack.extend(reversed(items))
    return tokens, objects


def plain_json(doc, max_depth=300):
    """True for a tree (no container met twice) of exact JSON types with exact
    str keys, shallow enough for the pure-Python library to copy."""
    seen, stack = set(), [(doc, 0)]
    while stack:
        v, depth = stack.pop()
        if type(v) in (dict, list):
            if id(v) in seen or depth > max_depth:
                return False
            seen.add(id(v))
            if type(v) is dict:
                if any(type(k) is not str for k in v):
                    return False
                stack.extend((x, depth + 1) for x in v.values())
            else:
                stack.extend((x, depth + 1) for x in v)
        elif v is not None and type(v) not in (bool, int, float, str):
            return False
    return True


def typed(doc):
    """A form of a plain document in which 1, 1.0 and True, 0.0 and -0.0 differ
    and NaN equals NaN; dict order does not count."""
    if type(doc) is dict:
        return ("dict", sorted((k, typed(v)) for k, v in doc.items()))
    if type(doc) is list:
        return ("list", [typed(v) for v in doc])
    if type(doc) is float:
        return ("float", repr(doc))
    return (type(doc).__name__, doc)


def _refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def run_case(function, args, case, watched, contract=frozenset()):
    """Calls `function(*args)` and checks the rule; returns the outcome's name.

    `watched` are the inputs that must come out unchanged (their shape, the
    identity of everything in them, and every reference count), unless the
    case changes documents on purpose. `contract` holds the messages of the
    internal errors that the case may meet because its callables break the
    contract of the package's own callables.
    """
    steady = not case.mutates
    # No collection runs during the call, so that reference counts change
    # only through the call.
    collecting = gc.isenabled()
    gc.disable()
    try:
        if not steady:
            return _call(function, args, case, contract)
        tokens_before, objects = snapshot(watched)
        counts_before = _refcounts(objects)
        outcome = _call(function, args, case, contract)
        assert snapshot(watched)[0] == tokens_before, "an input was changed"
        counts_after = _refcounts(objects)
        lost = _changed(objects, counts_before, counts_after, lambda b, a: a < b)
        assert not lost, f"references lost: {lost}"
        if counts_after != counts_before:
            # A result that holds a cycle keeps its references until collected;
            # the collection may also free older garbage, so after it only a
            # gain counts.
            gc.collect()
            kept = _changed(objects, counts_before, _refcounts(objects), lambda b, a: a > b)
            assert not kept, f"references leaked: {kept}"
        return outcome
    finally:
        if collecting:
            gc.enable()


def _changed(objects, before, after, test):
    return [(type(o).__name__, b, a) for o, b, a in zip(objects, before, after) if test(b, a)][:5]


def _call(function, args, case, contract):
    """The outcome of the call: "returned" or the exception's type name.

    The result and any exception are released before this returns.
    """
    case.armed = True
    try:
        function(*args)
        return "returned"
    except Exception as exc:  # noqa: BLE001 - every Python exception is allowed
        if isinstance(exc, SystemError) or (isinstance(exc, MemoryError) and not case.mutates):
            raise AssertionError(f"unexpected {exc!r}") from exc
        return type(exc).__name__
    except BaseException as exc:
        if not is_internal_error(exc):
            raise
        if exc.args[0] in contract:
            return "InternalError"
        if not case.mutates or exc.args[0] not in INTERNAL_MESSAGES:
            raise AssertionError(f"internal error {exc.args!r}") from exc
        return "InternalError"
    finally:
        case.armed = False
