"""The README and the pages under docs/ say what the code does.

Every ```python block of README.md and docs/*.md runs here. The blocks of
one file run in order in one namespace, as a session would (so a later
block may use what an earlier one made); the first block imports what it
uses. Two comment forms state what a line gives:

    t.transform(9.0, 52.0)                 # -> (500000.0, 5761038.21)
    tervane.CRS("WGS84")                   # raises CRSError: "WGS84" is a name, ...

- `# -> TEXT`: the line is an expression (a whole statement on that line);
  its value written by repr() must read as TEXT. A call of print() is
  compared by what it prints instead. Every number is compared to as many
  decimals as TEXT shows (5761038.21 holds for 5761038.2134; 0.5 of the
  last decimal shown is allowed), and in exponent form (1e-07) to the
  significant digits shown; everything else must be the same text,
  blanks aside.
- `# raises NAME: TEXT`: the statement must raise an exception whose class
  is called NAME, with a message that reads as TEXT, where `...` stands for
  any text (so a long message may be shortened at either end).

Lines without either comment run and must not raise. Blocks of other
languages (```sh, ```text, ```sql) are not run here; the SQL examples of
docs/sql.md run through the engine in a C++ test of their own.

The API reference of the README is checked against the module: every
public name of `tervane` and every public member of its classes appears in
it, each method's row names every parameter of its signature, and every
parameter default the row gives is the signature's.
"""

from __future__ import annotations

import ast
import contextlib
import inspect
import io
import math
import pathlib
import re
import tokenize

import pytest

import tervane

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))

FENCE = re.compile(r"^```(\w*)[^\n]*\n(.*?)^```", re.M | re.S)
NUMBER = re.compile(r"-?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?|-?inf|nan")


def python_blocks(page: pathlib.Path):
    """(first line number, code) of each python block of a page."""
    text = page.read_text(encoding="utf-8")
    for m in FENCE.finditer(text):
        if m.group(1) == "python":
            yield text.count("\n", 0, m.start(2)) + 1, m.group(2)


def comments(code: str) -> dict[int, str]:
    """Line number -> the text of the comment on that line."""
    out = {}
    for tok in tokenize.generate_tokens(io.StringIO(code).readline):
        if tok.type == tokenize.COMMENT:
            out[tok.start[0]] = tok.string[1:].strip()
    return out


def numbers_match(expected: str, actual: str) -> bool:
    """Whether `actual` reads as `expected`, numbers to the digits shown."""
    e_nums, a_nums = NUMBER.findall(expected), NUMBER.findall(actual)
    if NUMBER.sub("#", expected).replace(" ", "") != NUMBER.sub("#", actual).replace(" ", ""):
        return False
    if len(e_nums) != len(a_nums):
        return False
    for e, a in zip(e_nums, a_nums):
        if e in ("inf", "-inf", "nan") or a in ("inf", "-inf", "nan"):
            if e != a:
                return False
            continue
        ev, av = float(e), float(a)
        mantissa, _, exponent = e.lower().partition("e")
        decimals = len(mantissa.partition(".")[2])
        tolerance = 0.5 * 10.0 ** (-decimals) * 10.0 ** int(exponent or 0)
        # What the text shows is the value rounded: allow for the binary
        # representation of the expected value itself.
        if not math.isclose(av, ev, rel_tol=0, abs_tol=tolerance * (1 + 1e-9) + abs(ev) * 1e-15):
            return False
    return True


def message_matches(pattern: str, message: str) -> bool:
    parts = [re.escape(p) for p in pattern.split("...")]
    return re.fullmatch(".*?".join(parts), message, re.S) is not None


