#!/usr/bin/env python3
"""The layer check over small trees made in a temporary folder: each case adds one file or edit to a tree that
passes and expects the check to pass or to name the fault with its file and line."""
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().with_name("check_layers.py")

TABLE = """# Layers

| module | may include |
|---|---|
| `base` | |
| `shell/web` | `base` |
| `shell` | `base`, `shell/web` |
| `flow` with `flow/steps` | `base`, `shell` |
| `flow/dictation` | `base`, `flow` |

| thread | owns |
|---|---|
| `worker` | `nothing` |
"""

GUIDE = """# Contributing

| module | what it holds | may use |
|---|---|---|
| `src/base` | the floor | nothing of ours |
| `src/shell`, `src/shell/web` | the shell and its pages | `base`, `shell/web` (the shell) |
| `src/flow`, `src/flow/dictation` | the flow | `base`, `shell` |
"""

README = """# Scratch

## Source layout

`src/base` at the bottom; `src/shell/web` and `src/shell` on it; `src/flow` and
`src/flow/dictation` on those. See `docs/architecture.md`.

## More
`src/gone` is not in the layout.
"""

TREE = {
    "docs/architecture.md": TABLE,
    "CONTRIBUTING.md": GUIDE,
    "README.md": README,
    "src/base/CMakeLists.txt": "velmar_library(base_lib SOURCES log.cpp)\n",
    "src/base/log.h": "#pragma once\n",
    "src/base/log.cpp": '#include "base/log.h"\n',
    "src/shell/CMakeLists.txt": "velmar_library(shell_lib SOURCES run.cpp PUBLIC_LIBS base_lib)\n"
                                "add_subdirectory(web)\n",
    "src/shell/run.h": '#pragma once\n#include "base/log.h"\n',
    "src/shell/run.cpp": '#include "shell/run.h"\n',
    "src/shell/web/CMakeLists.txt": "velmar_library(web_lib SOURCES page.cpp PUBLIC_LIBS base_lib)\n",
    "src/shell/web/page.h": "#pragma once\n",
    "src/shell/web/page.cpp": '#include "shell/web/page.h"\n#include <base/log.h>\n',
    "src/flow/CMakeLists.txt": "# The flow.\nvelmar_library(flow_lib\n  SOURCES flow.cpp steps/step.cpp\n"
                               "  PUBLIC_LIBS shell_lib)\n",
    "src/flow/flow.h": "#pragma once\n",
    "src/flow/flow.cpp": '#include "flow/flow.h"\n#include "flow/steps/step.h"\n#include "shell/run.h"\n',
    "src/flow/steps/step.h": "#pragma once\n",
    "src/flow/steps/step.cpp": '#include "flow/steps/step.h"\n#include "step.h"\n',
    "src/flow/dictation/CMakeLists.txt": "velmar_library(dictation_lib SOURCES d.cpp PUBLIC_LIBS flow_lib)\n",
    "src/flow/dictation/d.cpp": '#include "flow/flow.h"\n#include "base/log.h"\n',
}

