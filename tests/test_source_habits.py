"""The habits of the C++ sources, checked: reference counts only in the reference type, host
constructors only through `made`, an ownership note on every field that keeps a raw `PyObject*`,
and an opening line on every source file.

Each rule is a function from source text to findings; a small bad snippet shows that it can fail.
"""

import ast
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
CPP_SOURCES = sorted(p for p in (ROOT / "src").rglob("*") if p.suffix in {".h", ".cpp"})

# The reference-count calls of the C API. Only the owning reference type
# (`Ref`, in a file named ref.h wherever it lives) makes them.
REFCOUNT_CALLS = re.compile(r"\b(Py_X?INCREF|Py_X?DECREF|Py_CLEAR|Py_X?SETREF|Py_X?NewRef|Py_IncRef|Py_DecRef)\s*\(")
REFCOUNT_FILE = "ref.h"

# Host constructors: calls that make an object from C values or from other
# objects and fail only for want of memory. Their result goes straight into
# `made(...)`, which turns a null result into the internal error. (Lookups and
# calls that may run Python code, such as PyObject_Str or a vectorcall, are
# taken with Ref::steal so that their own exception passes on unchanged.)
CONSTRUCTORS = re.compile(
    r"\b(Py(?:Dict|List|Tuple|Set|FrozenSet|Bytes|ByteArray|CMethod|CFunction)_New\w*"
    r"|PyTuple_Pack|PyDict_Copy|Py(?:List|Tuple)_GetSlice|PyList_AsTuple"
    r"|Py(?:Unicode|Long|Float|Bool|Bytes)_From\w*|PyUnicode_InternFromString"
    r"|Py_BuildValue|PyErr_NewException\w*|PyType_From\w*|PyModule_New\w*)\s*\("
)
MADE = re.compile(r"\bmade\s*\(\s*$")
# Constructors that legitimately bypass `made`: (file name, constructor).
CONSTRUCTOR_EXCEPTIONS = {
    # What an interpreter keeps (host.cpp's make_kept and the key of the set in
    # the interpreter's dict) is made before there is a set to report through:
    # `made` reports a failure as the internal error, which lives in that set.
    # Their makers check each result themselves.
    ("host.cpp", "PyErr_NewExceptionWithDoc"),
    ("host.cpp", "PyUnicode_InternFromString"),
    ("host.cpp", "PyUnicode_FromFormat"),
}

# Fields that own the PyObject* they keep, by (file name, field name); every
# other raw PyObject* field is borrowed and says so.
OWNING_FIELDS = {
    # The owning reference type itself.
    ("ref.h", "ptr_"),
    # What one interpreter keeps between calls, released with its set.
    ("host.h", "key"),
    ("host.h", "names"),
    ("host.h", "internal_error"),
    ("host.h", "shapes"),
}


def strip_cpp(text):
    """The code of `text` with comments and string and character literals blanked out (lines
    kept), and the comment text of each line (1-based)."""
    code = []
    comments = {}
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            comments[line] = comments.get(line, "") + text[i + 2 : end]
            code.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            chunk = text[i:end]
            for k, part in enumerate(chunk.split("\n")):
                comments[line + k] = comments.get(line + k, "") + part
            code.append(re.sub(r"[^\n]", " ", chunk))
            line += chunk.count("\n")
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            code.append(c + " " * (j - i - 1) + (c if j < n and text[j] == c else ""))
            i = j + 1 if j < n and text[j] == c else j
        else:
            if c == "\n":
                line += 1
            code.append(c)
            i += 1
    return "".join(code), comments


def line_of(code, offset):
    return code.count("\n", 0, offset) + 1


def refcount_findings(name, text):
    """Reference-count calls outside the reference type."""
    if name == REFCOUNT_FILE:
        return []
    code, _ = strip_cpp(text)
    return [
        f"{name}:{line_of(code, m.start())}: {m.group(1)} outside {REFCOUNT_FILE}"
        for m in REFCOUNT_CALLS.finditer(code)
    ]


def constructor_findings(name, text):
    """Host constructors whose result does not go straight into `made(...)`."""
    code, _ = strip_cpp(text)
    found = []
    for m in CONSTRUCTORS.finditer(code):
        if (name, m.group(1)) in CONSTRUCTOR_EXCEPTIONS or MADE.search(code[max(0, m.start() - 80) : m.start()]):
            continue
        found.append(f"{name}:{line_of(code, m.start())}: {m.group(1)} not taken with made()")
    return found


