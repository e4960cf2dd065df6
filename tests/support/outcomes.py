"""What a call gives, in a form that compares strictly."""

from .equality import strict


def is_internal_error(error):
    """Whether `error` is brevander's internal error (a BaseException on
    purpose, so that no `except Exception` swallows it)."""
    return type(error).__module__ == "brevander._core" and type(error).__name__ == "InternalError"


def raised(call):
    """The exception that `call()` raises, brevander's internal error
    included, or None when it returns."""
    try:
        call()
    except Exception as error:  # the exception is the outcome being compared
        return error
    except BaseException as error:
        if is_internal_error(error):
            return error
        raise
    return None


_NO_DOC = object()


def outcome(call, doc=_NO_DOC, ordered=True):
    """What `call()` gives: ("returned", the strict form of its result) or
    ("raised", exception type, message, class of the exception's `.op`).

    With `doc`, the document the call works on, both end with `doc`'s strict
    form afterwards, and "returned" says whether the result is `doc` itself.
    `ordered` as in `strict`."""
    results = []
    error = raised(lambda: results.append(call()))
    after = () if doc is _NO_DOC else (strict(doc, ordered),)
    if error is not None:
        return ("raised", type(error), str(error), type(getattr(error, "op", None)), *after)
    identity = () if doc is _NO_DOC else (results[0] is doc,)
    return ("returned", strict(results[0], ordered), *identity, *after)


def raised_as(error, expected):
    """Whether the exception `error` (None for none) is what `expected` names:
    None for no exception, a message for brevander's internal error with that
    message, or an exception class."""
    if expected is None:
        return error is None
    if isinstance(expected, str):
        return is_internal_error(error) and error.args == (expected,)
    return isinstance(error, expected)