# (case, {path: text appended to the file, or a new file}, what the check must print; None: it passes)
CASES = [
    ("the tree as it stands", {}, None),
    ("a quoted include the row forbids", {"src/base/log.cpp": '#include "shell/run.h"\n'},
     "src/base/log.cpp:2: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an angle-bracket include the row forbids", {"src/base/log.h": "#include <shell/run.h>\n"},
     "src/base/log.h:2: includes <shell/run.h>: `base` may not include `shell`"),
    ("a nested module including upward", {"src/shell/web/page.cpp": '#include "shell/run.h"\n'},
     "src/shell/web/page.cpp:3: includes \"shell/run.h\": `shell/web` may not include `shell`"),
    ("a module reaching into a nested module by a relative path",
     {"src/flow/dictation/d.h": "#pragma once\n", "src/flow/flow.cpp": '#include "dictation/d.h"\n'},
     "src/flow/flow.cpp:4: includes \"dictation/d.h\": `flow` may not include `flow/dictation`"),
    ("an include through ../", {"src/flow/steps/step.cpp": '#include "../flow.h"\n'},
     "src/flow/steps/step.cpp:3: includes \"../flow.h\": write the module path"),
    ("an allowed include of a module no target links", {"src/shell/run.cpp": '#include "shell/web/page.h"\n'},
     "src/shell/run.cpp:2: includes \"shell/web/page.h\": no target of `shell` links a target of `shell/web`"),
    ("a link the row forbids", {"src/shell/web/CMakeLists.txt": "target_link_libraries(web_lib PRIVATE shell_lib)\n"},
     "src/shell/web/CMakeLists.txt:2: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`"),
    ("a link the row forbids, in a library's own list",
     {"src/base/CMakeLists.txt": "velmar_library(base_extra SOURCES log.cpp PRIVATE_LIBS flow_lib)\n"},
     "src/base/CMakeLists.txt:2: `base_extra` links `flow_lib`, but `base` may not use `flow`"),
    ("a program linking a library the row forbids",
     {"src/base/CMakeLists.txt": "velmar_program(base_tool SOURCES log.cpp LIBS shell_lib)\n"},
     "src/base/CMakeLists.txt:2: `base_tool` links `shell_lib`, but `base` may not use `shell`"),
    ("a link the row forbids, through a variable",
     {"src/shell/web/CMakeLists.txt": "set(WEB_DEPS base_lib)\nlist(APPEND WEB_DEPS shell_lib)\n"
                                      "target_link_libraries(web_lib PRIVATE ${WEB_DEPS})\n"},
     "src/shell/web/CMakeLists.txt:4: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`"),
    ("a link the row forbids, through a variable of the folder above",
     {"src/shell/CMakeLists.txt": "set(SHELL_DEPS shell_lib)\n",
      "src/shell/web/CMakeLists.txt": "target_link_libraries(web_lib PRIVATE ${SHELL_DEPS})\n"},
     "src/shell/web/CMakeLists.txt:2: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`"),
    ("a link the row forbids, inside generator expressions",
     {"src/shell/web/CMakeLists.txt": "target_link_libraries(web_lib PRIVATE\n"
                                      "  $<$<CONFIG:Debug>:$<LINK_ONLY:shell_lib>>)\n"},
     "src/shell/web/CMakeLists.txt:2: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`"),
    ("a link the row forbids, by a program made with add_executable",
     {"src/base/CMakeLists.txt": "add_executable(base_gen gen.cpp)\n"
                                 "target_link_libraries(base_gen PRIVATE shell_lib)\n"},
     "src/base/CMakeLists.txt:3: `base_gen` links `shell_lib`, but `base` may not use `shell`"),
    ("a link the row forbids, in a multi-line call with a comment and a quoted item",
     {"src/base/CMakeLists.txt": "velmar_library(base_more SOURCES \"log.cpp\" # (the log)\n"
                                 "  PRIVATE_LIBS \"flow_lib\")\n"},
     "src/base/CMakeLists.txt:2: `base_more` links `flow_lib`, but `base` may not use `flow`"),
    ("a sub-folder of sources without a row", {"src/flow/extra/x.h": "#pragma once\n"},
     "src/flow/extra: holds sources but has no row of its own"),
    ("a module without a row",
     {"src/extra/CMakeLists.txt": "velmar_library(extra_lib SOURCES x.cpp)\n", "src/extra/x.cpp": ""},
     "src/extra/CMakeLists.txt: module `extra` has no row"),
    ("an include inside #if 0",
     {"src/base/log.cpp": '#if 0\n#include "shell/run.h"\n#ifdef X\n#endif\n#include "flow/flow.h"\n#endif\n'}, None),
    ("an include inside #if 0 with a comment", {"src/base/log.cpp": '#if 0  // kept for later\n#include "shell/run.h"\n#endif\n'},
     None),
    ("an include inside #if 0 || 1", {"src/base/log.cpp": '#if 0 || 1\n#include "shell/run.h"\n#endif\n'},
     "src/base/log.cpp:3: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an include inside #if 0 + X", {"src/base/log.cpp": '#if 0 + X\n#include "shell/run.h"\n#endif\n'},
     "src/base/log.cpp:3: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an include in the #else of #if 0", {"src/base/log.cpp": '#if 0\n#else\n#include "shell/run.h"\n#endif\n'},
     "src/base/log.cpp:4: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an include after a nested block in live code",
     {"src/base/log.cpp": '#ifdef X\n#if 0\n#endif\n#include "shell/run.h"\n#endif\n'},
     "src/base/log.cpp:5: includes \"shell/run.h\""),
    ("a system header", {"src/base/log.cpp": "#include <vector>\n#include <base/log.h>\n"}, None),
    # Directives as the compiler reads them.
    ("an include split by line continuations", {"src/base/log.cpp": '#inc\\\nlude \\\n  "shell/run.h"\n'},
     "src/base/log.cpp:2: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an include with a comment between # and include", {"src/base/log.cpp": '# /* why */ include "shell/run.h"\n'},
     "src/base/log.cpp:2: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an include after a comment spanning lines", {"src/base/log.cpp": '/* kept\n   apart */ #include "shell/run.h"\n'},
     "src/base/log.cpp:3: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an include written with a digraph", {"src/base/log.cpp": '%:include "shell/run.h"\n'},
     "src/base/log.cpp:2: includes \"shell/run.h\": `base` may not include `shell`"),
    ("an include after an #if 0 closed with a digraph",
     {"src/base/log.cpp": '#if 0\n%:endif\n#include "shell/run.h"\n'},
     "src/base/log.cpp:4: includes \"shell/run.h\": `base` may not include `shell`"),
    *[(f"an include the row forbids in a {suffix} file", {f"src/base/log{suffix}": '#include "shell/run.h"\n'},
       f"src/base/log{suffix}:1: includes \"shell/run.h\": `base` may not include `shell`")
      for suffix in (".inl", ".ipp", ".cxx", ".hh")],
    ("an include written with ./", {"src/base/log.cpp": '#include "./shell/run.h"\n'},
     "src/base/log.cpp:2: includes \"./shell/run.h\": `base` may not include `shell`"),
    ("an include the row forbids in an included file of another suffix",
     {"src/base/log.cpp": '#include "base/codes.def"\n', "src/base/codes.def": '#include "shell/run.h"\n'},
     "src/base/codes.def:1: includes \"shell/run.h\": `base` may not include `shell`"),
    # CMake as CMake reads it.
    ("a link the row forbids, with the command in upper case",
     {"src/shell/web/CMakeLists.txt": "TARGET_LINK_LIBRARIES(web_lib PRIVATE shell_lib)\n"},
     "src/shell/web/CMakeLists.txt:2: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`"),
    ("a link the row forbids, through a variable set in the first branch of an if()",
     {"src/shell/web/CMakeLists.txt": "if(WITH_SHELL)\n  set(WEB_DEPS shell_lib)\nelse()\n  set(WEB_DEPS base_lib)\n"
                                      "endif()\ntarget_link_libraries(web_lib PRIVATE ${WEB_DEPS})\n"},
     "src/shell/web/CMakeLists.txt:7: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`"),
    ("a link the row forbids, through a variable a function's body sets too",
     {"src/shell/web/CMakeLists.txt": "set(WEB_DEPS shell_lib)\nfunction(web_defaults)\n  set(WEB_DEPS base_lib)\n"
                                      "endfunction()\ntarget_link_libraries(web_lib PRIVATE ${WEB_DEPS})\n"},
     "src/shell/web/CMakeLists.txt:6: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`"),
    *[(f"a link the row forbids, through a variable extended with list({operation})",
       {"src/shell/web/CMakeLists.txt": f"set(WEB_DEPS base_lib)\nlist({operation} WEB_DEPS{index} shell_lib)\n"
                                        "target_link_libraries(web_lib PRIVATE ${WEB_DEPS})\n"},
       "src/shell/web/CMakeLists.txt:4: `web_lib` links `shell_lib`, but `shell/web` may not use `shell`")
      for operation, index in (("PREPEND", ""), ("INSERT", " 0"))],
    ("a library compiling another module's file with target_sources()",
     {"src/shell/web/CMakeLists.txt": "target_sources(web_lib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../run.cpp)\n"},
     "src/shell/web/CMakeLists.txt:2: `web_lib` compiles `src/shell/run.cpp`, which is `shell`'s"),
    ("a library compiling another module's file in its own list",
     {"src/base/CMakeLists.txt": "velmar_library(base_extra SOURCES ../flow/flow.cpp)\n"},
     "src/base/CMakeLists.txt:2: `base_extra` compiles `src/flow/flow.cpp`, which is `flow`'s"),
    # What the check cannot read fails it where it stands.
    ("a link in a file read with include() in upper case",
     {"src/shell/web/CMakeLists.txt": "INCLUDE(links.cmake)\n",
      "src/shell/web/links.cmake": "target_link_libraries(web_lib shell_lib)\n"},
     "src/shell/web/CMakeLists.txt:2: cannot read include()"),
    ("a link through a variable list(TRANSFORM) rewrites",
     {"src/shell/web/CMakeLists.txt": "set(WEB_DEPS base_lib)\nlist(TRANSFORM WEB_DEPS REPLACE base shell)\n"
                                      "target_link_libraries(web_lib PRIVATE ${WEB_DEPS})\n"},
     "src/shell/web/CMakeLists.txt:4: cannot read a link through `${WEB_DEPS}`, which list() rewrites at "
     "shell/web/CMakeLists.txt:3"),
    ("a link through a variable a while() loop sets on its second round",
     {"src/shell/web/CMakeLists.txt": "set(NEXT base_lib)\nset(WEB_DEPS base_lib)\nwhile(MORE)\n"
                                      "  set(WEB_DEPS ${NEXT})\n  set(NEXT shell_lib)\nendwhile()\n"
                                      "target_link_libraries(web_lib PRIVATE ${WEB_DEPS})\n"},
     "src/shell/web/CMakeLists.txt:4: cannot read while()"),
    ("an include of a macro", {"src/base/log.cpp": '#define RUN_H "shell/run.h"\n#include RUN_H\n'},
     "src/base/log.cpp:3: cannot read an #include of a macro (RUN_H); write the header name"),
    ("a link inside foreach()", {"src/shell/web/CMakeLists.txt": "foreach(lib shell_lib)\n"
                                 "  target_link_libraries(web_lib PRIVATE ${lib})\nendforeach()\n"},
     "src/shell/web/CMakeLists.txt:2: cannot read foreach()"),
    ("a link in a file read with include()",
     {"src/shell/web/CMakeLists.txt": "include(links.cmake)\n",
      "src/shell/web/links.cmake": "target_link_libraries(web_lib shell_lib)\n"},
     "src/shell/web/CMakeLists.txt:2: cannot read include()"),
    ("a link added with set_property()",
     {"src/shell/web/CMakeLists.txt": "set_property(TARGET web_lib APPEND PROPERTY LINK_LIBRARIES shell_lib)\n"},
     "src/shell/web/CMakeLists.txt:2: cannot read set_property()"),
    ("a link added with set_target_properties()",
     {"src/shell/web/CMakeLists.txt": "set_target_properties(web_lib PROPERTIES INTERFACE_LINK_LIBRARIES shell_lib)\n"},
     "src/shell/web/CMakeLists.txt:2: cannot read set_target_properties()"),
    ("a link added with link_libraries()", {"src/base/CMakeLists.txt": "link_libraries(shell_lib)\n"},
     "src/base/CMakeLists.txt:2: cannot read link_libraries()"),
    ("a link through a variable of the root CMakeLists.txt",
     {"CMakeLists.txt": "set(WEB_EXTRA shell_lib)\n",
      "src/shell/web/CMakeLists.txt": "target_link_libraries(web_lib PRIVATE ${WEB_EXTRA})\n"},
     "src/shell/web/CMakeLists.txt:2: cannot read a link through `${WEB_EXTRA}`, which no CMakeLists.txt under src/ "
     "sets (the root CMakeLists.txt sets it)"),
    ("a link through a variable set for the folder above",
     {"src/shell/web/CMakeLists.txt": "set(SHELL_EXTRA flow_lib PARENT_SCOPE)\n",
      "src/shell/CMakeLists.txt": "target_link_libraries(shell_lib PRIVATE ${SHELL_EXTRA})\n"},
     "src/shell/web/CMakeLists.txt:2: cannot read set(... PARENT_SCOPE)"),
]

