#pragma once
// One object per file path for the whole run: the in-process locks and queues
// that stand for a file, found again by any spelling of its path.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

// The T of the path (lexically normalised), made on first use and kept until
// the process ends (a handful of files).
template <class T>
T& one_per_path(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<T>> registry;
  std::lock_guard guard(registry_mutex);
  auto& slot = registry[path.lexically_normal().string()];
  if (!slot) slot = std::make_unique<T>();
  return *slot;
}

}  // namespace corvane