def run_page(page: pathlib.Path) -> list[str]:
    """Runs every python block of a page; the statements that failed."""
    failures: list[str] = []
    namespace: dict = {"__name__": "__docs__"}
    for first_line, code in python_blocks(page):
        notes = comments(code)
        tree = ast.parse(code, filename=str(page))
        for stmt in tree.body:
            where = f"{page.name}:{first_line + stmt.lineno - 1}"
            source = ast.get_source_segment(code, stmt)
            note = notes.get(stmt.end_lineno, "")
            module = ast.Module(body=[stmt], type_ignores=[])
            if note.startswith("raises "):
                name, _, pattern = note[len("raises "):].partition(":")
                try:
                    exec(compile(module, where, "exec"), namespace)
                except Exception as e:  # noqa: BLE001 - any class the text names
                    if type(e).__name__ != name.strip():
                        failures.append(f"{where}: {source}\n  raised {type(e).__name__}: {e}")
                    elif not message_matches(pattern.strip(), str(e)):
                        failures.append(f"{where}: {source}\n  message {str(e)!r}\n  text    {pattern.strip()!r}")
                else:
                    failures.append(f"{where}: {source}\n  raised nothing; the text says {name.strip()}")
                continue
            try:
                if note.startswith("->"):
                    if not isinstance(stmt, ast.Expr):
                        failures.append(f"{where}: `# ->` on a line that is no expression")
                        continue
                    expected = note[2:].strip()
                    call = stmt.value
                    is_print = isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id == "print"
                    if is_print:
                        out = io.StringIO()
                        with contextlib.redirect_stdout(out):
                            eval(compile(ast.Expression(call), where, "eval"), namespace)
                        actual = out.getvalue().rstrip("\n")
                    else:
                        actual = repr(eval(compile(ast.Expression(call), where, "eval"), namespace))
                    if not numbers_match(expected, actual):
                        failures.append(f"{where}: {source}\n  gives {actual}\n  text  {expected}")
                else:
                    exec(compile(module, where, "exec"), namespace)
            except Exception as e:  # noqa: BLE001 - reported with its place
                failures.append(f"{where}: {source}\n  raised {type(e).__name__}: {e}")
    return failures


# Grid files the pages' examples name, made by hand for the tests.
DOC_GRIDS = [ROOT / "libs/tervane-transformations/tests/data/edge_north_shift.gsb",
             ROOT / "libs/tervane-transformations/tests/data/nlgeo2018.gtx"]


