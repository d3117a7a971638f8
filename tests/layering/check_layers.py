#!/usr/bin/env python3
"""Checks src/ against the layer table in docs/architecture.md.

A module is a folder under src/ whose CMakeLists.txt defines a library; its row in the table names the modules
it may use. A folder holding sources is a module with a row of its own or is named as part of a module's row
("`speech` with `speech/whisper`"). The check fails on:
  - a module without a row, a row without a module, or a folder of sources that is neither a module nor part
    of one;
  - a module table in CONTRIBUTING.md or a source layout in README.md that names other modules than the layer
    table, or a row of that module table whose "may use" differs from what the layer table lets its modules use;
  - an include ("..." or <...>) of another module's file that the including module's row does not allow, or
    whose module no target of the including module links, directly or through others;
  - an include written with "../" (it would bypass the module include roots); one written with "./" is read as
    the compiler finds it;
  - a link from a library or program (add_executable ones too) to a library of a module its row does not
    allow; links are read through the variables set in the CMakeLists.txt or a folder above it (list(APPEND),
    list(PREPEND) and list(INSERT) too, and a variable set in a branch of an if() or in a function's body
    holding any value it may hold) and through generator expressions; CMake's command names in any case;
  - a library or program compiling another module's file (in its own list or with target_sources()).
Includes inside a literal "#if 0" (or "#if false") are not code and are ignored; any other condition may hold.
Directives are read as the compiler reads them: after joining lines that end in a backslash and blanking
comments, in every file the build compiles and every file under src/ they include, whatever its suffix
(cpp_text.py). What the check cannot read fails it too, so that it hides no include or link: an #include of a
macro, and in a CMakeLists.txt under src/ foreach(), while(), include(), set_property(), set_target_properties(),
link_libraries(), set(... PARENT_SCOPE), a link through a variable no CMakeLists.txt under src/ sets (the root
one's among them) and one through a variable another list() operation (TRANSFORM, GET, ...) writes.
Prints every violation as file:line; exit 1 on any.

With --stamp and --depfile (the build's use), a pass writes the stamp and a depfile naming every file and
folder read (src/ itself too), so the build runs the check again when any of them changes or a folder gains
an entry.
"""
import argparse
import os
import re
import sys
from pathlib import Path, PurePosixPath

from cpp_text import Source, tree_files

CALL_NAME = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
VARIABLE = re.compile(r"\$\{([^${}]*)\}")
UNREAD = "\x00"
UNREAD_MARK = re.compile(f"{UNREAD}([^{UNREAD}]*){UNREAD}")
# Calls under src/ that could add links or change the variables links are read through, in ways the reader does
# not follow: each fails the check where it stands.
UNREAD_CALLS = {
    "foreach": "foreach() (its body is read once, without the loop's variable); write each call out",
    "include": "include() (the file it reads is not followed); write its calls here",
    "set_property": "set_property() (it can add links); link with target_link_libraries()",
    "set_target_properties": "set_target_properties() (it can add links); link with target_link_libraries()",
    "link_libraries": "link_libraries(); link each target with target_link_libraries()",
    "while": "while() (its body is read once, however often it runs); write each call out",
}
# Blocks the reader cannot tell will run, or run where they stand (a function's or macro's body runs where it is
# called): a variable set in one holds any value it had and any the block may give it.
OPENS_BRANCHES = {"if", "function", "macro", "block"}
CLOSES_BRANCHES = {"endif", "endfunction", "endmacro", "endblock"}
# list() operations that add items, and those that only drop or reorder them (what they leave is among what the
# reader holds already); any other writes variables with values the reader does not follow.
LIST_ADDS = {"APPEND", "PREPEND", "INSERT"}
LIST_NARROWS = {"REMOVE_ITEM", "REMOVE_AT", "REMOVE_DUPLICATES", "SORT", "REVERSE", "FILTER"}
SOURCE_KEYWORDS = {"PRIVATE", "PUBLIC", "INTERFACE", "FILE_SET", "TYPE", "BASE_DIRS", "FILES"}
TARGET_CALLS = {"velmar_library", "velmar_program", "add_library", "add_executable", "target_link_libraries",
                "target_sources"}
