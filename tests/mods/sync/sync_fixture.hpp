#pragma once
// Shared pieces of the synchronisation tests: a profile folder, a job pointed at
// loopback servers, and readers of what landed on disk.

#include <filesystem>
#include <map>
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

}  // namespace corvane::test
