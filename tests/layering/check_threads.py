#!/usr/bin/env python3
"""Checks the thread table in docs/architecture.md against the source.

Every file under src/ that makes a thread (a std::thread or base::WatchedThread object, pthread_create, or the
sound server's threaded loop) must be named, as its path under src/ without the extension, in the table's
last column; and every name there must be such a file. Prints every mismatch; exit 1 on any.
"""
import re
import sys
from pathlib import Path

MAKES_THREAD = re.compile(r"\bstd::thread\b(?!::)|\bWatchedThread\b|\bpthread_create\s*\(|\bpa_threaded_mainloop_new\s*\(")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def table_units(note: Path) -> set[str]:
    text = note.read_text()
    section = text.split("\n## Threads\n", 1)[1].split("\n## ", 1)[0]
    units = set()
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) >= 5 and not set(cells[0]) <= {"-"} and cells[0] != "thread":
            units |= set(re.findall(r"`([^`]+)`", cells[-1]))
    return units


def source_units(src: Path) -> set[str]:
    units = set()
    for path in src.rglob("*"):
        if path.suffix in {".h", ".cpp"} and MAKES_THREAD.search(COMMENT.sub("", path.read_text())):
            units.add(path.relative_to(src).with_suffix("").as_posix())
    return units


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    listed = table_units(root / "docs" / "architecture.md")
    found = source_units(root / "src")
    problems = [f"src/{u}.* makes a thread but has no row in the thread table" for u in sorted(found - listed)]
    problems += [f"the thread table names `{u}`, which makes no thread" for u in sorted(listed - found)]
    for p in problems:
        print(p)
    if not problems:
        print(f"thread table: {len(found)} files that make threads, all listed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