# (case, [(path, text, its replacement)], what the check must print): CONTRIBUTING.md's module table and the
# README's source layout against the layer table.
DOC_CASES = [
    ("a guide's row that leaves out a use", [("CONTRIBUTING.md", "| `base`, `shell` |", "| `base` |")],
     "CONTRIBUTING.md:7: \"may use\" leaves out `shell`, which the layer table lets the row's modules use"),
    ("a guide's row that names a use the layer table does not allow",
     [("CONTRIBUTING.md", "nothing of ours", "`shell`")],
     "CONTRIBUTING.md:5: \"may use\" names `shell`, which none of the row's modules may use"),
    ("a module the guide's table leaves out", [("CONTRIBUTING.md", "`src/flow`, `src/flow/dictation`", "`src/flow`")],
     "CONTRIBUTING.md: the module table leaves out `src/flow/dictation`"),
    ("a guide's row naming no module", [("CONTRIBUTING.md", "`src/base` |", "`src/base`, `src/gone` |")],
     "CONTRIBUTING.md:5: `src/gone` is no module of the layer table"),
    ("a module in two rows of the guide", [("CONTRIBUTING.md", "`src/flow`, ", "`src/flow`, `src/base`, ")],
     "CONTRIBUTING.md:7: `src/base` has a row already"),
    ("a guide without the module table", [("CONTRIBUTING.md", "| module | what it holds | may use |", "")],
     "CONTRIBUTING.md: no module table"),
    ("a module the README's source layout leaves out", [("README.md", "`src/flow` and\n`src/flow/dictation`", "`src/flow`")],
     "README.md:3: the source layout leaves out `src/flow/dictation`"),
    ("a README naming no module in the source layout", [("README.md", "`docs/architecture.md`", "`src/gone`")],
     "README.md:6: `src/gone` is no module of the layer table"),
    ("a new module with a row, left out of both", [
        ("docs/architecture.md", "| `base` | |", "| `base` | |\n| `extra` | `base` |"),
        ("src/extra/CMakeLists.txt", "", "velmar_library(extra_lib SOURCES x.cpp)\n")],
     "README.md:3: the source layout leaves out `src/extra`"),
    ("a row whose folder makes no library",
     [("src/flow/dictation/CMakeLists.txt", "velmar_library(dictation_lib SOURCES d.cpp PUBLIC_LIBS flow_lib)", "")],
     "docs/architecture.md:9: the row `flow/dictation` names a folder that makes no library"),
]


