/*
 * Returns the new AppImage from a downloaded package. Bytes without a gzip header are the AppImage
 * itself. Otherwise libarchive reads them in memory as a gzip-compressed tar, which must hold
 * exactly one regular entry whose name ends in ".AppImage". Other entries are skipped, links with
 * that suffix only change the error text, and each extracted entry is capped at kMaxPackageBytes.
 */
#include "core/try.hpp"
#include "update/package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

namespace corvane::update {

namespace {

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return std::string("the update archive cannot be read: ") + (text ? text : "unknown error");
}

// The declared size is checked before reserving, and the running total is checked again on each 64
// KiB chunk, since the data read may exceed what the header declares.
std::expected<std::string, std::string> read_entry_data(archive* a, la_int64_t declared) {
  if (declared < 0 || static_cast<std::size_t>(declared) > kMaxPackageBytes)
    return std::unexpected("the AppImage in the update archive is too large");
  std::string data;
  data.reserve(static_cast<std::size_t>(declared));
  char buffer[64 * 1024];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(archive_text(a));
    if (n == 0) return data;
    if (data.size() + static_cast<std::size_t>(n) > kMaxPackageBytes)
      return std::unexpected("the AppImage in the update archive is too large");
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<std::string, std::string> extract_appimage(std::string_view package) {
  // Without a gzip header, the package is taken as the AppImage unchanged, with no size check
  // here.
  if (!is_gzip(package)) return std::string(package);

  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return std::unexpected("the update archive cannot be read: out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(archive_text(a.get()));

  std::optional<std::string> found;
  bool link_named_appimage = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings let the scan continue; any other result ends it with libarchive's text.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::unexpected(archive_text(a.get()));
    // The name is only compared, never used as a path.
    const char* name = archive_entry_pathname(entry);
    std::string_view view = name ? name : "";
    if (!view.ends_with(".AppImage")) continue;
    // Links and other non-regular entries with the suffix are skipped but remembered, so the final
    // error can say why no AppImage was found.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      link_named_appimage = true;
      continue;
    }
    // A second regular AppImage fails the whole extraction instead of one being picked.
    if (found) return std::unexpected("the update archive holds more than one AppImage");
    auto data = CORVANE_TRY(read_entry_data(a.get(), archive_entry_size(entry)));
    found = std::move(data);
  }
  if (!found)
    return std::unexpected(link_named_appimage
                               ? "the AppImage in the update archive is a link, not a file"
                               : "the update archive holds no AppImage");
  return std::move(*found);
}

}  // namespace corvane::update
