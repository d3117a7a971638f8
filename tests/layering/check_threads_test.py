#!/usr/bin/env python3
"""The thread check over small trees made in a temporary folder: each case adds one file or edit to a tree that
passes and expects the check to pass or to name the fault."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().with_name("check_threads.py")

NOTE = """# Architecture

## Threads

| thread | joined by | owns / runs | never | named | made in |
|---|---|---|---|---|---|
| main thread | (the process) | windows | waits | the program's | |
| worker (`Worker`) | its destructor | the work | | `worker` | `flow/worker` |
| pool and its waiting threads | `Pool::shutdown()` | tasks | | `pool` | `flow/pool` |
| pool's timer | `Pool::shutdown()` | the timer | | `pool-timer` | `flow/pool` |
| opener | its owner, or its stray threads | an opening | | `opener` | `flow/opener`, `base/strays` |
| engine start | its caller | the engine's set-up | | `engine start th` | `flow/start` |

## Rules
`flow/gone` is not in the table.
"""

TREE = {
    "docs/architecture.md": NOTE,
    "src/flow/worker.h": "#pragma once\n#include <thread>\nclass Worker { std::thread thread_; };\n",
    "src/flow/worker.cpp": 'void Worker::run() {\n  base::name_this_thread("worker");\n}\n'
                           "Worker::Worker() : thread_([this] { run(); }) {}\n",
    "src/flow/pool.cpp": 'Pool::Pool() : timer_([this] {\n  base::name_this_thread("pool-timer");\n}) {}\n'
                         'asio::thread_pool pool_;\n'
                         'void task() { asio::post(pool_, [] { pthread_setname_np(pthread_self(), "pool"); }); }\n',
    "src/flow/opener.cpp": 'base::WatchedThread open() {\n  return base::WatchedThread([] {\n'
                           '    base::name_this_thread("opener");\n  });\n}\n',
    "src/base/strays.h": "#pragma once\nclass WatchedThread { std::thread thread_; };\n",
    "src/flow/start.cpp": "void* start(void* arg) {\n  pthread_setname_np(pthread_self(), name_of(arg));\n}\n"
                          "void run() { pthread_create(&t, nullptr, start, nullptr); }\n",
    "src/flow/start_use.cpp": 'const char* kStartName = "engine start thread";\n',
    "src/base/plain.cpp": "int hardware() { return std::thread::hardware_concurrency(); }\n"
                          "// std::thread in a comment\n/* std::async(run) */\n",
}

# (case, {path: text appended to the file, or a new file}, what the check must print; None: it passes)
CASES = [
    ("the tree as it stands", {}, None),
    ("a std::thread without a row", {"src/flow/extra.cpp": 'std::thread t([] { base::name_this_thread("x"); });\n'},
     "src/flow/extra.* makes a thread but has no row in the thread table"),
    ("a std::jthread without a row", {"src/flow/extra.cpp": "std::jthread t(run);\n"},
     "src/flow/extra.* makes a thread but has no row"),
    ("a std::async without a row", {"src/flow/extra.cpp": "auto f = std::async(std::launch::async, run);\n"},
     "src/flow/extra.* makes a thread but has no row"),
    ("a g_thread_new without a row", {"src/flow/extra.cpp": 'GThread* t = g_thread_new("x", run, nullptr);\n'},
     "src/flow/extra.* makes a thread but has no row"),
    ("an asio::thread_pool without a row", {"src/flow/extra.h": "asio::thread_pool pool{2};\n"},
     "src/flow/extra.* makes a thread but has no row"),
    ("a pthread_create without a row", {"src/flow/extra.cpp": "pthread_create(&t, nullptr, run, nullptr);\n"},
     "src/flow/extra.* makes a thread but has no row"),
    *[(f"a thread without a row in a {suffix} file", {f"src/flow/extra{suffix}": "std::thread t([] {});\n"},
       "src/flow/extra.* makes a thread but has no row") for suffix in (".cc", ".inl", ".ipp")],
    ("a file starting two threads with one name call",
     {"src/flow/worker.cpp": "void Worker::also() {\n  other_ = std::thread([this] { work(); });\n}\n"},
     "src/flow/worker.cpp:6: starts a thread that does not name itself in its body"),
    # Threads started through other spellings, each with a body that does not name its thread.
    *[(f"a thread started through {how}", {"src/flow/worker.cpp": text},
       f"src/flow/worker.cpp:{line}: starts a thread that does not name itself in its body")
      for how, text, line in (
          ("std::make_unique", "auto extra = std::make_unique<std::thread>([] { work(); });\n", 5),
          ("::std::thread", "::std::thread extra([] { work(); });\n", 5),
          ("std :: thread spaced out", "std :: thread extra([] { work(); });\n", 5),
          ("an alias made with using", "using Thread = std::thread;\nThread extra([] { work(); });\n", 6),
          ("an alias made with typedef", "typedef std::thread Thread;\nThread extra([] { work(); });\n", 6),
          ("g_thread_pool_new", "GThreadPool* p = g_thread_pool_new(work, nullptr, 2, FALSE, nullptr);\n"
                                "void work(gpointer, gpointer) {}\n", 5),
          *((f"{call.split('(')[0]}() on a {holder}",
             f"{holder} extra_;\nvoid Worker::also() {{ extra_.{call}[] {{ work(); }}); }}\n", 6)
            for holder, call in (("std::optional<std::thread>", "emplace("),
                                 ("std::map<int, std::thread>", "emplace(1, "),
                                 ("std::unordered_map<std::string, std::thread>", "try_emplace(\"x\", "),
                                 ("std::vector<std::thread>", "emplace(extra_.end(), "))))],
    ("a thread made in an included file of another suffix",
     {"src/flow/worker.cpp": '#include "flow/extra.def"\n', "src/flow/extra.def": "std::thread t([] {});\n"},
     "src/flow/extra.* makes a thread but has no row in the thread table"),
    ("another name for a type holding threads", {"src/flow/worker.cpp": "using Threads = std::vector<std::thread>;\n"},
     "src/flow/worker.cpp:5: cannot read threads made through `Threads`, another name for a type holding a thread"),
    ("std::thread brought in by a using-declaration", {"src/flow/worker.cpp": "using std::thread;\n"},
     "src/flow/worker.cpp:5: cannot read threads made as `thread` after `using std::thread;`"),
    ("a thread started with a body the file does not hold", {"src/flow/worker.cpp": "std::thread other(elsewhere);\n"},
     "src/flow/worker.cpp:5: cannot read the body of the thread started here"),
]


def make_tree(root: Path, edits: dict[str, str]) -> None:
    for path, text in {**TREE, **{p: "" for p in edits if p not in TREE}}.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text + edits.get(path, ""))


def replace(root: Path, path: str, text: str, replacement: str) -> None:
    before = (root / path).read_text()
    assert text in before, (path, text)
    (root / path).write_text(before.replace(text, replacement, 1))


# (case, [(path, text, its replacement)], what the check must print)
EDIT_CASES = [
    ("a row naming a file that makes no thread", [("docs/architecture.md", "`flow/worker` |", "`flow/gone` |")],
     "the thread table names `flow/gone`, which makes no thread"),
    ("a file that makes a thread and names none", [("src/flow/worker.cpp", 'base::name_this_thread("worker");', "")],
     "src/flow/worker.* makes 1 of the table's threads but names 0"),
    ("a file with two rows naming one thread", [("src/flow/pool.cpp", 'pthread_setname_np(pthread_self(), "pool");', "")],
     "src/flow/pool.* makes 2 of the table's threads but names 1"),
    ("a thread named outside its body",
     [("src/flow/worker.cpp", "thread_([this] { run(); })", "thread_([this] { loop(); })")],
     "src/flow/worker.cpp:4: starts a thread that does not name itself in its body"),
    ("a thread named on a line a comment runs on to",
     [("src/flow/worker.cpp", "void Worker::run() {", "void Worker::run() {  // named below \\")],
     "src/flow/worker.* makes 1 of the table's threads but names 0"),
    ("a thread named in a comment only",
     [("src/flow/worker.cpp", 'base::name_this_thread("worker");', '// base::name_this_thread("worker");')],
     "src/flow/worker.* makes 1 of the table's threads but names 0"),
    ("a row that gives no name", [("docs/architecture.md", "| `worker` |", "| |")],
     "the thread table gives the worker no name"),
    ("a name no file under src/ gives", [("docs/architecture.md", "`pool-timer`", "`pool-clock`")],
     "the thread table names the pool's timer `pool-clock`, but nothing under src/ names a thread so"),
    ("a name over fifteen bytes", [("docs/architecture.md", "`worker` |", "`worker-of-the-flow` |"),
                                   ("src/flow/worker.cpp", '"worker"', '"worker-of-the-flow"')],
     "the thread table's name `worker-of-the-flow` is over the 15 bytes a thread name keeps"),
    ("a thread named in the source that the table does not give",
     [("src/flow/worker.cpp", 'name_this_thread("worker")', 'name_this_thread("worker-2")')],
     "src/flow/worker.cpp:2: names a thread `worker-2`, which the thread table does not give"),
    ("a row of two files, neither naming its thread",
     [("src/flow/opener.cpp", 'base::name_this_thread("opener");', "")],
     "none of src/flow/opener.*, src/base/strays.* names the opener"),
]


def run_check(root: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True, timeout=60)


class ThreadCheck(unittest.TestCase):
    def expect(self, root: Path, expected: str | None) -> None:
        result = run_check(root)
        if expected is None:
            self.assertEqual(result.returncode, 0, result.stdout)
        else:
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn(expected, result.stdout)

    def test_cases(self):
        for name, edits, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                make_tree(Path(tmp), edits)
                self.expect(Path(tmp), expected)

    def test_edits(self):
        for name, edits, expected in EDIT_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                make_tree(Path(tmp), {})
                for path, text, replacement in edits:
                    replace(Path(tmp), path, text, replacement)
                self.expect(Path(tmp), expected)


if __name__ == "__main__":
    unittest.main()