LIBRARY_CALLS = {"velmar_library", "add_library"}
HEADER = re.compile(r'([<"])([^>"]+)[>"]')
TABLE_HEADER = re.compile(r"^\|\s*module\s*\|\s*may include\s*\|\s*$")
KEYWORDS = {"SOURCES", "PUBLIC_LIBS", "PRIVATE_LIBS", "LIBS", "PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC",
            "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES", "STATIC", "SHARED", "OBJECT", "MODULE", "debug", "optimized",
            "general"}
# Only a literal "#if 0" (or "#if false") is left out of the code; any other expression may hold.
DEAD_CONDITION = re.compile(r"0|false")
NOTE = "docs/architecture.md"
GUIDE = "CONTRIBUTING.md"
GUIDE_HEADER = re.compile(r"^\|\s*module\s*\|\s*what it holds\s*\|\s*may use\s*\|\s*$")
README = "README.md"
ROOT_CMAKE = "CMakeLists.txt"
LAYOUT_HEADING = "## Source layout"


class Table:
    """The layer table: module -> modules it may use, and part folder -> its module."""

    def __init__(self, note: Path):
        self.allowed: dict[str, set[str]] = {}
        self.parts: dict[str, str] = {}
        self.line_of: dict[str, int] = {}
        in_table = False
        for number, line in enumerate(note.read_text().splitlines(), 1):
            line = line.strip()
            if TABLE_HEADER.match(line):
                in_table = True
                continue
            if not in_table:
                continue
            if not line.startswith("|"):
                in_table = False
                continue
            cells = line.strip("|").split("|")
            if len(cells) != 2:
                continue
            names = re.findall(r"`([^`]+)`", cells[0])
            if not names:
                continue  # the header's rule line
            module, parts = names[0], names[1:]
            self.allowed[module] = set(re.findall(r"`([^`]+)`", cells[1]))
            self.line_of[module] = number
            for part in parts:
                self.parts[part] = module


def cmake_calls(text: str):
    """(command, arguments, line) of each command call in a CMakeLists.txt, comments left out; the command in
    lower case (CMake reads command names in any case), a quoted argument whole, others split at white space,
    and parentheses nested as CMake lets them."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if c == "\n":
            line += 1
        name = CALL_NAME.match(text, i) if (c.isalpha() or c == "_") else None
        if name is None or (i > 0 and (text[i - 1].isalnum() or text[i - 1] in "_$")):
            i += 1
            continue
        start_line, i = line, name.end()
        args, word, depth, quoted = [], "", 1, False
        while i < n and depth:
            c = text[i]
            if c == "\n":
                line += 1
            if quoted:
                if c == "\\" and i + 1 < n:
                    word += text[i + 1]
                    i += 2
                    continue
                if c == '"':
                    quoted = False
                    args.append(word)
                    word = ""
                else:
                    word += c
            elif c == '"':
                quoted = True
            elif c == "#":
                end = text.find("\n", i)
                i = n if end < 0 else end
                continue
            elif c.isspace() or (c == ")" and depth == 1):
                if word:
                    args.append(word)
                word = ""
                if c == ")":
                    depth -= 1
            else:
                depth += c == "("
                depth -= c == ")"
                word += c
            i += 1
        yield name.group(1).lower(), args, start_line


def expand(word: str, variables: dict[str, list[str]], outside: set[str]) -> list[str]:
    """A word with its ${variables} replaced (innermost first) and split into list items. A variable no
    CMakeLists.txt under src/ sets is left as a mark naming it (UNREAD_MARK), unless it is one of CMake's own
    that the root CMakeLists.txt (`outside`) does not set."""
    while True:
        ref = VARIABLE.search(word)
        if ref is None:
            break
        name = ref.group(1)
        if name in variables:
            value = ";".join(variables[name])
        elif UNREAD in name:
            value = name  # the mark of the unread variable in its name stands for the whole
        elif name.startswith("CMAKE_") and name not in outside:
            value = ""
        else:
            value = f"{UNREAD}{name}{UNREAD}"
        word = word[:ref.start()] + value + word[ref.end():]
    return [w for w in split_top(word, ";") if w]


def split_top(text: str, separators: str) -> list[str]:
    """Splits at the separators that stand outside any $<...>."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if text.startswith("$<", i):
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif c in separators and not depth:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def genex_bodies(word: str) -> list[str]:
    """The insides of the outermost $<...> of a word."""
    bodies, depth, start = [], 0, 0
    for i, c in enumerate(word):
        if word.startswith("$<", i):
            depth += 1
            if depth == 1:
                start = i + 2
        elif c == ">" and depth:
            depth -= 1
            if not depth:
                bodies.append(word[start:i])
    return bodies


