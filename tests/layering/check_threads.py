#!/usr/bin/env python3
"""Checks the thread table in docs/architecture.md against the source.

Every file under src/ that makes a thread (a std::thread, std::jthread or base::WatchedThread object, made
in place, with std::make_unique or std::make_shared, or emplaced into a container or std::optional; std::async,
pthread_create, g_thread_new, g_thread_pool_new, an asio::thread_pool, or the sound server's threaded loop)
must be named, as its path under src/ without the extension, in the table's last column; and every name there
must be such a file. Another name for a thread type (`using T = std::thread;`, typedef) is read as the type;
another name for a type holding threads, and `using std::thread;`, cannot be read and fail the check. Each
thread carries a name, so that a stack dump or `top -H` tells them apart, and the table's "named" column gives
it:
  - a row whose thread is made under src/ gives at least one name, each at most 15 bytes (what the system
    keeps) and used as a string under src/;
  - a name that src/ gives a thread (base::name_this_thread, pthread_setname_np, the sound server's loop name)
    is in the table;
  - a file that is a row's only maker names as many threads as its rows give names; a row of several files
    has one of them name its thread;
  - each thread a file starts names itself in its own body: the lambda or function it is started with, or a
    function of the same file (header and source) that body calls. For a pool of asio's, each task posted to it
    names the thread that runs it; for the sound server's loop, its name is set on the loop made. A body the
    check cannot find fails it. base::WatchedThread's own thread runs the body each maker hands it, so its
    makers are checked instead.
Files are read in every C and C++ suffix the build uses, and any file under src/ that one of them includes,
with comments left out (cpp_text.py).
Prints every mismatch; exit 1 on any.
"""
import re
import sys
from pathlib import Path

from cpp_text import Source, closing, tree_files

STD = r"std\s*::\s*"
MAKES_THREAD = re.compile(r"\b" + STD + r"j?thread\b(?!\s*::)|\bWatchedThread\b|\b" + STD + r"async\s*\("
                          r"|\bpthread_create\s*\(|\bg_thread_(?:try_|pool_)?new(?:_full)?\s*\(|\basio::thread_pool\b"
                          r"|\bpa_threaded_mainloop_new\s*\(")
NAMES_THREAD = re.compile(r"\b(?:name_this_thread\s*\(|(?:pthread_setname_np|pa_threaded_mainloop_set_name)\s*\("
                          r"(?:[^,()]|\([^()]*\))*,)\s*(\"[^\"]*\")?")
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
NAME_BYTES = 15

THREAD_TYPES = r"(?:" + STD + r"j?thread|(?:base\s*::\s*)?WatchedThread)\b(?!\s*::)"
# Another name for a type: `using T = ...;`, `typedef ... T;`, `using std::thread;`.
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:typename\s+)?([^;]*);|\btypedef\b([^;]*?)(\w+)\s*;"
                   r"|\busing\s+(?:::\s*)?(" + STD + r"j?thread)\s*;")
# A function made with a thread type before its name is no thread made.
DEFINED = re.compile(r"\s*(?:\{|->|const\b|noexcept\b|override\b|final\b)")
# Containers whose emplace() takes the place of the new item first.
SEQUENCES = {"vector", "deque", "list"}
# Calls that start a thread with a body given as their n-th argument.
STARTERS = {re.compile(r"\bpthread_create\s*\("): 2, re.compile(r"\bg_thread_(?:try_)?new\s*\("): 1,
            re.compile(r"\bg_thread_pool_new(?:_full)?\s*\("): 0, re.compile(r"\b" + STD + r"async\s*\("): 0}
POOL = re.compile(r"\basio::thread_pool\s+(\w+)")
LOOP = re.compile(r"(?:\b(\w+)\s*=\s*)?\bpa_threaded_mainloop_new\s*\(")
WRAPPER = re.compile(r"\bclass\s+WatchedThread\s*[{:]")
CALL = re.compile(r"\b(\w+)\s*\(")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "catch", "sizeof", "alignof", "decltype", "noexcept",
                 "static_cast", "const_cast", "dynamic_cast", "reinterpret_cast", "static_assert", "typeid"}


