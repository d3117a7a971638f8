/*
 * Lists a process with its descendants and reads how much memory each one accounts for.
 * process_tree scans /proc once, turns the parent links it finds into a list, and tree_memory
 * opens further files for each pid in that list. Nothing is kept between calls, so each call works
 * from a fresh scan.
 */
#include "process_tree.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {
namespace {

// The parent pid from /proc/<pid>/stat; the name in parentheses may itself hold spaces or ')'.
pid_t parent_of(const std::string& stat) {
  // In "42 (a) b) S 7" the last ')' is the one before " S 7", so the state reads as "S" and the
  // parent as 7.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t ppid = parent_of(read_all(entry.path() / "stat"));
    if (ppid > 0) children.emplace(ppid, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{root};
  // The list is also the work queue: children go to its end and are visited later, level by level.
  // It is walked by index because push_back may move the elements.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::vector<ProcessMemory> tree_memory(pid_t root) {
  std::vector<ProcessMemory> out;
  for (pid_t pid : process_tree(root)) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    std::istringstream rollup(read_all(dir / "smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) != 0) continue;
      std::string name = read_all(dir / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      out.push_back({pid, name, std::stoull(line.substr(4))});
      break;
    }
  }
  return out;
}

}  // namespace bench
