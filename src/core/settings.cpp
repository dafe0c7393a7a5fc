#include "core/settings.hpp"

#include "core/files.hpp"

namespace corvane {

Settings default_settings() { return Settings{}; }

Settings load_settings(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return default_settings();
  return parse_settings(*bytes).value_or(default_settings());
}

std::expected<void, std::error_code> save_settings(const Settings& settings,
                                                   const std::filesystem::path& path) {
  return write_file_atomic(path, serialize_settings(settings));
}

}  // namespace corvane
