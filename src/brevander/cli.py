"""The `brevander` command: make a JSON Patch from two files, or apply one.

    brevander diff OLD NEW          print the patch turning OLD into NEW
    brevander apply DOC [PATCH]     print DOC with PATCH applied (-i: edit DOC)
    brevander invert [PATCH]        print the patch that undoes an invertible PATCH

A file name of `-` reads standard input. Bad input ends the command with one
line on standard error that names the file and the problem, and a non-zero
exit status: 1 when the patch does not apply to the document (a conflict or a
failed test), 2 for input that cannot be used at all (unreadable files,
invalid JSON, an invalid patch, wrong arguments), 3 for a fault of brevander.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import tempfile
from typing import Any, NoReturn

import jsonpatch
from jsonpointer import JsonPointer, JsonPointerException

import brevander

STDIN = "-"
# Exit statuses.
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


def dump(value: Any, args: argparse.Namespace) -> str:
    try:
        return json.dumps(value, indent=args.indent, ensure_ascii=not args.preserve_unicode) + "\n"
    except (ValueError, RecursionError) as error:
        raise Failure(f"cannot write the result as JSON: {error}") from None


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
        try:
            brevander.JsonPatch([operation])
        except Exception as error:
            where = describe(ops, index)
            raise Failure(f"{label(name)}: invalid patch: {where}: {brief(error)}") from None
    raise Failure(f"{label(name)}: invalid patch")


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
    where = f"{patch}: {describe(json.loads(inputs[1]), index)}"
    if isinstance(error, jsonpatch.JsonPatchTestFailed):
        return Failure(f"{where}: test failed: {brief(error)}", DOES_NOT_APPLY)
    if isinstance(error, jsonpatch.InvalidJsonPatch):
        return Failure(f"{where}: invalid patch: {brief(error)}")
    if isinstance(error, (jsonpatch.JsonPatchConflict, JsonPointerException)):
        return Failure(f"{where}: conflicts with {doc}: {brief(error)}", DOES_NOT_APPLY)
    kind = type(error).__name__
    return Failure(f"{where}: cannot be applied to {doc}: {kind}: {brief(error)}", DOES_NOT_APPLY)


def replace_file(name: str, text: str, backup: bool) -> None:
    """Write `text` over the file `name` atomically, keeping `name`.orig if asked.

    The text goes to a temporary file in the same folder, which is then renamed
    over the original: an error at any point leaves the original untouched.
    """
    folder = os.path.dirname(os.path.abspath(name))
    base = os.path.basename(name)
    try:
        mode = os.stat(name).st_mode
        fd, temp = tempfile.mkstemp(dir=folder, prefix=f".{base}.", suffix=".tmp")
    except OSError as error:
        raise Failure(f"{name}: cannot write: {error.strerror or error}") from None
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temp, mode & 0o7777)
        if backup:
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
        raise Failure(f"cannot make a patch from {label(args.OLD)} to {label(args.NEW)}: {kind}: {brief(error)}") from None
    sys.stdout.write(dump(patch.patch, args))
    return 1 if args.exit_code and patch.patch else 0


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
    sys.stdout.write(dump(inverse.patch, args))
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
    text = dump(result, args)
    if args.in_place:
        replace_file(args.DOC, text, args.backup)
    else:
        sys.stdout.write(text)
    return 0


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(BAD_INPUT, f"{self.prog}: {message}\n")


def parser() -> argparse.ArgumentParser:
    top = Parser(
        prog="brevander",
        description="Make and apply JSON Patches (RFC 6902).",
        epilog="Exit status: 0 done; 1 the patch does not apply (or, with diff --exit-code, "
        "the documents differ); 2 bad input; 3 a fault of brevander.",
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
    diff.add_argument(
        "--exit-code", action="store_true", help="exit with status 1 when the documents differ"
    )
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
        return args.run(args)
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