RECORD_HEAD = re.compile(r"\b(struct|class|union)\b")
NOT_A_FIELD = re.compile(r"^\s*(using|typedef|friend|static_assert|template|return|enum)\b")
FIELD_NAME = re.compile(r"(\w+)\s*(?:\[[^\]]*\]\s*)*$")


def field_findings(name, text):
    """Fields of structs and classes that keep a raw PyObject* without an ownership note: a
    comment on their line or the line above that says "borrowed" (or "owned", for the fields of
    OWNING_FIELDS)."""
    code, comments = strip_cpp(text)
    lines = code.split("\n")
    found = []
    scopes = []  # for each open brace: whether it opens the body of a struct, class or union
    start = 0  # where the current statement (or brace head) begins

    def check(head_start, head_end):
        raw = code[head_start:head_end]
        head = re.sub(r"^\s*((public|private|protected)\s*:\s*)+", "", raw)
        declarator = head.split("=", 1)[0].strip()
        if not re.search(r"PyObject\s*\*", declarator) or "(" in declarator or NOT_A_FIELD.search(declarator):
            return
        field = FIELD_NAME.search(declarator)
        if field is None:
            return
        first = line_of(code, head_start + len(raw) - len(raw.lstrip()))
        last = line_of(code, head_end)
        # The comment on the field's lines, or on a line of its own just above.
        notes = [comments.get(k, "") for k in range(first, last + 1)]
        if first > 1 and not lines[first - 2].strip():
            notes.append(comments.get(first - 1, ""))
        wanted = "owned" if (name, field.group(1)) in OWNING_FIELDS else "borrowed"
        if wanted not in " ".join(notes):
            found.append(f"{name}:{last}: PyObject* field `{field.group(1)}` without a `// {wanted}` note")

    for i, c in enumerate(code):
        if c == "{":
            head = code[start:i]
            in_record = bool(scopes) and scopes[-1]
            is_record = bool(RECORD_HEAD.search(head)) and not re.search(r"\benum\b|[=()]", head)
            if in_record and not is_record:
                check(start, i)  # a field with a brace initializer, or a member function
            scopes.append(is_record)
            start = i + 1
        elif c == "}":
            if scopes:
                scopes.pop()
            start = i + 1
        elif c == ";":
            if scopes and scopes[-1]:
                check(start, i)
            start = i + 1
    return found


def opening_findings(name, text):
    """A C++ file that does not open with a `//` line saying what it holds."""
    first = text.split("\n", 1)[0]
    if re.match(r"// \S", first):
        return []
    return [f"{name}:1: no opening `//` line saying what the file holds"]


CPP_RULES = [refcount_findings, constructor_findings, field_findings, opening_findings]


@pytest.mark.parametrize("rule", CPP_RULES, ids=lambda rule: rule.__name__)
def test_cpp_sources_keep_the_habit(rule):
    assert CPP_SOURCES, "no C++ sources found under src/"
    findings = [f"{path.parent.name}/{f}" for path in CPP_SOURCES for f in rule(path.name, path.read_text())]
    assert findings == []


# Each rule, run on a small snippet that breaks it, with the file name it is
# read under, and the finding it must report.
BAD_SNIPPETS = [
    (refcount_findings, "walk.cpp", "void f(PyObject* o) { Py_INCREF(o); }\n", "Py_INCREF outside ref.h"),
    (refcount_findings, "walk.cpp", "void f(PyObject* o) {\n  Py_XDECREF(o);\n}\n", "walk.cpp:2: Py_XDECREF"),
    (refcount_findings, "host.h", "inline void f(PyObject** o) { Py_CLEAR(*o); }\n", "Py_CLEAR outside ref.h"),
    (constructor_findings, "diff.cpp", "Ref f() { return Ref::steal(PyList_New(0)); }\n", "PyList_New not taken"),
    (constructor_findings, "diff.cpp", "PyObject* d = PyDict_New();\n", "PyDict_New not taken"),
    (constructor_findings, "copy.cpp", 'Ref s = made(f(PyUnicode_FromString("a")));\n', "PyUnicode_FromString"),
    (constructor_findings, "binding.cpp", "Ref n = Ref::steal(PyLong_FromSsize_t(1));\n", "PyLong_FromSsize_t"),
    (field_findings, "runs.h", "struct Op {\n  PyObject* value;\n};\n", "runs.h:2: PyObject* field `value`"),
    (field_findings, "runs.h", "class A {\n public:\n  int n;\n  PyObject* keys[4] = {};\n};\n", "field `keys`"),
    (field_findings, "runs.h", "struct A {\n  struct B {\n    PyObject* v{nullptr};  // the value\n  };\n};\n", "`v`"),
    (field_findings, "runs.h", "struct A {\n  std::vector<PyObject*> items;\n};\n", "field `items`"),
    (
        field_findings,
        "runs.h",
        "struct A {\n  PyObject* a;  // borrowed\n  PyObject* b;\n};\n",
        "runs.h:3: PyObject* field `b`",
    ),
    (field_findings, "ref.h", "class Ref {\n  PyObject* ptr_ = nullptr;  // borrowed\n};\n", "`// owned` note"),
    (opening_findings, "walk.cpp", '#include "diff/builder.h"\n', "walk.cpp:1: no opening"),
]