class Kinds:
    """The patterns that find threads made, given the other names (aliases) src/ gives the thread types."""

    def __init__(self, aliases: set[str]):
        others = "".join(f"|(?:\\w+\\s*::\\s*)*{re.escape(a)}\\b" for a in sorted(aliases))
        kind = r"(?<![\w:~])(?:::\s*)?(?:" + THREAD_TYPES + others + ")"
        self.makes = re.compile(MAKES_THREAD.pattern + "".join(f"|\\b{re.escape(a)}\\b" for a in sorted(aliases)))
        # A thread object made with arguments: `std::thread(body)`, `std::thread t{body}`.
        self.made = re.compile(kind + r"\s*(?:\w+\s*)?[({]")
        # Thread objects, and holders of them (containers, std::optional) by name, whose construction or
        # emplacement starts a thread; a keyed holder (a map) takes the key first.
        self.single = re.compile(kind + r"\s+(\w+)\s*[;={]")
        self.holder = re.compile(r"\b(?P<template>\w+)\s*<\s*(?P<key>(?:[^<>;{}()]|<[^<>;{}()]*>)*?,\s*)?" + kind +
                                 r"\s*>\s*(?P<name>\w+)")
        # A thread made on the heap by std::make_unique or std::make_shared.
        self.made_by = re.compile(r"\bmake_(?:unique|shared)\s*<\s*" + kind + r"\s*>\s*\(")
        self.exactly = re.compile(r"\s*" + kind + r"\s*")
        self.mentions = re.compile(kind)


def aliases_in(units: dict[str, list[tuple[str, Source]]]) -> tuple[set[str], list[str]]:
    """The other names src/ gives a thread type (`using T = std::thread;`, `typedef std::thread T;`, through each
    other too), and where another name is given to a type that holds a thread, which the check cannot follow."""
    given = [(rel, source, m) for files in units.values() for rel, source in files
             for m in ALIAS.finditer(source.shape)]
    aliases: set[str] = set()
    while True:
        kinds = Kinds(aliases)
        more = {m.group(1) or m.group(4) for _, _, m in given
                if not m.group(5) and kinds.exactly.fullmatch(m.group(2) or m.group(3) or "")} - aliases
        if not more:
            break
        aliases |= more
    problems = []
    for rel, source, m in given:
        where = f"src/{rel}:{source.line_of(m.start())}"
        if m.group(5):
            problems.append(f"{where}: cannot read threads made as `thread` after `using {m.group(5)};`; write "
                            f"the type with its namespace")
            continue
        name, kind = m.group(1) or m.group(4), m.group(2) or m.group(3)
        if name not in aliases and "{" not in kind and kinds.mentions.search(kind):
            problems.append(f"{where}: cannot read threads made through `{name}`, another name for a type holding "
                            f"a thread; write the type out")
    return aliases, problems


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


def arguments(shape: str, opening: int) -> list[tuple[int, int]]:
    """The (start, end) of each argument of the call whose parenthesis is at `opening`."""
    end, parts, start, depth = closing(shape, opening) - 1, [], opening + 1, 0
    for i in range(opening + 1, end):
        c = shape[i]
        depth += c in "([{"
        depth -= c in ")]}"
        if c == "," and depth == 0:
            parts.append((start, i))
            start = i + 1
    return parts + [(start, end)] if shape[opening + 1:end].strip() else []


