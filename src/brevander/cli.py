"""The `brevander` command: make a JSON Patch from two files, or apply one.

    brevander diff OLD NEW          print the patch turning OLD into NEW
    brevander apply DOC [PATCH]     print DOC with PATCH applied (-i: edit DOC)
    brevander invert [PATCH]        print the patch that undoes an invertible PATCH

The names of jsonpatch's own commands (jsondiff, jsonpatch) work too:
-t/--test-ops, -u/--preserve-unicode, --indent N, -v/--version, -i and -b.
A file name of `-` reads standard input. `diff` exits with 0 when the
documents are the same and 1 when they differ, as diff(1) does. Trouble ends
the command with one line on standard error, its parts always in one order:
the file, the operation (when one is to blame), what went wrong, the detail.
The exit status is then 1 when the patch does not apply to the document (a
conflict or a failed test), 2 for input that cannot be used at all
(unreadable files, invalid JSON, an invalid patch, wrong arguments) and for
output that cannot be written, 3 for a fault of brevander.

Documents may nest up to `MAX_DEPTH` levels, for reading and writing alike.
`apply -i` edits the file itself: through a symlink to its target, keeping
the owner, group, mode and layout (the indentation) of the original; like
`sed -i`, it writes a new file under the name, so other hard links keep the
old text.
"""

from __future__ import annotations

import argparse
import functools
import gc
import json
import os
import re
import sys

import jsonpatch
from jsonpointer import JsonPointer, JsonPointerException, unescape

import brevander
from brevander import _version

# The tool starts as fast as jsondiff and jsonpatch: what only some runs need
# (tempfile for -i, shutil for a backup across file systems, typing for the
# annotations) is imported where it is used.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, NoReturn

STDIN = "-"
STDOUT = "<stdout>"
# Exit statuses.
DIFFERENT = 1
DOES_NOT_APPLY = 1
BAD_INPUT = 2
INTERNAL_ERROR = 3

# The deepest nesting of a document that every command reads, works on and
# writes: the depth that the native core walks. A patch holds values of a
# document two levels below its top (the list, the operation).
MAX_DEPTH = 1000
PATCH_DEPTH = MAX_DEPTH + 2


class Failure(Exception):
    """A problem with the input, reported as one line and an exit status."""

    def __init__(self, message: str, status: int = BAD_INPUT):
        super().__init__(message)
        self.status = status


def label(name: str) -> str:
    return "<stdin>" if name == STDIN else name


def read_json(name: str, limit: int = MAX_DEPTH, loads: Any = json.loads) -> tuple[Any, bytes]:
    """The document in the file `name` (or standard input), with its bytes,
    read by `loads`. A document nested more than `limit` levels deep is refused."""
    try:
        if name == STDIN:
            data = sys.stdin.buffer.read()
        else:
            with open(name, "rb") as file:
                data = file.read()
    except OSError as error:
        raise Failure(f"{label(name)}: cannot read: {error.strerror or error}") from None
    value = parse_json(name, data, loads)
    if nested_deeper(value, data, limit):
        raise Failure(f"{label(name)}: {too_deep(limit)}")
    return value, data


def read_patch(name: str) -> tuple[Any, bytes]:
    """The patch in the file `name` (or standard input), with its bytes."""
    return read_json(name, PATCH_DEPTH, load_patch)


def patch_members(pairs: list[tuple[str, Any]]) -> Any:
    """An object of a patch as JsonPatch.from_string reads it: a member named
    twice holds the list of its values."""
    members = dict(pairs)
    return members if len(members) == len(pairs) else jsonpatch.multidict(pairs)


# jsonpatch's command reads PATCH with json.load before 1.40 (a member named
# twice keeps its last value), and from 1.40 on as JsonPatch.from_string does.
load_patch: Any = (
    functools.partial(json.loads, object_pairs_hook=patch_members) if _version.JSONPATCH >= (1, 40) else json.loads
)


