#!/usr/bin/env python3
"""Checks the include graph of src/ against the layer table in docs/architecture.md.

A module is a folder under src/ whose CMakeLists.txt defines a library. An include of another module's file
must be allowed by the including module's row in the table, and one of the including module's targets must
link one of the included module's targets, directly or through others. Prints every violation; exit 1 on any.
"""
import re
import sys
from pathlib import Path

TARGET_CALL = re.compile(r"\b(velmar_library|velmar_program|add_library|target_link_libraries)\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|([^|]*)\|\s*$")
KEYWORDS = {"SOURCES", "PUBLIC_LIBS", "PRIVATE_LIBS", "LIBS", "PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED"}


def read_table(note: Path) -> dict[str, set[str]]:
    allowed = {}
    for line in note.read_text().splitlines():
        m = ROW.match(line.strip())
        if m:
            allowed[m.group(1)] = set(re.findall(r"`([^`]+)`", m.group(2)))
    return allowed


def read_targets(src: Path):
    """module -> its targets, and target -> the targets it links."""
    module_targets: dict[str, set[str]] = {}
    links: dict[str, set[str]] = {}
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        module = cmake.parent.relative_to(src).as_posix()
        text = re.sub(r"#[^\n]*", "", cmake.read_text())
        for call, body in TARGET_CALL.findall(text):
            words = body.split()
            if not words:
                continue
            name, rest = words[0], words[1:]
            if call != "target_link_libraries":
                module_targets.setdefault(module, set()).add(name)
            deps = links.setdefault(name, set())
            section = "SOURCES" if call != "target_link_libraries" else "LIBS"
            for w in rest:
                if w in KEYWORDS:
                    section = w
                elif section != "SOURCES":
                    deps.add(w)
    return module_targets, links


def reachable(start: set[str], links: dict[str, set[str]]) -> set[str]:
    seen, todo = set(), list(start)
    while todo:
        t = todo.pop()
        if t not in seen:
            seen.add(t)
            todo.extend(links.get(t, ()))
    return seen


def module_of(path: Path, src: Path, modules: list[str]) -> str | None:
    rel = path.relative_to(src).as_posix()
    best = None
    for m in modules:
        if (rel.startswith(m + "/")) and (best is None or len(m) > len(best)):
            best = m
    return best


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    src = root / "src"
    allowed = read_table(root / "docs" / "architecture.md")
    module_targets, links = read_targets(src)
    modules = sorted(module_targets)
    problems = []
    for m in modules:
        if m not in allowed:
            problems.append(f"src/{m}: no row for this module in docs/architecture.md")
    for f in sorted(list(src.rglob("*.h")) + list(src.rglob("*.cpp"))):
        own = module_of(f, src, modules)
        if own is None:
            continue
        for inc in INCLUDE.findall(f.read_text(errors="replace")):
            if (f.parent / inc).exists():
                target = (f.parent / inc).resolve()
            elif (src / inc).exists():
                target = src / inc
            else:
                continue  # generated or outside src/
            other = module_of(target, src, modules)
            if other is None or other == own:
                continue
            where = f"{f.relative_to(root)}: includes \"{inc}\""
            if other not in allowed.get(own, set()):
                problems.append(f"{where}: `{own}` may not include `{other}` (docs/architecture.md)")
            elif not reachable(module_targets[own], links) & module_targets[other]:
                problems.append(f"{where}: no target of `{own}` links a target of `{other}`")
    for p in problems:
        print(p)
    print(f"layering: {len(problems)} problem(s) in {len(modules)} modules")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