def link_names(word: str) -> list[str]:
    """The targets a link item may name: itself, or the values of the generator expressions it is made of
    (`$<$<CONFIG:Debug>:a>` names `a`, `$<LINK_ONLY:a>` names `a`)."""
    if "$<" not in word:
        return [word]
    names = []
    for body in genex_bodies(word):
        head = split_top(body, ":")[0]
        if len(head) < len(body):
            for value in split_top(body[len(head) + 1:], ",;"):
                names += link_names(value) if value else []
    return names


def quoted(names) -> str:
    return ", ".join(f"`{n}`" for n in sorted(names))


def guide_problems(root: Path, table: Table) -> list[str]:
    """CONTRIBUTING.md's module table against the layer table: each module in exactly one row, and each row's
    "may use" naming exactly what the layer table lets the row's modules use (their own modules left out)."""
    path = root / GUIDE
    lines = path.read_text().splitlines() if path.is_file() else []
    problems, named, in_table, found = [], set(), False, False
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if GUIDE_HEADER.match(line):
            in_table = found = True
            continue
        if not in_table or not line.startswith("|"):
            in_table = False
            continue
        cells = line.strip("|").split("|")
        mods = re.findall(r"`src/([^`]+)`", cells[0])
        if len(cells) != 3 or not mods:
            continue
        where = f"{GUIDE}:{number}"
        for m in mods:
            if m not in table.allowed:
                problems.append(f"{where}: `src/{m}` is no module of the layer table ({NOTE})")
            elif m in named:
                problems.append(f"{where}: `src/{m}` has a row already")
            named.add(m)
        uses = set(re.findall(r"`([^`]+)`", cells[2])) - set(mods)  # a row's modules may use each other
        may = set().union(*(table.allowed.get(m, set()) for m in mods)) - set(mods)
        if may - uses:
            problems.append(f"{where}: \"may use\" leaves out {quoted(may - uses)}, which the layer table lets "
                            f"the row's modules use ({NOTE})")
        if uses - may:
            problems.append(f"{where}: \"may use\" names {quoted(uses - may)}, which none of the row's modules may "
                            f"use ({NOTE})")
    if not found:
        return [f"{GUIDE}: no module table (| module | what it holds | may use |)"]
    if set(table.allowed) - named:
        problems.append(f"{GUIDE}: the module table leaves out {quoted(f'src/{m}' for m in set(table.allowed) - named)}")
    return problems


def readme_problems(root: Path, table: Table) -> list[str]:
    """README.md's source layout names every module of the layer table as `src/<module>`, and nothing else so."""
    path = root / README
    lines = path.read_text().splitlines() if path.is_file() else []
    start = next((n for n, line in enumerate(lines, 1) if line.strip() == LAYOUT_HEADING), None)
    if start is None:
        return [f"{README}: no section {LAYOUT_HEADING!r}"]
    problems, named = [], set()
    for number, line in enumerate(lines[start:], start + 1):
        if line.startswith("## "):
            break
        for m in re.findall(r"`src/([^`]+)`", line):
            named.add(m)
            if m not in table.allowed:
                problems.append(f"{README}:{number}: `src/{m}` is no module of the layer table ({NOTE})")
    if set(table.allowed) - named:
        problems.append(f"{README}:{start}: the source layout leaves out "
                        f"{quoted(f'src/{m}' for m in set(table.allowed) - named)}")
    return problems


def set_names(cmake: Path) -> set[str]:
    """The variables a CMakeLists.txt sets itself (with set(), list() or option())."""
    names = set()
    for kind, args, _ in cmake_calls(cmake.read_text()) if cmake.is_file() else ():
        if kind in ("set", "option") and args:
            names.add(args[0])
        elif kind == "list" and len(args) >= 2:
            names.add(args[1])
    return names


