#pragma once
// A process and everything it started, as /proc shows them, and the memory they share out among them.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ProcessMemory {
  pid_t pid;
  std::string name;
  std::uint64_t pss_kb;
};

// `root` and its descendants, root first.
std::vector<pid_t> process_tree(pid_t root);

// Proportional set size of each process of the tree (from /proc/<pid>/smaps_rollup); a process that has
// ended meanwhile is left out.
std::vector<ProcessMemory> tree_memory(pid_t root);

}  // namespace bench
