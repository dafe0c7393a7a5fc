#pragma once
// File operations shared by the mods synchronisation and the player's own mods.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.hpp"

namespace corvane::mods {

// CRC-32 of a whole file, read in 256 KiB blocks; none when it cannot be read.
std::optional<std::uint32_t> file_crc32(const std::filesystem::path& path);

// Removes the folder with its content (failures ignored) and creates it again.
std::expected<void, std::string> recreate_dir(const std::filesystem::path& dir);

// A file being written: created or truncated (0666 before the umask).
class OutputFile {
 public:
  OutputFile() = default;

  std::expected<void, std::string> create(const std::filesystem::path& path);
  std::expected<void, std::string> write_all(std::string_view bytes);
  std::expected<void, std::string> sync();
  std::expected<void, std::string> close();
  bool is_open() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace corvane::mods
