// Times the program's start-up under a private Xvfb and session bus: from exec to the main window mapped,
// from the mapping to the first drawn page content,
// a forwarded later launch ("velmar --toggle-transcription" against the running instance) from exec to
// exit, and the idle memory of the whole process tree (the program and its web-engine processes).
// Each run starts the program afresh in the same data folders; the figures are medians over the runs.
#include <CLI/CLI.hpp>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "process_tree.h"
#include "window_content.h"

using Clock = std::chrono::steady_clock;

namespace {

// The goals are only compared with the medians in the printed report; missing one doesn't change
// the exit status.
constexpr double kWindowGoalMs = 1000;
constexpr double kFirstPaintGoalMs = 300;
// A drawn page (text smoothing, gradients) has more colours than this; a plain fill has one or two.
constexpr int kDrawnColours = 20;
constexpr double kForwardGoalMs = 50;
constexpr double kIdlePssGoalMb = 220;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's values in run order for the report. With an even
// count it averages the middle two: 10, 20, 30 and 40 give 25. No values give 0, which would pass
// for a very good time, so callers check for an empty list where one can occur.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Answers nothing when the window carries no process id, which then equals no pid in the
// comparison made by the caller.
std::optional<long> window_pid(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      !data)
    return std::nullopt;
  std::optional<long> pid;
  // Xlib hands out 32-bit property items as C longs, 8 bytes each on 64-bit Linux, so the data has
  // to be read as long and not as a 32-bit integer. The two checks reject a property of another
  // shape.
  if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
  XFree(data);
  return pid;
}

bool is_titled(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return false;
  // Compared as a copy, before the name that Xlib allocated is freed.
  bool same = std::string(name) == title;
  XFree(name);
  return same;
}

// Waits until process `pid` maps a top-level window titled `title`; nothing when it ends or time runs out.
std::optional<Window> wait_for_window(Display* display, pid_t pid, const char* title, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Empties Xlib's own queue before polling: events already read from the socket would not make
    // it readable again, and poll would sleep while the wanted one lies waiting.
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      // The pid rules out other programs' windows and the title rules out further windows of this
      // one. The pid is that of the spawned process, so a launcher passes only if it becomes the
      // full program by exec and doesn't start it as a child.
      if (window_pid(display, event.xmap.window) == pid && is_titled(display, event.xmap.window, title))
        return event.xmap.window;
    }
    // Ends the wait as soon as the program exits, so a start that fails doesn't use up the whole
    // limit.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    // Wakes on X traffic or after 50 ms, whichever comes first, so the program's end and the
    // deadline are noticed even when no events come.
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  return std::nullopt;
}