def make_tree(root: Path, edits: dict[str, str]) -> None:
    for path, text in TREE.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    for path, text in edits.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        with (root / path).open("a") as f:
            f.write(text)


def run_check(root: Path, *extra: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECKER), str(root), *extra], capture_output=True, text=True,
                          timeout=60)


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        for name, edits, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                make_tree(Path(tmp), edits)
                result = run_check(Path(tmp))
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(expected, result.stdout)

    def test_docs_that_disagree_with_the_layer_table(self):
        for name, edits, expected in DOC_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = Path(tmp)
                make_tree(root, {})
                for path, text, replacement in edits:
                    (root / path).parent.mkdir(parents=True, exist_ok=True)
                    before = (root / path).read_text() if (root / path).exists() else ""
                    self.assertIn(text, before)
                    (root / path).write_text(before.replace(text, replacement, 1))
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)

    def test_a_row_without_its_folder_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), {"docs/architecture.md": ""})
            note = Path(tmp) / "docs/architecture.md"
            note.write_text(note.read_text().replace("| `base` | |", "| `base` | |\n| `gone` | `base` |"))
            result = run_check(Path(tmp))
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("docs/architecture.md:6: the row `gone` names no folder under src/", result.stdout)

    def test_a_pass_writes_the_stamp_and_names_every_folder_read(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            make_tree(root, {})
            stamp, depfile = root / "out/checked.stamp", root / "out/checked.stamp.d"
            result = run_check(root, "--stamp", str(stamp), "--depfile", str(depfile))
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertTrue(stamp.exists())
            deps = depfile.read_text()
            self.assertTrue(deps.startswith(f"{stamp}: "))
            named = {Path(p.replace("\\ ", " ")) for p in re.split(r"(?<!\\) ", deps.split(": ", 1)[1].strip())}
            # A folder's time changes when an entry is added to it: naming src/ itself is what makes a new
            # top-level module run the check again.
            for read in ("src", "src/flow", "src/flow/steps", "src/flow/steps/step.cpp",
                         "src/shell/web/CMakeLists.txt", "docs/architecture.md", "CONTRIBUTING.md", "README.md"):
                self.assertIn(root.resolve() / read, named)
            self.assertIn(CHECKER, named)
            self.assertIn(CHECKER.with_name("cpp_text.py"), named)  # the reader of the sources

    def test_a_failure_writes_no_stamp(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            make_tree(root, {"src/base/log.cpp": '#include "flow/flow.h"\n'})
            stamp = root / "out/checked.stamp"
            result = run_check(root, "--stamp", str(stamp), "--depfile", str(stamp) + ".d")
            self.assertEqual(result.returncode, 1)
            self.assertFalse(stamp.exists())


if __name__ == "__main__":
    unittest.main()