def read_targets(src: Path, root: Path, outside: set[str]):
    """module -> its targets, target -> its module, library target -> its module, target -> the targets it links
    (with where it links each), (where, target, folder, path) of each file a target compiles, and what could not
    be read. Links are read through the variables a CMakeLists.txt or the ones above it set and through generator
    expressions, every branch of an if() taken and a function's body read as if it might run anywhere; a
    variable set outside src/ (`outside` names the root CMakeLists.txt's), a variable set for the folder above
    (PARENT_SCOPE), one a list() operation rewrites and the calls of UNREAD_CALLS cannot be read and fail the
    check."""
    module_targets: dict[str, set[str]] = {}
    target_module: dict[str, str] = {}
    library_module: dict[str, str] = {}
    links: dict[str, dict[str, str]] = {}
    compiled: list[tuple[str, str, str, Path]] = []
    unread: list[str] = []
    rewritten: dict[str, str] = {}  # variable -> where a list() operation the reader does not follow wrote it
    scopes: dict[Path, dict[str, list[str]]] = {}

    def refuse_marks(word: str, where: str) -> bool:
        for name in UNREAD_MARK.findall(word):
            if name in rewritten:
                unread.append(f"src/{where}: cannot read a link through `${{{name}}}`, which list() rewrites at "
                              f"{rewritten[name]}; set it with set() or list(APPEND)")
                continue
            told = " (the root CMakeLists.txt sets it)" if name in outside else ""
            unread.append(f"src/{where}: cannot read a link through `${{{name}}}`, which no CMakeLists.txt under "
                          f"src/ sets{told}; set it in this folder")
        return UNREAD in word

    def current(name: str, variables: dict[str, list[str]]) -> list[str]:
        if name not in variables and name in outside:
            return [f"{UNREAD}{name}{UNREAD}"]
        return variables.get(name, [])

    for cmake in sorted(src.rglob("CMakeLists.txt"), key=lambda p: len(p.parts)):
        module = cmake.parent.relative_to(src).as_posix()
        parent = next((scopes[d] for d in cmake.parent.parents if d in scopes), {})
        variables = scopes.setdefault(cmake.parent, dict(parent))
        for name in ("CMAKE_CURRENT_SOURCE_DIR", "CMAKE_CURRENT_LIST_DIR"):
            variables[name] = [cmake.parent.as_posix()]
        for name in ("CMAKE_SOURCE_DIR", "PROJECT_SOURCE_DIR"):
            variables[name] = [root.as_posix()]
        branches = 0  # how many of those blocks the call stands in
        for kind, raw, line in cmake_calls(cmake.read_text()):
            where = f"{cmake.relative_to(src).as_posix()}:{line}"
            if kind in UNREAD_CALLS:
                unread.append(f"src/{where}: cannot read {UNREAD_CALLS[kind]}")
                continue
            branches += (kind in OPENS_BRANCHES) - (kind in CLOSES_BRANCHES and branches > 0)
            words = [w for raw_word in raw for w in expand(raw_word, variables, outside)]
            if kind == "set" and words:
                values = words[1:]
                if "PARENT_SCOPE" in values:
                    unread.append(f"src/{where}: cannot read set(... PARENT_SCOPE) (a folder's variables are read "
                                  f"from it and the folders above); set `{words[0]}` in the folder that uses it")
                    continue
                values = values[:values.index("CACHE")] if "CACHE" in values else values
                if branches:  # another branch may leave it as it was, or set it otherwise
                    values = current(words[0], variables) + values
                variables[words[0]] = values
                continue
            if kind == "list" and len(words) >= 2:
                operation, name = words[0], words[1]
                if operation in LIST_ADDS:
                    items = words[3:] if operation == "INSERT" else words[2:]
                    variables[name] = current(name, variables) + items
                elif operation not in LIST_NARROWS:
                    written = {name} if operation == "TRANSFORM" else set(words[2:])
                    if "OUTPUT_VARIABLE" in words[:-1]:
                        written = {words[words.index("OUTPUT_VARIABLE") + 1]}
                    for w in written:
                        rewritten[w] = where
                        variables[w] = [f"{UNREAD}{w}{UNREAD}"]
                continue
            if kind == "find_library" and words:
                variables[words[0]] = []  # a library file outside the tree, no target of ours
                continue
            if kind not in TARGET_CALLS or not words:
                continue
            name, rest = words[0], words[1:]
            if refuse_marks(name, where) or "IMPORTED" in rest:
                continue
            if kind == "target_sources":
                files = [w for w in rest if w not in SOURCE_KEYWORDS]
                compiled += [(where, name, module, cmake.parent / f)
                             for w in files for f in link_names(w) if UNREAD not in f]
                continue
            if kind != "target_link_libraries":
                module_targets.setdefault(module, set()).add(name)
                target_module[name] = module
                if kind in LIBRARY_CALLS:
                    library_module[name] = module
            deps = links.setdefault(name, {})
            section = "LIBS" if kind == "target_link_libraries" else "SOURCES"
            if kind == "add_library" and "ALIAS" in rest:
                rest, section = rest[rest.index("ALIAS") + 1:], "LIBS"
            for w in rest:
                if w in KEYWORDS:
                    section = w
                elif section == "SOURCES":
                    # a file made in the build (through a variable of a function's) is no module's
                    compiled += [(where, name, module, cmake.parent / f) for f in link_names(w) if UNREAD not in f]
                elif not refuse_marks(w, where):
                    for target in link_names(w):
                        deps.setdefault(target, where)
    return module_targets, target_module, library_module, links, compiled, unread