class Unit:
    """The files of one path under src/ without its suffix (a header and its source), read for thread bodies."""

    def __init__(self, files: list[tuple[str, Source]], kinds: Kinds):
        self.files, self.kinds = files, kinds

    def definitions(self, name: str):
        """(source, start, end) of the body of each function of this name defined in the unit."""
        head = re.compile(r"(?<![\w.>])(?:\w+\s*::\s*)*" + re.escape(name) + r"\s*\(")
        tail = re.compile(r"(?:\s*(?:const|volatile|noexcept|override|final|&&|&))*\s*(?:->[^{;]*)?\{")
        for _, source in self.files:
            for m in head.finditer(source.shape):
                after = tail.match(source.shape, closing(source.shape, m.end() - 1))
                if after:
                    yield source, after.end() - 1, closing(source.shape, after.end() - 1)

    def span_names(self, source: Source, start: int, end: int, seen: set[str]) -> bool:
        """Whether code in [start, end) names its thread, itself or through a function of the unit it calls."""
        if NAMES_THREAD.search(source.code, start, end):
            return True
        for call in CALL.finditer(source.shape, start, end):
            name = call.group(1)
            if name not in NOT_FUNCTIONS and name not in seen:
                seen.add(name)
                if any(self.span_names(*body, seen) for body in self.definitions(name)):
                    return True
        return False

    def body_names(self, source: Source, start: int, end: int) -> bool | None:
        """Whether the thread body given as the argument at [start, end) names its thread; None if the body is
        neither a lambda nor a function of the unit."""
        text = source.shape[start:end]
        lead = start + len(text) - len(text.lstrip())
        if text.lstrip().startswith("["):
            brace = source.shape.find("{", closing(source.shape, lead))
            return brace >= 0 and self.span_names(source, brace, closing(source.shape, brace), set())
        function = re.fullmatch(r"\s*&?\s*(?:\w+\s*::\s*)*(\w+)\s*", text)
        bodies = list(self.definitions(function.group(1))) if function else []
        if not bodies:
            return None
        return any(self.span_names(*body, {function.group(1)}) for body in bodies)

    def starts(self):
        """(source, position, whether the thread started there names itself, or None for a body not found)."""
        shapes = "".join(source.shape for _, source in self.files)
        singles = set(self.kinds.single.findall(shapes))
        # where the thread's own arguments start in each emplacing call: after a map's key or a sequence's place
        holders = {m.group("name"): (m.group("key") is not None, m.group("template") in SEQUENCES)
                   for m in self.kinds.holder.finditer(shapes)}
        single = re.compile(r"(?<![\w.:>])(" + "|".join(map(re.escape, singles)) + r")\s*[({]") if singles else None
        emplaced = re.compile(r"(?<![\w:])(" + "|".join(map(re.escape, holders)) +
                              r")\s*(?:\.|->)\s*(try_emplace|emplace(?:_back|_front)?)\s*\(") if holders else None
        for _, source in self.files:
            shape, openings = source.shape, {}
            for m in self.kinds.made.finditer(shape):
                if not DEFINED.match(shape, closing(shape, m.end() - 1)):
                    openings[m.end() - 1] = 0
            for pattern in filter(None, (single, self.kinds.made_by)):
                for m in pattern.finditer(shape):
                    openings[m.end() - 1] = 0
            for m in emplaced.finditer(shape) if emplaced else ():
                keyed, sequence = holders[m.group(1)]
                openings[m.end() - 1] = int(keyed or (sequence and m.group(2) == "emplace"))
            for pattern, index in STARTERS.items():
                for m in pattern.finditer(shape):
                    openings[m.end() - 1] = index
            for opening, index in sorted(openings.items()):
                args = arguments(shape, opening)
                if index == 0 and len(args) > 1 and shape[args[0][0]:args[0][1]].strip().startswith("std::launch"):
                    index = 1
                if len(args) > index:
                    yield source, opening, self.body_names(source, *args[index])
            for m in POOL.finditer(shape):
                post = re.compile(r"\basio::(?:post|dispatch|defer)\s*(\()\s*(?:this\s*->\s*)?" + m.group(1) + r"\b")
                tasks = [(s, arguments(s.shape, p.start(1))) for _, s in self.files for p in post.finditer(s.shape)]
                yield source, m.start(), bool(tasks) and all(
                    len(args) > 1 and self.body_names(s, *args[1]) for s, args in tasks)
            for m in LOOP.finditer(shape):
                named = r"\bpa_threaded_mainloop_set_name\s*\(\s*" + (re.escape(m.group(1)) if m.group(1) else "")
                yield source, m.start(), any(re.search(named, s.code) for _, s in self.files)


def read_source(src: Path):
    """Each file (without its extension) that makes a thread -> how many threads it names; the strings of src/
    cut to a thread name's length; (file:line, name) of each thread named with a string; and each thread
    started as (file:line, whether it names itself in its own body, or None for a body not found)."""
    units: dict[str, list[tuple[str, Source]]] = {}
    for path in tree_files(src):
        unit = path.relative_to(src).with_suffix("").as_posix()
        units.setdefault(unit, []).append((path.relative_to(src).as_posix(), Source(path.read_text())))
    aliases, unread = aliases_in(units)
    kinds = Kinds(aliases)
    strings: set[str] = set()
    named: list[tuple[str, str]] = []
    makers: dict[str, int] = {}
    started: list[tuple[str, bool | None]] = []
    for unit, files in units.items():
        for rel, source in files:
            strings |= {s[:NAME_BYTES] for s in STRING.findall(source.code)}
            for call in NAMES_THREAD.finditer(source.code):
                if call.group(1):
                    named.append((f"src/{rel}:{source.line_of(call.start())}", call.group(1)[1:-1]))
        if any(kinds.makes.search(source.code) for _, source in files):
            makers[unit] = sum(len(NAMES_THREAD.findall(source.code)) for _, source in files)
            if not any(WRAPPER.search(source.code) for _, source in files):
                rel_of = {id(source): rel for rel, source in files}
                started += [(f"src/{rel_of[id(source)]}:{source.line_of(at)}", names)
                            for source, at, names in Unit(files, kinds).starts()]
    return makers, strings, named, started, unread


def check(root: Path) -> tuple[list[str], int]:
    rows = table_rows(root / "docs" / "architecture.md")
    found, strings, named, started, problems = read_source(root.resolve() / "src")
    listed = {u for row in rows for u in row.units}
    problems += [f"src/{u}.* makes a thread but has no row in the thread table" for u in sorted(set(found) - listed)]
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
    for where, names in started:
        if names is None:
            problems.append(f"{where}: cannot read the body of the thread started here; start it with a lambda or "
                            f"a function of the same file")
        elif not names:
            problems.append(f"{where}: starts a thread that does not name itself in its body "
                            f"(base::name_this_thread at the start of the body)")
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
