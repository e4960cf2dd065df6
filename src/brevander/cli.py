"""The `brevander` command: make a JSON Patch from two files, or apply one.

    brevander diff OLD NEW          print the patch turning OLD into NEW
    brevander apply DOC [PATCH]     print DOC with PATCH applied (-i: edit DOC)
    brevander invert [PATCH]        print the patch that undoes an invertible PATCH

A file name of `-` reads standard input. `diff` exits with 0 when the
documents are the same and 1 when they differ, as diff(1) does. Trouble ends
the command with one line on standard error, its parts always in one order:
the file, the operation (when one is to blame), what went wrong, the detail.
The exit status is then 1 when the patch does not apply to the document (a
conflict or a failed test), 2 for input that cannot be used at all
(unreadable files, invalid JSON, an invalid patch, wrong arguments) and for
output that cannot be written, 3 for a fault of brevander.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import sys
import tempfile
from typing import Any, NoReturn

import jsonpatch
from jsonpointer import JsonPointer, JsonPointerException, unescape

import brevander

STDIN = "-"
STDOUT = "<stdout>"
# Exit statuses.
DIFFERENT = 1
DOES_NOT_APPLY = 1
BAD_INPUT = 2
INTERNAL_ERROR = 3


class Failure(Exception):
    """A problem with the input, reported as one line and an exit status."""

    def __init__(self, message: str, status: int = BAD_INPUT):
        super().__init__(message)
        self.status = status


def label(name: str) -> str:
    return "<stdin>" if name == STDIN else name


def read_json(name: str) -> tuple[Any, bytes]:
    """The document in the file `name` (or standard input), with its bytes."""
    try:
        if name == STDIN:
            data = sys.stdin.buffer.read()
        else:
            with open(name, "rb") as file:
                data = file.read()
    except OSError as error:
        raise Failure(f"{label(name)}: cannot read: {error.strerror or error}") from None
    return parse_json(name, data), data


def parse_json(name: str, data: bytes) -> Any:
    try:
        return json.loads(data)
    except json.JSONDecodeError as error:
        raise Failure(
            f"{label(name)}: invalid JSON at line {error.lineno}, column {error.colno}: {error.msg}"
        ) from None
    except UnicodeDecodeError as error:
        raise Failure(f"{label(name)}: not UTF-8 text: {error.reason} at byte {error.start}") from None
    except RecursionError:
        raise Failure(f"{label(name)}: the JSON is nested too deeply to read") from None


def dump(value: Any, args: argparse.Namespace, name: str) -> str:
    """`value` as JSON text, for the output `name`."""
    try:
        return json.dumps(value, indent=args.indent, ensure_ascii=not args.preserve_unicode) + "\n"
    except (ValueError, RecursionError) as error:
        raise Failure(f"{name}: cannot write the result as JSON: {error}") from None


def encoded(name: str, text: str, args: argparse.Namespace) -> bytes:
    """`text` as UTF-8, or a Failure naming the character that UTF-8 cannot hold."""
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as error:
        bad = error.object[error.start : error.end]
        hint = "; leave out -u to write it as an escape" if args.preserve_unicode else ""
        reason = f"{bad!r} cannot be written as UTF-8 ({error.reason}){hint}"
        raise Failure(f"{name}: cannot write: {reason}") from None


def write_stdout(text: str, args: argparse.Namespace) -> None:
    """Write `text` to standard output, or fail with the reason and write nothing more."""
    data = encoded(STDOUT, text, args)
    try:
        sys.stdout.flush()
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    except BrokenPipeError:
        raise
    except OSError as error:
        # What is left in the buffer would fail again when the interpreter exits.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        raise Failure(f"{STDOUT}: cannot write: {error.strerror or error}") from None


JSON_KINDS = ((bool, "a boolean"), ((int, float), "a number"), (str, "a string"), (list, "an array"))


def json_kind(value: Any) -> str:
    if value is None:
        return "null"
    return next((name for kind, name in JSON_KINDS if isinstance(value, kind)), type(value).__name__)


def describe(patch: Any, index: int) -> str:
    """"operation 3 (remove at '/a/b')", from the patch as the user wrote it."""
    try:
        operation = patch[index]
        text = f" ({operation['op']} at '{operation['path']}')"
    except Exception:
        text = ""
    return f"operation {index}{text}"


def brief(error: Exception, limit: int = 240) -> str:
    """The message of `error` on one line, shortened (jsonpointer's messages
    quote whole documents)."""
    text = " ".join(str(error).split())
    return text if len(text) <= limit else text[: limit - 3] + "..."


def checked_patch(name: str, ops: Any) -> brevander.JsonPatch:
    """The patch `ops` read from `name`, or a Failure naming its first bad operation."""
    if not isinstance(ops, list):
        raise Failure(f"{label(name)}: invalid patch: expected a list of operations")
    try:
        return brevander.JsonPatch(ops)
    except Exception:
        pass
    # Find the first operation that the checks reject, for the message.
    for index, operation in enumerate(ops):
        if not isinstance(operation, dict):
            detail = f"an operation must be an object, not {json_kind(operation)}"
        else:
            try:
                brevander.JsonPatch([operation])
                continue
            except Exception as error:
                detail = brief(error)
        raise Failure(f"{label(name)}: {describe(ops, index)}: invalid patch: {detail}")
    raise Failure(f"{label(name)}: invalid patch")


# jsonpointer's messages quote the whole container; the member is enough.
NOT_FOUND = re.compile(r"(member '.*?' not found) in .*", re.DOTALL)
NO_INDEXING = re.compile(r"Document '<class '(.*?)'>' does not support indexing.*", re.DOTALL)
SCALAR_KINDS = {"int": "a number", "float": "a number", "str": "a string", "bool": "a boolean",
                "NoneType": "null", "jsonpointer.EndOfList": "'-' (the end of a list)"}


def conflict(operation: Any, error: Exception) -> str:
    """What jsonpatch says of a conflict, in words that mean something to the
    user of the command line."""
    text = str(error)
    if isinstance(operation, dict) and operation.get("op") in ("move", "copy"):
        source = operation.get("from")
        token = source.rsplit("/", 1)[-1] if isinstance(source, str) else None
        # A missing member or item at "from": jsonpatch gives the bare KeyError or IndexError.
        if token is not None:
            missing = (repr(unescape(token)), "list index out of range")
            if text in missing:
                return f"there is no value at '{source}' to {operation['op']}"
    found = NOT_FOUND.fullmatch(text)
    if found:
        return found.group(1)
    found = NO_INDEXING.fullmatch(text)
    if found:
        kind = SCALAR_KINDS.get(found.group(1), f"a value of type {found.group(1)}")
        return f"the path goes through {kind}, which has no members"
    return brief(error)


def first_failure(doc_bytes: bytes, patch_bytes: bytes) -> tuple[int, Exception] | None:
    """The index of the operation that fails, and its exception.

    Runs the operations one at a time on fresh readings of the document and
    the patch; this happens only after the whole patch has failed, so the
    fast path pays nothing for it.
    """
    doc, ops = json.loads(doc_bytes), json.loads(patch_bytes)
    for index, operation in enumerate(ops):
        try:
            doc = brevander.JsonPatch([operation]).apply(doc, in_place=True)
        except Exception as error:
            return index, error
    return None


def apply_failure(args: argparse.Namespace, inputs: tuple[bytes, bytes], error: Exception) -> Failure:
    doc, patch = label(args.DOC), label(args.PATCH)
    found = first_failure(*inputs)
    if found is None:
        return Failure(f"{patch}: cannot be applied to {doc}: {brief(error)}", DOES_NOT_APPLY)
    index, error = found
    ops = json.loads(inputs[1])
    where = f"{patch}: {describe(ops, index)}"
    if isinstance(error, jsonpatch.JsonPatchTestFailed):
        return Failure(f"{where}: test failed: {conflict(ops[index], error)}", DOES_NOT_APPLY)
    if isinstance(error, jsonpatch.InvalidJsonPatch):
        return Failure(f"{where}: invalid patch: {brief(error)}")
    if isinstance(error, (jsonpatch.JsonPatchConflict, JsonPointerException)):
        return Failure(f"{where}: conflicts with {doc}: {conflict(ops[index], error)}", DOES_NOT_APPLY)
    kind = type(error).__name__
    return Failure(f"{where}: cannot be applied to {doc}: {kind}: {brief(error)}", DOES_NOT_APPLY)


def replace_file(name: str, text: str, args: argparse.Namespace) -> None:
    """Write `text` over the file `name` atomically, keeping `name`.orig if asked.

    The text goes to a temporary file in the same folder, which is then renamed
    over the original: an error at any point leaves the original untouched.
    """
    data = encoded(name, text, args)
    folder = os.path.dirname(os.path.abspath(name))
    base = os.path.basename(name)
    try:
        mode = os.stat(name).st_mode
    except OSError as error:
        raise Failure(f"{name}: cannot write: {error.strerror or error}") from None
    try:
        fd, temp = tempfile.mkstemp(dir=folder, prefix=f".{base}.", suffix=".tmp")
    except OSError as error:
        reason = error.strerror or error
        raise Failure(f"{name}: cannot write: cannot create a temporary file in {folder}: {reason}") from None
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temp, mode & 0o7777)
        if args.backup:
            shutil.copy2(name, name + ".orig")
        os.replace(temp, name)
    except OSError as error:
        os.unlink(temp)
        raise Failure(f"{name}: cannot write: {error.strerror or error}") from None
    except BaseException:
        os.unlink(temp)
        raise


def run_diff(args: argparse.Namespace) -> int:
    if args.OLD == STDIN and args.NEW == STDIN:
        raise Failure("only one of OLD and NEW can be standard input")
    old, _ = read_json(args.OLD)
    new, _ = read_json(args.NEW)
    options = diff_options(args)
    try:
        patch = brevander.make_patch(old, new, **options)
    except Exception as error:
        kind = type(error).__name__
        where = f"{label(args.OLD)} and {label(args.NEW)}"
        raise Failure(f"{where}: cannot make a patch: {kind}: {brief(error)}") from None
    write_stdout(dump(patch.patch, args, STDOUT), args)
    return DIFFERENT if patch.patch else 0


def diff_options(args: argparse.Namespace) -> dict[str, Any]:
    """The options of make_patch that the flags of diff ask for."""
    for pointer in args.ignore:
        try:
            JsonPointer(pointer)
        except JsonPointerException as error:
            raise Failure(f"--ignore {pointer!r}: invalid JSON Pointer: {brief(error)}") from None
    return {"compact": args.compact, "ignore": args.ignore, "invertible": args.invertible}


def run_invert(args: argparse.Namespace) -> int:
    ops, _ = read_json(args.PATCH)
    patch = checked_patch(args.PATCH, ops)
    try:
        inverse = brevander.invert(patch)
    except jsonpatch.InvalidJsonPatch as error:
        raise Failure(f"{label(args.PATCH)}: cannot invert: {brief(error)}") from None
    write_stdout(dump(inverse.patch, args, STDOUT), args)
    return 0


def run_apply(args: argparse.Namespace) -> int:
    if args.DOC == STDIN and args.PATCH == STDIN:
        raise Failure("only one of DOC and PATCH can be standard input")
    if args.in_place and args.DOC == STDIN:
        raise Failure("--in-place needs DOC to be a file")
    if args.backup and not args.in_place:
        raise Failure("--backup goes with --in-place")
    doc, doc_bytes = read_json(args.DOC)
    ops, patch_bytes = read_json(args.PATCH)
    patch = checked_patch(args.PATCH, ops)
    try:
        result = patch.apply(doc, in_place=True)
    except Exception as error:
        raise apply_failure(args, (doc_bytes, patch_bytes), error) from None
    text = dump(result, args, args.DOC if args.in_place else STDOUT)
    if args.in_place:
        replace_file(args.DOC, text, args)
    else:
        write_stdout(text, args)
    return 0


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(BAD_INPUT, f"{self.prog}: {message}\n")


def parser() -> argparse.ArgumentParser:
    top = Parser(
        prog="brevander",
        description="Make and apply JSON Patches (RFC 6902).",
        epilog="Exit status: 0 done (diff: the documents are the same); 1 the patch does not apply "
        "(diff: the documents differ); 2 bad input, or output that cannot be written; "
        "3 a fault of brevander.",
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {brevander.__version__}")
    commands = top.add_subparsers(dest="command", required=True, parser_class=Parser)

    output = Parser(add_help=False)
    output.add_argument("--indent", type=int, metavar="N", help="indent the output by N spaces")
    output.add_argument(
        "-u",
        "--preserve-unicode",
        action="store_true",
        help="write non-ASCII characters as they are instead of \\u escapes",
    )

    diff = commands.add_parser(
        "diff", parents=[output], help="print the patch that turns OLD into NEW"
    )
    diff.add_argument("OLD", help="the original document ('-' for standard input)")
    diff.add_argument("NEW", help="the changed document ('-' for standard input)")
    # Exit status 1 for documents that differ is the default now; the option
    # stays for the scripts that pass it.
    diff.add_argument("--exit-code", action="store_true", help=argparse.SUPPRESS)
    diff.add_argument(
        "--compact",
        action="store_true",
        help="align list items for a short patch (one add for an inserted item), with moves",
    )
    diff.add_argument(
        "--ignore",
        action="append",
        default=[],
        metavar="POINTER",
        help="leave the value at this JSON Pointer (a path of NEW) out of the patch; repeatable",
    )
    diff.add_argument(
        "--invertible",
        action="store_true",
        help="test each value before it is removed or replaced, so that invert can undo the patch",
    )
    diff.set_defaults(run=run_diff)

    invert = commands.add_parser(
        "invert", parents=[output], help="print the patch that undoes an invertible PATCH"
    )
    invert.add_argument(
        "PATCH", nargs="?", default=STDIN, help="the patch (standard input when left out or '-')"
    )
    invert.set_defaults(run=run_invert)

    apply = commands.add_parser(
        "apply", parents=[output], help="print DOC with PATCH applied, or edit DOC in place"
    )
    apply.add_argument("DOC", help="the document ('-' for standard input)")
    apply.add_argument(
        "PATCH", nargs="?", default=STDIN, help="the patch (standard input when left out or '-')"
    )
    apply.add_argument(
        "-i", "--in-place", action="store_true", help="write the result over DOC, not to stdout"
    )
    apply.add_argument(
        "-b", "--backup", action="store_true", help="with --in-place, keep the original as DOC.orig"
    )
    apply.set_defaults(run=run_apply)
    return top


def main(argv: list[str] | None = None) -> int:
    args = parser().parse_args(argv)
    try:
        status: int = args.run(args)
        return status
    except Failure as failure:
        print(f"brevander: {failure}", file=sys.stderr)
        return failure.status
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader went away (brevander ... | head): not an error of ours.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except Exception as error:
        # A fault of brevander itself: still one line, and a status of its own.
        print(f"brevander: internal error: {type(error).__name__}: {brief(error)}", file=sys.stderr)
        return INTERNAL_ERROR
