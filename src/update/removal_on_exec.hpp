#pragma once
// Removing an install's temporary folder when this process ends or is replaced
// by exec (the restart into the new AppImage), when none of its own code is left
// to do it: a small process of its own waits on a socket pair whose other end
// only this process holds, closed on exec.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/unique_fd.hpp"

namespace corvane::update {

class RemovalOnExec {
 public:
  RemovalOnExec() = default;
  RemovalOnExec(RemovalOnExec&&) noexcept = default;
  RemovalOnExec& operator=(RemovalOnExec&& other) noexcept;
  RemovalOnExec(const RemovalOnExec&) = delete;
  RemovalOnExec& operator=(const RemovalOnExec&) = delete;
  ~RemovalOnExec() { stand_down(); }

  // Starts the waiting process for `folder`, open as `folder_fd`: once this
  // process has gone (exec, exit, a crash) it removes the files `names` from the
  // folder through that descriptor, and then the folder from the one that
  // held it at this call, when its name there still names that very folder. Best
  // effort: when no process can be started, nothing waits and the folder is
  // left to the sweep of the next start or install.
  static RemovalOnExec arm(int folder_fd, const std::filesystem::path& folder,
                           const std::vector<std::string>& names);

  // Tells the waiting process that this one goes on: it ends, touching nothing.
  void stand_down() noexcept;

 private:
  explicit RemovalOnExec(UniqueFd write_end) : write_end_(std::move(write_end)) {}
  UniqueFd write_end_;
};

}  // namespace corvane::update
