"""C and C++ source text as the compiler's first phases see it, for the layer and thread checks.

Lines ending in a backslash are joined to the next and comments are blanked; what is left keeps every position
of the joined text, so that a position maps back to the line of the file it came from. Digraph directives
(`%:include`) are directives; trigraphs are not (the build's language versions have none).
"""
import bisect
import os
import re
from pathlib import Path

# Every suffix the build compiles or includes as C or C++: CMake's C and CXX source suffixes, and the headers
# and inline parts that sources include.
SOURCE_SUFFIXES = {".c", ".cc", ".cp", ".cpp", ".cxx", ".c++", ".C", ".CPP", ".ixx", ".cppm", ".ccm", ".cxxm",
                   ".c++m", ".mpp", ".h", ".hh", ".hpp", ".hxx", ".h++", ".H", ".inl", ".ipp", ".tpp", ".txx",
                   ".tcc", ".inc"}

CONTINUATION = re.compile(r"\\[ \t]*\n")
# Tried at each token's start, so an encoding prefix (u8, u, U, L) is only ever read at the start of a word.
TOKEN = re.compile(r"""
    (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^()\\\s"]{0,16})\([\s\S]*?\)(?P=delim)")
  | (?P<literal>(?:u8|[uUL])?(?P<quote>["'])(?:(?!(?P=quote))[^\\\n]|\\.)*(?P=quote)?)
  | (?P<comment>//[^\n]*|/\*[\s\S]*?(?:\*/|\Z))
  | (?P<number>\.?\d(?:'\w|[eEpP][+-]|[\w.])*)
  | (?P<word>[A-Za-z_]\w*)
""", re.X)
DIRECTIVE = re.compile(r"[ \t\f\v]*(?:#|%:)[ \t\f\v]*([A-Za-z_]\w*)(.*)")


class Source:
    """One file's text: `code` with comments blanked, `shape` with the insides of literals blanked too (so that
    brackets can be matched on it), both as long as the joined text, and the file line of any position."""

    def __init__(self, text: str):
        pieces = CONTINUATION.split(text.replace("\r\n", "\n"))
        self._joins = []  # where each joined line break was
        at = 0
        for piece in pieces[:-1]:
            at += len(piece)
            self._joins.append(at)
        joined = "".join(pieces)
        self._breaks = [m.start() for m in re.finditer("\n", joined)]
        code, shape, last = [], [], 0
        for m in TOKEN.finditer(joined):
            kind = m.lastgroup
            if kind in ("number", "word"):
                continue
            between = joined[last:m.start()]
            token = m.group(0)
            if kind == "comment":
                code += [between, " " * len(token)]
                shape += [between, " " * len(token)]
            else:
                if kind == "raw":
                    opening, closing = token.index("(") + 1, len(token) - len(m.group("delim")) - 2
                else:
                    opening = token.index(m.group("quote")) + 1
                    closing = max(opening, len(token) - 1 if token.endswith(m.group("quote")) else len(token))
                code += [between, token.replace("\n", " ")]
                shape += [between, token[:opening], " " * (closing - opening), token[closing:]]
            last = m.end()
        code.append(joined[last:])
        shape.append(joined[last:])
        self.code, self.shape = "".join(code), "".join(shape)

    def line_of(self, position: int) -> int:
        """The file's line (from 1) that holds a position of the joined text."""
        return bisect.bisect_left(self._breaks, position) + bisect.bisect_right(self._joins, position) + 1

    def directives(self):
        """(line, name, rest) of each preprocessor directive; `rest` has its comments blanked."""
        offset = 0
        for line in self.code.split("\n"):
            d = DIRECTIVE.match(line)
            if d:
                yield self.line_of(offset + len(line) - len(line.lstrip())), d.group(1), d.group(2)
            offset += len(line) + 1


def closing(shape: str, opening: int) -> int:
    """The position just past the bracket that closes the one at `opening` (the text's end if none does)."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for i in range(opening, len(shape)):
        c = shape[i]
        if c in pairs:
            stack.append(pairs[c])
        elif stack and c == stack[-1]:
            stack.pop()
            if not stack:
                return i + 1
    return len(shape)


INCLUDED = re.compile(r'\s*([<"])([^>"]+)[>"]')


def tree_files(src):
    """Every file under `src` (a Path) that the build compiles or includes: those with a source suffix, and any
    file under `src` that one of them includes, whatever its suffix (a `.def` table, say), as the compiler finds
    it: a quoted name beside the including file first, then under `src`."""
    src = Path(os.path.normpath(src.absolute()))
    files = {p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES}
    todo = sorted(files)
    while todo:
        path = todo.pop()
        for _, word, rest in Source(path.read_text(errors="replace")).directives():
            header = INCLUDED.match(rest) if word in ("include", "include_next") else None
            if header is None:
                continue
            beside = [path.parent / header.group(2)] if header.group(1) == '"' else []
            found = next((c for c in beside + [src / header.group(2)] if c.is_file()), None)
            if found is None:
                continue
            found = Path(os.path.normpath(found))
            if found not in files and found.is_relative_to(src):
                files.add(found)
                todo.append(found)
    return sorted(files)
