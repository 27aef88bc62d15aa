/*
 * Gathers the child pids of each thread in turn, since the kernel keeps a separate children list
 * under every task.
 */
#include "platform/testutil/children.h"

#include <filesystem>
#include <fstream>

namespace quenlow::testutil {

std::vector<pid_t> Children() {
  std::vector<pid_t> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

}  // namespace quenlow::testutil