@pytest.fixture
def no_user_grids(tmp_path, monkeypatch):
    # The examples' answers must not depend on grid files of the machine:
    # they find only the grids they name.
    for grid in DOC_GRIDS:
        (tmp_path / grid.name).write_bytes(grid.read_bytes())
    monkeypatch.setenv("PROJ_DATA", str(tmp_path))
    for var in ("PROJ_LIB", "PROJ_USER_WRITABLE_DIRECTORY", "XDG_DATA_HOME"):
        monkeypatch.delenv(var, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_examples_print_what_the_text_says(page, no_user_grids):
    failures = run_page(page)
    assert not failures, "\n".join(failures)


def test_the_checker_tells_right_from_wrong(tmp_path):
    # The comparison itself: digits shown are digits checked.
    assert numbers_match("(500000.0, 5761038.21)", "(500000.00000000006, 5761038.2134)")
    assert not numbers_match("(500000.0, 5761038.22)", "(500000.0, 5761038.2134)")
    assert not numbers_match("(500000.0, 5761038.21)", "[500000.0, 5761038.21]")
    assert numbers_match("-0.0895816", "-0.08958163")
    assert numbers_match("1.5708", "1.5707963267948966")
    assert numbers_match("(inf, inf)", "(inf, inf)") and not numbers_match("inf", "1e308")
    assert numbers_match("1e-07", "1.04e-07") and not numbers_match("1e-07", "2e-07")
    assert numbers_match("None", "None") and not numbers_match("4326", "None")
    assert message_matches('"WGS84" is a name, ...', '"WGS84" is a name, a form ...')
    assert message_matches("...is a name...", 'Invalid CRS definition: "x" is a name, a form')
    assert not message_matches('"WGS84" is a name', '"WGS84" is a name, a form')
    page = tmp_path / "sample.md"
    page.write_text(
        "```python\nx = 2\nx + 1  # -> 3\nx + 1  # -> 4\nprint('a b')  # -> a b\n"
        "1 / 0  # raises ZeroDivisionError: division by zero\n"
        "1 / 0  # raises ValueError: ...\nx  # raises ValueError: ...\n```\n",
        encoding="utf-8",
    )
    failures = run_page(page)
    assert len(failures) == 3 and "gives 3" in failures[0]
    assert "raised ZeroDivisionError" in failures[1] and "raised nothing" in failures[2]


# ---- the API reference -------------------------------------------------------

def reference_sections() -> dict[str, str]:
    """Class name -> the text of its part of the README's API reference."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    start = text.index("## API reference")
    end = text.find("\n## ", start + 1)
    reference = text[start:] if end < 0 else text[start:end]
    sections = {"": reference}
    for m in re.finditer(r"^### `(\w+)`(.*?)(?=^### |\Z)", reference, re.M | re.S):
        sections[m.group(1)] = m.group(2)
    return sections


def public_members(cls) -> list[str]:
    return sorted(n for n in vars(cls) if not n.startswith("_"))


def test_api_reference_covers_every_public_name():
    sections = reference_sections()
    missing = [n for n in tervane.__all__ if f"`{n}" not in sections[""]]
    for name in tervane.__all__:
        cls = getattr(tervane, name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        section = sections.get(name)
        if section is None:
            missing.append(f"section ### `{name}`")
            continue
        for member in public_members(cls):
            if not re.search(rf"`(\w+\.)?{member}\b", section):
                missing.append(f"{name}.{member}")
    assert not missing, f"not in the README's API reference: {missing}"


def signature_rows():
    """(class name, method name, signature, the reference row) of every method."""
    sections = reference_sections()
    for name in tervane.__all__:
        cls = getattr(tervane, name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        # A class whose docstring gives no signature has no constructor.
        members = [("__init__", cls)] if cls.__text_signature__ else []
        members += [(m, getattr(cls, m)) for m in public_members(cls)]
        for member, obj in members:
            if not callable(obj):
                continue
            try:
                sig = inspect.signature(obj)
            except (TypeError, ValueError):
                continue
            shown = name if member == "__init__" else member
            rows = [line for line in sections.get(name, "").splitlines() if re.search(rf"`(\w+\.)?{shown}\(", line)]
            yield name, member, sig, rows[0] if rows else None


def test_api_reference_rows_name_every_parameter_and_default():
    problems = []
    for cls, member, sig, row in signature_rows():
        if row is None:
            problems.append(f"{cls}.{member}: no row with its signature")
            continue
        for p in sig.parameters.values():
            if p.name == "self" or p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
                continue
            if not re.search(rf"\b{p.name}\b", row):
                problems.append(f"{cls}.{member}: parameter {p.name} not named")
            if p.default is not inspect.Parameter.empty:
                m = re.search(rf"\b{p.name}=([^,)`]+)", row)
                if m is None or m.group(1).strip() != repr(p.default):
                    problems.append(f"{cls}.{member}: {p.name}'s default {p.default!r} not shown as such")
    assert not problems, "\n".join(problems)


# ---- links between the pages -------------------------------------------------

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")


def anchors(page: pathlib.Path) -> set[str]:
    """The anchors of a page's headings, as the hosting site makes them:
    lower case, punctuation dropped but for `-` and `_`, blanks to `-`, and
    `-1`, `-2`, ... after a repeated one. Headings inside code blocks are
    none."""
    text = FENCE.sub("", page.read_text(encoding="utf-8"))
    seen: dict[str, int] = {}
    out = set()
    for m in re.finditer(r"^#{1,6}\s+(.*?)\s*#*\s*$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out


def test_every_relative_link_and_anchor_resolves():
    broken = []
    for page in PAGES:
        text = FENCE.sub("", page.read_text(encoding="utf-8"))
        for m in LINK.finditer(text):
            target = m.group(1)
            if re.match(r"[a-z][a-z0-9+.-]*:", target):  # http:, mailto:, ...
                continue
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            if not dest.exists():
                broken.append(f"{page.name}: {target} (no file)")
            elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                broken.append(f"{page.name}: {target} (no heading)")
    assert not broken, "\n".join(broken)


def test_the_link_checker_makes_the_site_anchors(tmp_path):
    page = tmp_path / "p.md"
    page.write_text("# Identification and `to_epsg()`\n## WKT: shifts to WGS 84 (TOWGS84, BOUNDCRS)\n"
                    "## Grids\n### Grids\n```text\n# not a heading\n```\n", encoding="utf-8")
    assert anchors(page) == {"identification-and-to_epsg", "wkt-shifts-to-wgs-84-towgs84-boundcrs", "grids",
                             "grids-1"}
