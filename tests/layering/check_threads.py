#!/usr/bin/env python3
"""Checks the thread table in docs/architecture.md against the source.

Every file under src/ that makes a thread (a std::thread, std::jthread or base::WatchedThread object,
std::async, pthread_create, g_thread_new, an asio::thread_pool, or the sound server's threaded loop) must be
named, as its path under src/ without the extension, in the table's last column; and every name there must be
such a file. Each thread carries a name, so that a stack dump or `top -H` tells them apart, and the table's
"named" column gives it:
  - a row whose thread is made under src/ gives at least one name, each at most 15 bytes (what the system
    keeps) and used as a string under src/;
  - a name that src/ gives a thread (base::name_this_thread, pthread_setname_np, the sound server's loop name)
    is in the table;
  - a file that is a row's only maker names as many threads as its rows give names; a row of several files
    has one of them name its thread.
Prints every mismatch; exit 1 on any.
"""
import re
import sys
from pathlib import Path

MAKES_THREAD = re.compile(r"\bstd::j?thread\b(?!::)|\bWatchedThread\b|\bstd::async\s*\(|\bpthread_create\s*\("
                          r"|\bg_thread_(?:try_)?new\s*\(|\basio::thread_pool\b|\bpa_threaded_mainloop_new\s*\(")
NAMES_THREAD = re.compile(r"\b(?:name_this_thread\s*\(|(?:pthread_setname_np|pa_threaded_mainloop_set_name)\s*\("
                          r"(?:[^,()]|\([^()]*\))*,)\s*(\"[^\"]*\")?")
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
NAME_BYTES = 15


class Row:
    def __init__(self, label: str, names: list[str], units: list[str]):
        self.label, self.names, self.units = label, names, units


def table_rows(note: Path) -> list[Row]:
    text = note.read_text()
    section = text.split("\n## Threads\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) >= 6 and not set(cells[0]) <= {"-"} and cells[0] != "thread":
            label = cells[0].split(" (", 1)[0]
            rows.append(Row(label, re.findall(r"`([^`]+)`", cells[-2]), re.findall(r"`([^`]+)`", cells[-1])))
    return rows


def read_source(src: Path):
    """Each file (without its extension) that makes a thread -> how many threads it names; the strings of src/
    cut to a thread name's length; and (file:line, name) of each thread named with a string."""
    code: dict[str, str] = {}
    strings: set[str] = set()
    named: list[tuple[str, str]] = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp"}:
            continue
        text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), path.read_text())
        unit = path.relative_to(src).with_suffix("").as_posix()
        code[unit] = code.get(unit, "") + text
        strings |= {s[:NAME_BYTES] for s in STRING.findall(text)}
        for call in NAMES_THREAD.finditer(text):
            if call.group(1):
                where = f"src/{path.relative_to(src).as_posix()}:{text.count(chr(10), 0, call.start()) + 1}"
                named.append((where, call.group(1)[1:-1]))
    units = {u: len(NAMES_THREAD.findall(text)) for u, text in code.items() if MAKES_THREAD.search(text)}
    return units, strings, named


def check(root: Path) -> tuple[list[str], int]:
    rows = table_rows(root / "docs" / "architecture.md")
    found, strings, named = read_source(root / "src")
    listed = {u for row in rows for u in row.units}
    problems = [f"src/{u}.* makes a thread but has no row in the thread table" for u in sorted(set(found) - listed)]
    problems += [f"the thread table names `{u}`, which makes no thread" for u in sorted(listed - set(found))]
    table_names = {n for row in rows for n in row.names}
    names_alone: dict[str, int] = {}
    for row in rows:
        if row.units and not row.names:
            problems.append(f"the thread table gives the {row.label} no name")
        for name in row.names:
            if len(name.encode()) > NAME_BYTES:
                problems.append(f"the thread table's name `{name}` is over the {NAME_BYTES} bytes a thread name keeps")
            elif name not in strings:
                problems.append(f"the thread table names the {row.label} `{name}`, but nothing under src/ names a "
                                f"thread so")
        if len(row.units) == 1:
            names_alone[row.units[0]] = names_alone.get(row.units[0], 0) + max(1, len(row.names))
        elif any(u in found for u in row.units) and all(found.get(u, 0) == 0 for u in row.units):
            problems.append(f"none of {', '.join(f'src/{u}.*' for u in row.units)} names the {row.label}")
    for unit, count in sorted(names_alone.items()):
        if unit in found and found[unit] < count:
            problems.append(f"src/{unit}.* makes {count} of the table's threads but names {found[unit]} "
                            f"(base::name_this_thread at the start of each thread's body)")
    for where, name in named:
        if name not in table_names:
            problems.append(f"{where}: names a thread `{name}`, which the thread table does not give")
    return problems, len(found)


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    problems, count = check(root)
    for p in problems:
        print(p)
    if not problems:
        print(f"thread table: {count} files that make threads, all listed and naming their threads")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