// Polls the window's pixels until the page has drawn content; its time from `mapped`, or nothing.
std::optional<double> wait_for_content(Display* display, Window window, Clock::time_point mapped,
                                       std::chrono::seconds limit) {
  const auto deadline = mapped + limit;
  while (Clock::now() < deadline) {
    // 21 colours are the fewest that count as drawn. The sleep between two looks limits how finely
    // the time is resolved, to about 2 ms plus the cost of reading the window.
    if (bench::window_colours(display, window, kDrawnColours + 1) > kDrawnColours) return ms_since(mapped);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// Runs `argv` to its end; its time from exec to exit, or nothing when it failed.
std::optional<double> timed_run(const bench::DesktopSession& session, const std::vector<std::string>& argv,
                                const std::filesystem::path& log) {
  // The clock starts before the spawn, so creating the process is included. A non-zero exit status
  // or death by a signal counts as failure and gives no time.
  const auto start = Clock::now();
  pid_t pid = session.spawn(argv, log);
  if (pid < 0 || bench::wait_exit(pid) != 0) return std::nullopt;
  return ms_since(start);
}

void report(const char* what, const std::vector<double>& values, const char* unit, double goal) {
  std::printf("%-22s median %8.1f %s   goal < %4.0f %s   %s   (runs:", what, median(values), unit, goal, unit,
              median(values) < goal ? "met    " : "NOT MET");
  // Up to five values are listed one by one; more are cut to their count and range. With the
  // defaults, the 3 window times are listed, while the 30 forwarded launches appear as "30" with
  // the lowest and highest.
  if (values.size() > 5) {
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf(" %zu, %.1f to %.1f)\n", values.size(), *low, *high);
    return;
  }
  for (double v : values) std::printf(" %.1f", v);
  std::printf(")\n");
}

void print_log(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) std::fprintf(stderr, "  | %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the program's start-up, a forwarded launch and its idle memory under a private Xvfb"};
  std::error_code ec;
  // By default the program is looked for beside the benchmark's own executable.
  const auto own_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  std::filesystem::path program = own_dir / "velmar";
  int runs = 3, forwards = 10, idle_seconds = 5;
  app.add_option("--program", program, "the launcher users start (the full program lies beside it)");
  app.add_option("--runs", runs, "program starts; each gives one window time and one memory figure")
      ->check(CLI::PositiveNumber);
  app.add_option("--forwards", forwards, "forwarded launches per run (even, so dictation ends as it began)")
      ->check(CLI::PositiveNumber);
  app.add_option("--idle-seconds", idle_seconds, "idle time before the memory is read")->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);
  // Each forwarded launch toggles dictation, so an odd number would leave it switched on while the
  // idle memory is read: 9 becomes 10. The comparison launches further down come in a pair for the
  // same reason.
  if (forwards % 2) ++forwards;
  const auto full_program = program.parent_path() / "velmar-main";

  std::string error;
  auto session = bench::DesktopSession::start(&error);
  if (!session) {
    std::fprintf(stderr, "bench-startup: %s\n", error.c_str());
    return 1;
  }
  Display* display = XOpenDisplay(session->display().c_str());
  if (!display) {
    std::fprintf(stderr, "bench-startup: cannot open %s\n", session->display().c_str());
    return 1;
  }
  // Asks for the map events of top-level windows before anything is started, so that the first
  // window can't appear unnoticed. No window manager runs here to put windows into frames, so they
  // stay direct children of the root.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);
  std::printf("bench-startup: %d runs of %s on Xvfb %s, %s\n", runs, program.c_str(), session->display().c_str(),
              session->has_session_bus() ? "private session bus" : "no session bus");

  std::vector<double> window_ms, paint_ms, forward_ms, full_forward_ms, pss_mb;
  for (int run = 0; run < runs; ++run) {
    // The program and the launches forwarded to it in this run append to the same log, which is
    // printed when one of them fails.
    const auto log = session->folder() / ("run" + std::to_string(run) + ".log");
    XSync(display, True);  // events of the previous run are gone
    const auto start = Clock::now();
    pid_t pid = session->spawn({program.string()}, log);
    auto window = pid < 0 ? std::nullopt : wait_for_window(display, pid, "Velmar", std::chrono::seconds(60));
    if (!window) {
      std::fprintf(stderr, "bench-startup: run %d: no main window; the program's output:\n", run + 1);
      print_log(log);
      if (pid > 0) bench::stop_process(pid, 2000);
      return 1;
    }
    // Taken when the benchmark receives the map event, and the wait for content starts its own
    // clock right after. A page that isn't drawn in time only gives a warning, so there can be
    // fewer paint times than window times.
    window_ms.push_back(ms_since(start));
    if (auto painted = wait_for_content(display, *window, Clock::now(), std::chrono::seconds(10)))
      paint_ms.push_back(*painted);
    else
      std::fprintf(stderr, "bench-startup: run %d: the main window drew no page within 10 s\n", run + 1);

    // Launches run one after another, each a process of its own that has to exit with 0. Their
    // times are pooled over the runs: 3 runs of 10 give 30 values for one median.
    for (int i = 0; i < forwards; ++i) {
      auto took = timed_run(*session, {program.string(), "--toggle-transcription"}, log);
      if (!took) {
        std::fprintf(stderr, "bench-startup: run %d: a forwarded launch failed:\n", run + 1);
        print_log(log);
        bench::stop_process(pid, 2000);
        return 1;
      }
      forward_ms.push_back(*took);
    }
    // For comparison: the same hand-over done by the full program.
    for (int i = 0; i < 2 && std::filesystem::exists(full_program); ++i)
      if (auto took = timed_run(*session, {full_program.string(), "--toggle-transcription"}, log))
        full_forward_ms.push_back(*took);

    // Lets the program settle after the launches, so the memory figure is not taken in the middle
    // of their work.
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    // PSS splits each shared page among the processes that map it, so adding up the tree doesn't
    // count shared libraries several times.
    auto memory = bench::tree_memory(pid);
    std::uint64_t total_kb = 0;
    std::string parts;
    for (const auto& p : memory) {
      // The total is summed in kB and keeps its fraction, while the parts are cut to whole
      // megabytes: 81,900 kB shows as 79 MB. The parts can therefore add up to less than the
      // total.
      total_kb += p.pss_kb;
      parts += " " + p.name + " " + std::to_string(p.pss_kb / 1024) + " MB,";
    }
    if (!parts.empty()) parts.pop_back();
    pss_mb.push_back(static_cast<double>(total_kb) / 1024.0);
    std::printf("run %d: window %.0f ms, first paint %.0f ms; idle PSS %.1f MB:%s\n", run + 1, window_ms.back(),
                paint_ms.empty() ? -1.0 : paint_ms.back(), pss_mb.back(), parts.c_str());

    // Listed while the program still runs: once it has ended, its children get another parent and
    // can't be found from its pid any more.
    auto tree = bench::process_tree(pid);
    // The program gets 5 s to end by itself and take its helpers along; those still there are
    // killed next, so they don't disturb the following run.
    bench::stop_process(pid, 5000);
    for (pid_t child : tree)
      if (child != pid) ::kill(child, SIGKILL);
  }
  // Closed while Xvfb is still running; the session stops the server only when main returns.
  XCloseDisplay(display);

  report("window mapped", window_ms, "ms", kWindowGoalMs);
  // Left out when no run drew a page, because the median of no values is 0 and would be reported
  // as a goal met.
  if (!paint_ms.empty()) report("mapped to first paint", paint_ms, "ms", kFirstPaintGoalMs);
  report("forwarded launch", forward_ms, "ms", kForwardGoalMs);
  if (!full_forward_ms.empty())
    std::printf("%-22s median %8.1f ms   (the same hand-over by the full program, for comparison)\n",
                "  by velmar-main", median(full_forward_ms));
  report("idle PSS", pss_mb, "MB", kIdlePssGoalMb);
  return 0;
}
