#pragma once
// Shared pieces of the synchronisation tests: a profile folder, a job pointed at
// loopback servers, and readers of what landed on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/sync/job.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane::test {

// Keeps each "mods-progress" payload as the text written.
class ProgressShell : public RecordingShell {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(std::string(event) + " " + payload.dump());
    }
    RecordingShell::emit(event, payload);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

inline std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) out[e.path().filename().string()] = read_text(e.path());
  return out;
}

// A fresh folder on a file system other than the one `near` lies on (the tmpfs
// of /dev/shm, the user's runtime folder, ...), removed with its content at the
// end; none when no such file system can be written here.
class ForeignFolder {
 public:
  explicit ForeignFolder(const std::filesystem::path& near) {
    struct stat here {};
    if (::stat(near.c_str(), &here) != 0) return;
    for (const std::string& base : candidates()) {
      struct stat there {};
      if (::stat(base.c_str(), &there) != 0 || there.st_dev == here.st_dev) continue;
      std::string pattern = base + "/corvane-test-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
  }
  ~ForeignFolder() {
    std::error_code ignored;
    if (path_) std::filesystem::remove_all(*path_, ignored);
  }
  ForeignFolder(const ForeignFolder&) = delete;
  ForeignFolder& operator=(const ForeignFolder&) = delete;

  const std::optional<std::filesystem::path>& path() const { return path_; }

  static std::vector<std::string> candidates() {
    return {"/dev/shm", "/run/user/" + std::to_string(::getuid()), "/run/shm", "/var/tmp", "/tmp"};
  }
  static std::string tried() {
    std::string out;
    for (const auto& c : candidates()) out += (out.empty() ? "" : ", ") + c;
    return out;
  }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace corvane::test