def too_deep(limit: int) -> str:
    return f"the JSON is nested more than {limit} levels deep, the limit of brevander"


def parse_json(name: str, data: bytes, loads: Any = json.loads) -> Any:
    try:
        return loads(data)
    except json.JSONDecodeError as error:
        raise Failure(
            f"{label(name)}: invalid JSON at line {error.lineno}, column {error.colno}: {error.msg}"
        ) from None
    except UnicodeDecodeError as error:
        raise Failure(f"{label(name)}: not UTF-8 text: {error.reason} at byte {error.start}") from None
    except RecursionError:
        raise Failure(f"{label(name)}: {too_deep(MAX_DEPTH)}") from None


CONTAINERS = (dict, list)


def nested_deeper(value: Any, text: bytes, limit: int) -> bool:
    """Whether `value`, read from or written as the JSON text `text`, nests
    more than `limit` levels deep.

    Text with no more brackets than `limit` cannot; otherwise the containers
    are walked a level at a time (a pass over the items of each).
    """
    if text.count(b"[") + text.count(b"{") <= limit:
        return False
    level = [value] if type(value) in CONTAINERS else []
    for _ in range(limit):
        if not level:
            return False
        below: list[Any] = []
        for container in level:
            items = container.values() if type(container) is dict else container
            below += [item for item in items if type(item) in CONTAINERS]
        level = below
    return bool(level)


# The strings of JSON text: a layout is told by what lies between them.
JSON_STRING = rb'"[^"\\]*(?:\\.[^"\\]*)*"'

# A layout of JSON text: the indent of json.dumps and its separators.
Layout = tuple[int | str | None, tuple[str, str] | None]
DEFAULT_LAYOUT: Layout = (None, None)
# An opening bracket at the end of a line, and the indent of the next line.
FIRST_INDENT = rb"[\[{][ \t]*\r?\n([ \t]*)\S"


def layout_of(data: bytes) -> Layout:
    """The layout of the JSON text `data`, for writing it back alike: its
    indent (a number of spaces, or the text of a tab or other indent), or on
    one line, whether it leaves out the spaces after "," and ":"."""
    found = re.search(FIRST_INDENT, data)
    if found:
        unit = found.group(1).decode()
        return (len(unit) if unit.strip(" ") == "" else unit), None
    bare = re.sub(JSON_STRING, b"", data)
    spaced = b", " in bare or b": " in bare
    if not spaced and (b"," in bare or b":" in bare):
        return None, (",", ":")
    return DEFAULT_LAYOUT


def dump(value: Any, args: argparse.Namespace, name: str, layout: Layout = DEFAULT_LAYOUT) -> str:
    """`value` as JSON text, for the output `name`; `--indent` overrides `layout`."""
    indent, separators = layout if args.indent is None else (args.indent, None)
    # json's writer of indented text recurses once a level in Python: room
    # for every depth that reading accepts, whatever the caller's stack holds.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(limit + 3 * PATCH_DEPTH)
    try:
        text = json.dumps(value, indent=indent, separators=separators, ensure_ascii=not args.preserve_unicode)
    except RecursionError:
        raise Failure(f"{name}: cannot write the result: {too_deep(MAX_DEPTH)}") from None
    except ValueError as error:
        raise Failure(f"{name}: cannot write the result as JSON: {error}") from None
    finally:
        sys.setrecursionlimit(limit)
    return text + "\n"


def encoded(name: str, text: str, unicode_hint: bool = False) -> bytes:
    """`text` as UTF-8, or a Failure naming the character that UTF-8 cannot hold."""
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as error:
        bad = error.object[error.start : error.end]
        hint = "; leave out -u to write it as an escape" if unicode_hint else ""
        reason = f"{bad!r} cannot be written as UTF-8 ({error.reason}){hint}"
        raise Failure(f"{name}: cannot write: {reason}") from None