def reachable(start: set[str], links: dict[str, dict[str, str]]) -> set[str]:
    seen, todo = set(), list(start)
    while todo:
        t = todo.pop()
        if t not in seen:
            seen.add(t)
            todo.extend(links.get(t, ()))
    return seen


def owner(rel: str, folders: dict[str, str]) -> str | None:
    """The module of a path under src/: that of the deepest module or part folder holding it."""
    best = None
    for folder in folders:
        if rel.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return folders[best] if best is not None else None


def live_includes(text: str):
    """(line, bracket, path) of each include outside "#if 0" blocks; the bracket is None for one whose header
    is not written out (a macro), with the rest of the directive as its path."""
    zero: list[bool] = []  # per open conditional: whether it is an "#if 0" still in its first branch
    for number, word, rest in Source(text).directives():
        rest = rest.strip()
        if word in ("if", "ifdef", "ifndef"):
            zero.append(word == "if" and DEAD_CONDITION.fullmatch(rest) is not None)
        elif word in ("elif", "else", "elifdef", "elifndef") and zero:
            zero[-1] = False
        elif word == "endif" and zero:
            zero.pop()
        elif word in ("include", "include_next") and not any(zero):
            header = HEADER.match(rest)
            yield (number, header.group(1), header.group(2)) if header else (number, None, rest)