@pytest.mark.parametrize(("rule", "name", "snippet", "expected"), BAD_SNIPPETS)
def test_rules_report_a_broken_habit(rule, name, snippet, expected):
    findings = rule(name, snippet)
    assert len(findings) == 1 and expected in findings[0], findings


# Snippets that keep the habits: what the rules must let pass.
GOOD_SNIPPETS = [
    (refcount_findings, "ref.h", "~Ref() { Py_XDECREF(ptr_); }\n"),
    (refcount_findings, "walk.cpp", '// Py_DECREF by hand is what Ref spares us.\nconst char* s = "Py_DECREF(";\n'),
    (constructor_findings, "diff.cpp", "Ref d = made(PyDict_New());\nRef l = made(\n    PyList_New(n));\n"),
    (constructor_findings, "host.cpp", "static Constant c{text, &PyUnicode_InternFromString};\n"),
    (constructor_findings, "host.cpp", "return PyErr_NewExceptionWithDoc(name, doc, base, nullptr);\n"),
    (
        field_findings,
        "runs.h",
        "struct Op {\n  PyObject* value;  // borrowed\n  // borrowed: the walk holds it\n  PyObject* key;\n};\n",
    ),
    (field_findings, "runs.h", "struct A {\n  PyObject* get() const;\n  static Ref f(PyObject* a);\n  int n;\n};\n"),
    (field_findings, "walk.cpp", "void f() {\n  PyObject* k;\n  std::vector<PyObject*> held;\n}\n"),
    (
        field_findings,
        "runs.h",
        "enum class Kind { A, B };\nstruct A {\n  Ref owner;\n  PyObject* f() { PyObject* x = nullptr; return x; }\n};\n",
    ),
    (field_findings, "ref.h", "class Ref {\n  PyObject* ptr_ = nullptr;  // owned\n};\n"),
    (opening_findings, "walk.cpp", "// The comparison walk.\n#include <vector>\n"),
]


@pytest.mark.parametrize(("rule", "name", "snippet"), GOOD_SNIPPETS)
def test_rules_pass_a_kept_habit(rule, name, snippet):
    assert rule(name, snippet) == []


def python_sources():
    """The Python files of src/, scripts/, benchmarks/ and tests/, scripts without a suffix
    included, and none of hidden folders (the caches of tests)."""
    found = []
    for folder in ("src", "scripts", "benchmarks", "tests"):
        for path in sorted((ROOT / folder).rglob("*")):
            parts = path.relative_to(ROOT).parts
            if not path.is_file() or "__pycache__" in parts or any(part.startswith(".") for part in parts):
                continue
            if path.suffix in {".py", ".pyi"} or (
                path.suffix == "" and path.read_text().startswith("#!/usr/bin/env python")
            ):
                found.append(path)
    return found


def test_python_sources_open_with_a_docstring():
    sources = python_sources()
    assert sources
    missing = [str(p.relative_to(ROOT)) for p in sources if not ast.get_docstring(ast.parse(p.read_text()))]
    assert missing == []


def test_shell_scripts_open_with_a_comment():
    scripts = [p for p in sorted((ROOT / "scripts").iterdir()) if p.read_text().startswith("#!/usr/bin/env bash")]
    assert scripts
    missing = [p.name for p in scripts if not re.match(r"# \S", p.read_text().split("\n")[1])]
    assert missing == []