def write_stdout(text: str, unicode_hint: bool = False) -> None:
    """Write `text` to standard output, or fail with the reason and write nothing more."""
    data = encoded(STDOUT, text, unicode_hint)
    stdout = sys.stdout
    if stdout is None:
        raise Failure(f"{STDOUT}: cannot write: standard output is closed")
    try:
        stdout.flush()
        stdout.buffer.write(data)
        stdout.buffer.flush()
    except BrokenPipeError:
        raise
    except (OSError, ValueError) as error:
        # ValueError: the stream is closed. What is left in the buffer would
        # fail again when the interpreter exits.
        discard_stdout()
        reason = error.strerror if isinstance(error, OSError) and error.strerror else error
        raise Failure(f"{STDOUT}: cannot write: {reason}") from None


def discard_stdout() -> None:
    """Point standard output at /dev/null, so that nothing fails at exit."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass


JSON_KINDS = ((bool, "a boolean"), ((int, float), "a number"), (str, "a string"), (list, "an array"))


def json_kind(value: Any) -> str:
    if value is None:
        return "null"
    return next((name for kind, name in JSON_KINDS if isinstance(value, kind)), type(value).__name__)


def describe(patch: Any, index: int) -> str:
    """ "operation 3 (remove at '/a/b')", from the patch as the user wrote it."""
    try:
        operation = patch[index]
        text = f" ({operation['op']} at '{operation['path']}')"
    except Exception:
        text = ""
    return f"operation {index}{text}"


def brief(error: BaseException, limit: int = 240) -> str:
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
# (Patterns, not compiled ones: the re module compiles and keeps them on
# first use, so runs that never fail pay nothing for them.)
NOT_FOUND = r"(?s)(member '.*?' not found) in .*"
NO_INDEXING = r"(?s)Document '<class '(.*?)'>' does not support indexing.*"
SCALAR_KINDS = {
    "int": "a number",
    "float": "a number",
    "str": "a string",
    "bool": "a boolean",
    "NoneType": "null",
    "jsonpointer.EndOfList": "'-' (the end of a list)",
}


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
    found = re.fullmatch(NOT_FOUND, text)
    if found:
        return found.group(1)
    found = re.fullmatch(NO_INDEXING, text)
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
    doc, ops = json.loads(doc_bytes), load_patch(patch_bytes)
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
    ops = load_patch(inputs[1])
    where = f"{patch}: {describe(ops, index)}"
    if isinstance(error, jsonpatch.JsonPatchTestFailed):
        return Failure(f"{where}: test failed: {conflict(ops[index], error)}", DOES_NOT_APPLY)
    if isinstance(error, jsonpatch.InvalidJsonPatch):
        return Failure(f"{where}: invalid patch: {brief(error)}")
    if isinstance(error, (jsonpatch.JsonPatchConflict, JsonPointerException)):
        return Failure(f"{where}: conflicts with {doc}: {conflict(ops[index], error)}", DOES_NOT_APPLY)
    kind = type(error).__name__
    return Failure(f"{where}: cannot be applied to {doc}: {kind}: {brief(error)}", DOES_NOT_APPLY)


def cannot_write(name: str, error: OSError | str) -> Failure:
    reason = error if isinstance(error, str) else error.strerror or error
    return Failure(f"{name}: cannot write: {reason}")


def replace_file(name: str, text: str, args: argparse.Namespace) -> None:
    """Write `text` over the file `name` atomically, keeping `name`.orig if asked.

    A symlink is followed: its target is the file written, and the link
    stays. The text goes to a temporary file beside the target, with the
    target's owner, group and mode, which is then renamed over it: an error
    at any point leaves the original untouched. A file that the user may
    not write is refused, as an editor would.
    """
    import tempfile

    data = encoded(name, text, args.preserve_unicode)
    target = os.path.realpath(name)
    folder = os.path.dirname(target)
    try:
        status = os.stat(target)
    except OSError as error:
        raise cannot_write(name, error) from None
    # The effective user is the one who writes.
    if not os.access(target, os.W_OK, effective_ids=os.access in os.supports_effective_ids):
        raise cannot_write(name, "the file is read-only")
    try:
        fd, temp = tempfile.mkstemp(dir=folder, prefix=f".{os.path.basename(target)}.", suffix=".tmp")
    except OSError as error:
        reason = error.strerror or error
        raise cannot_write(name, f"cannot create a temporary file in {folder}: {reason}") from None
    backup = None
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
            file.flush()
            keep_owner(file.fileno(), status, name)
            # After the owner: a change of owner clears the set-user-ID bits.
            os.fchmod(file.fileno(), status.st_mode & 0o7777)
            os.fsync(file.fileno())
        if args.backup:
            backup = keep_backup(name, target, temp)
        os.replace(temp, target)
    except BaseException as error:
        os.unlink(temp)
        if backup is not None:
            os.unlink(backup)
        if isinstance(error, OSError):
            raise cannot_write(name, error) from None
        raise


def keep_owner(fd: int, status: os.stat_result, name: str) -> None:
    """Give the open file `fd` the owner and group of `status`, or refuse:
    the edited file would change hands."""
    made = os.fstat(fd)
    if (made.st_uid, made.st_gid) == (status.st_uid, status.st_gid):
        return
    try:
        os.fchown(fd, status.st_uid, status.st_gid)
    except PermissionError:
        raise Failure(
            f"{name}: cannot write: its owner and group ({status.st_uid}:{status.st_gid}) could not be kept"
        ) from None


def keep_backup(name: str, target: str, temp: str) -> str:
    """Keep the original file as `name`.orig (jsonpatch's name for it),
    replacing an older backup; returns the backup's name.

    The backup is the original file itself, linked under the new name (as
    jsonpatch does), so that it keeps its owner, mode and times; a copy where
    the two names lie on different file systems.
    """
    backup = name + ".orig"
    staging = os.path.join(os.path.dirname(os.path.abspath(backup)), os.path.basename(temp) + ".orig")
    try:
        try:
            os.link(target, staging)
        except OSError:
            import shutil

            shutil.copy2(target, staging)
        os.replace(staging, backup)
    except OSError as error:
        raise Failure(f"{backup}: cannot write the backup: {error.strerror or error}") from None
    finally:
        # Still there when the replace failed, or when the older backup was a
        # link to the original already (the replace then does nothing).
        try:
            os.unlink(staging)
        except OSError:
            pass
    return backup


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
    write_stdout(dump(patch.patch, args, STDOUT), args.preserve_unicode)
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
    ops, _ = read_patch(args.PATCH)
    patch = checked_patch(args.PATCH, ops)
    try:
        inverse = brevander.invert(patch)
    except jsonpatch.InvalidJsonPatch as error:
        raise Failure(f"{label(args.PATCH)}: cannot invert: {brief(error)}") from None
    write_stdout(dump(inverse.patch, args, STDOUT), args.preserve_unicode)
    return 0


def run_apply(args: argparse.Namespace) -> int:
    if args.DOC == STDIN and args.PATCH == STDIN:
        raise Failure("only one of DOC and PATCH can be standard input")
    if args.in_place and args.DOC == STDIN:
        raise Failure("--in-place needs DOC to be a file")
    if args.backup and not args.in_place:
        raise Failure("--backup goes with --in-place")
    doc, doc_bytes = read_json(args.DOC)
    ops, patch_bytes = read_patch(args.PATCH)
    patch = checked_patch(args.PATCH, ops)
    try:
        result = patch.apply(doc, in_place=True)
    except Exception as error:
        raise apply_failure(args, (doc_bytes, patch_bytes), error) from None
    output = args.DOC if args.in_place else STDOUT
    # The layout of the original stays in an edit in place.
    text = dump(result, args, output, layout_of(doc_bytes) if args.in_place else DEFAULT_LAYOUT)
    # A deep value added at a deep path nests deeper than either input.
    if nested_deeper(result, text.encode("utf-8", "surrogatepass"), MAX_DEPTH):
        raise Failure(f"{output}: cannot write the result: {too_deep(MAX_DEPTH)}")
    if args.in_place:
        replace_file(args.DOC, text, args)
    else:
        write_stdout(text, args.preserve_unicode)
    return 0


def terminal_width() -> int:
    """The width of the terminal, as shutil.get_terminal_size() tells it: a
    positive COLUMNS, else the width of the terminal on standard output, else 80."""
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        columns = 0
    if columns > 0:
        return columns
    stdout = sys.__stdout__
    try:
        columns = os.get_terminal_size(stdout.fileno()).columns if stdout is not None else 0
    except (AttributeError, ValueError, OSError):
        columns = 0
    return columns or 80


class Formatter(argparse.HelpFormatter):
    """argparse's formatter, given the width: argparse imports shutil (and
    with it the compression modules) for the width alone, which costs more
    start-up time than the rest of the parsing."""

    def __init__(self, prog: str) -> None:
        super().__init__(prog, width=terminal_width() - 2)


class Parser(argparse.ArgumentParser):
    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("formatter_class", Formatter)
        super().__init__(*args, **kwargs)

    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(BAD_INPUT, f"{self.prog}: {message}\n")

    def _print_message(self, message: str, file: Any = None) -> None:
        # The help and the version go to standard output, where a failed
        # write is an error like any other; usage and errors go to stderr.
        if not message:
            return
        if file is None or file is sys.stdout:
            write_stdout(message)
            return
        try:
            file.write(message)
        except (OSError, ValueError, AttributeError):
            pass


def indent_width(text: str) -> int:
    """The value of --indent: a number of spaces, 0 or more."""
    try:
        width = int(text)
    except ValueError:
        width = -1
    if width < 0:
        raise argparse.ArgumentTypeError(f"expected a number of spaces, 0 or more, not {text!r}")
    return width


# The exit statuses, as each command's help gives them.
WRITE_AND_FAULT = "2 bad input, or output that cannot be written; 3 a fault of brevander."
EXIT_STATUSES = {
    "diff": f"Exit status: 0 the documents are the same; 1 they differ; {WRITE_AND_FAULT}",
    "apply": f"Exit status: 0 applied; 1 the patch does not apply (a conflict or a failed test); {WRITE_AND_FAULT}",
    "invert": f"Exit status: 0 inverted; {WRITE_AND_FAULT}",
}


def add_output_options(command: argparse.ArgumentParser, name: str, version: str) -> None:
    """The options that every command shares (`name`: the command's)."""
    # Only apply writes a file in place, whose layout it can keep.
    kept = ", and -i keeps the layout of DOC" if name == "apply" else ""
    command.add_argument(
        "--indent",
        type=indent_width,
        metavar="N",
        help=f"indent the output by N spaces (0: a line for each item, without indent); "
        f"left out, the output is one line{kept}",
    )
    command.add_argument(
        "-u",
        "--preserve-unicode",
        action="store_true",
        help="write non-ASCII characters as they are instead of \\u escapes",
    )
    command.add_argument("-v", "--version", action="version", version=version)


def add_diff_arguments(diff: argparse.ArgumentParser) -> None:
    diff.add_argument("OLD", help="the original document ('-' for standard input)")
    diff.add_argument("NEW", help="the changed document ('-' for standard input)")
    # Exit status 1 for documents that differ is the default now; the option
    # stays for the scripts that pass it.
    diff.add_argument("--exit-code", action="store_true", help=argparse.SUPPRESS)
    diff.add_argument(
        "--compact",
        action="store_true",
        help="align list items for a shorter patch (an inserted item is one add), with moves; "
        "this changes the patch, not how it is printed (see --indent)",
    )
    diff.add_argument(
        "--ignore",
        action="append",
        default=[],
        metavar="POINTER",
        help="leave the value at this JSON Pointer (a path of NEW) out of the patch; repeatable",
    )
    diff.add_argument(
        "-t",
        "--test-ops",
        "--invertible",
        dest="invertible",
        action="store_true",
        help="test each value before it is removed or replaced, so that invert can undo the patch",
    )
    diff.set_defaults(run=run_diff)


def add_invert_arguments(invert: argparse.ArgumentParser) -> None:
    invert.add_argument("PATCH", nargs="?", default=STDIN, help="the patch (standard input when left out or '-')")
    invert.set_defaults(run=run_invert)


def add_apply_arguments(apply: argparse.ArgumentParser) -> None:
    apply.add_argument("DOC", help="the document ('-' for standard input)")
    apply.add_argument("PATCH", nargs="?", default=STDIN, help="the patch (standard input when left out or '-')")
    apply.add_argument(
        "-i",
        "--in-place",
        action="store_true",
        help="write the result over DOC (through a symlink to its target), keeping its owner, "
        "mode and indentation; a hard link of DOC keeps the old text, as with sed -i",
    )
    apply.add_argument("-b", "--backup", action="store_true", help="with --in-place, keep the original as DOC.orig")
    apply.set_defaults(run=run_apply)


# Each command: its summary and what adds its arguments.
COMMANDS = {
    "diff": ("print the patch that turns OLD into NEW", add_diff_arguments),
    "invert": ("print the patch that undoes an invertible PATCH", add_invert_arguments),
    "apply": ("print DOC with PATCH applied, or edit DOC in place", add_apply_arguments),
}


def parser(argv: list[str] | None = None) -> argparse.ArgumentParser:
    """The parser of the command line `argv`: by default, of every command;
    given `argv` that names a command, of that command alone, as the others
    are never parsed (each parser and argument costs start-up time). Any
    other `argv` gets every command, without their arguments: it asks for
    the help or the version, or is an error."""
    top = Parser(
        prog="brevander",
        description="Make and apply JSON Patches (RFC 6902).",
        epilog="Exit status: 0 done (diff: the documents are the same); 1 the patch does not apply "
        f"(diff: the documents differ); {WRITE_AND_FAULT}",
    )
    version = f"brevander {brevander.__version__} (jsonpatch {jsonpatch.__version__})"
    top.add_argument("-v", "--version", action="version", version=version)
    commands = top.add_subparsers(dest="command", required=True, parser_class=Parser)
    named = argv[0] if argv and argv[0] in COMMANDS else None
    for name, (summary, add_arguments) in COMMANDS.items():
        if named is not None and name != named:
            continue
        command = commands.add_parser(
            name, help=summary, description=summary[0].upper() + summary[1:] + ".", epilog=EXIT_STATUSES[name]
        )
        if argv is None or name == named:
            add_output_options(command, name, version)
            add_arguments(command)
    return top


def main(argv: list[str] | None = None) -> int:
    # A run makes its containers and ends: the collector's passes over the
    # documents (json.loads makes them by the thousand) would find nothing
    # to collect.
    collecting = gc.isenabled()
    gc.disable()
    try:
        return run_command(argv)
    finally:
        if collecting:
            gc.enable()


def run_command(argv: list[str] | None) -> int:
    try:
        if argv is None:
            argv = sys.argv[1:]
        args = parser(argv).parse_args(argv)
        status: int = args.run(args)
        return status
    except Failure as failure:
        print(f"brevander: {failure}", file=sys.stderr)
        return failure.status
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader went away (brevander ... | head): not an error of ours.
        discard_stdout()
        return 1
    except SystemExit:
        raise
    except BaseException as error:
        # A fault of brevander itself (the native core's internal error
        # derives from BaseException): still one line, and a status of its own.
        kind = type(error).__name__
        print(f"brevander: internal error (a fault of brevander): {kind}: {brief(error)}", file=sys.stderr)
        return INTERNAL_ERROR