def check(root: Path) -> tuple[list[str], list[Path], int]:
    src = root / "src"
    table = Table(root / NOTE)
    module_targets, target_module, library_module, links, compiled, problems = read_targets(
        src, root, set_names(root / ROOT_CMAKE))
    modules = set(library_module.values())

    for m in sorted(modules):
        if m not in table.allowed:
            problems.append(f"src/{m}/CMakeLists.txt: module `{m}` has no row in the layer table ({NOTE})")
    for part, m in sorted(table.parts.items()):
        if not part.startswith(m + "/"):
            problems.append(f"{NOTE}:{table.line_of[m]}: `{part}` is not a folder inside `{m}`")
        elif part in modules:
            problems.append(f"{NOTE}:{table.line_of[m]}: `{part}` is a module of its own, not part of `{m}`")
    for m in sorted(table.allowed):
        if not (src / m).is_dir():
            problems.append(f"{NOTE}:{table.line_of[m]}: the row `{m}` names no folder under src/")
        elif m not in modules:
            problems.append(f"{NOTE}:{table.line_of[m]}: the row `{m}` names a folder that makes no library")
    problems += guide_problems(root, table) + readme_problems(root, table)

    folders = {m: m for m in modules}
    folders.update({p: m for p, m in table.parts.items() if p not in modules})
    # Folders are named too, src/ itself among them: a folder's time changes when an entry is added to it,
    # so a new module or sub-folder runs the check again.
    read: list[Path] = [root / NOTE, src] + sorted(src.rglob("*"))
    files = tree_files(src)
    source_folders = sorted({f.parent.relative_to(src).as_posix() for f in files})
    for folder in source_folders:
        if folder not in folders and owner(folder + "/", folders) is None:
            problems.append(f"src/{folder}: holds sources but is no module with a row ({NOTE})")
        elif folder not in folders:
            problems.append(f"src/{folder}: holds sources but has no row of its own and is not named as part of "
                            f"`{owner(folder + '/', folders)}`'s row ({NOTE})")

    for f in files:
        rel = f.relative_to(src).as_posix()
        own = owner(rel, folders)
        if own is None:
            continue
        for number, bracket, inc in live_includes(f.read_text(errors="replace")):
            if bracket is None:
                problems.append(f"src/{rel}:{number}: cannot read an #include of a macro ({inc}); write the header "
                                f"name")
                continue
            where = f"src/{rel}:{number}: includes {bracket}{inc}{'>' if bracket == '<' else chr(34)}"
            if "../" in inc:
                problems.append(f"{where}: write the module path instead of a relative one")
                continue
            if bracket == '"' and (f.parent / inc).is_file():
                target = (f.parent / inc).relative_to(src).as_posix()
            elif (src / inc).is_file():
                target = PurePosixPath(inc).as_posix()  # as the compiler finds it: `./` and `//` read as nothing
            else:
                continue  # a system, third-party or generated header
            other = owner(target, folders)
            if other is None or other == own:
                continue
            if other not in table.allowed.get(own, set()):
                problems.append(f"{where}: `{own}` may not include `{other}` ({NOTE})")
            elif not reachable(module_targets.get(own, set()), links) & module_targets.get(other, set()):
                problems.append(f"{where}: no target of `{own}` links a target of `{other}`")

    for where, target, folder, path in compiled:
        path = Path(os.path.normpath(path))
        if not path.is_relative_to(src) or not path.exists():
            continue  # a file made in the build, or outside the modules
        rel = path.relative_to(src).as_posix()
        own, other = owner(folder + "/", folders), owner(rel + ("/" if path.is_dir() else ""), folders)
        if other is not None and other != own:
            problems.append(f"src/{where}: `{target}` compiles `src/{rel}`, which is `{other}`'s; build it in that "
                            f"module's library and link that")

    for target, m in sorted(target_module.items()):
        for dep, where in sorted(links.get(target, {}).items()):
            other = library_module.get(dep)
            if other is not None and other != m and other not in table.allowed.get(m, set()):
                problems.append(f"src/{where}: `{target}` links `{dep}`, but `{m}` may not use `{other}` ({NOTE})")

    here = Path(__file__).resolve()
    read += [root / GUIDE, root / README, root / ROOT_CMAKE, here, here.with_name("cpp_text.py")]
    return problems, read, len(modules)


def write_depfile(depfile: Path, stamp: Path, read: list[Path]) -> None:
    names = " ".join(str(p.resolve() if p.is_symlink() else p).replace(" ", "\\ ") for p in read)
    depfile.parent.mkdir(parents=True, exist_ok=True)
    depfile.write_text(f"{stamp}: {names}\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", type=Path, default=Path(__file__).resolve().parents[2])
    parser.add_argument("--stamp", type=Path, help="file written when the check passes")
    parser.add_argument("--depfile", type=Path, help="depfile naming what the check read")
    args = parser.parse_args()
    root = args.root.resolve()
    problems, read, count = check(root)
    for p in problems:
        print(p)
    print(f"layering: {len(problems)} problem(s) in {count} modules")
    if problems:
        return 1
    if args.depfile and args.stamp:
        write_depfile(args.depfile, args.stamp, read)
    if args.stamp:
        args.stamp.parent.mkdir(parents=True, exist_ok=True)
        args.stamp.write_text("")
    return 0


if __name__ == "__main__":
    sys.exit(main())
