/*
 * Builds update test data with outside tools and libraries. base64 uses libsodium's original
 * alphabet. Minisign keys and signatures come from running the minisign program in a private
 * temporary folder, and the signing methods read its output files back as base64 text.
 * Gzip-compressed tar archives are built in memory through libarchive.
 */
#include "update/fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

#include "support/run_program.hpp"

namespace corvane::test {

std::string base64(std::string_view bytes) {
  // The encoded length counts the terminating NUL, so the buffer is one byte longer than the text;
  // for example, 3 input bytes give 4 characters plus the NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKeys::MinisignKeys() {
  // -W makes a key with no password and -f overwrites existing files, so no prompt stops the run.
  if (run_program({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
                   (dir_ / "key.sec").string()}) != 0)
    throw std::runtime_error("minisign -G failed");
}

std::string MinisignKeys::public_key() const { return base64(read_text(dir_ / "key.pub")); }

std::string MinisignKeys::sign(std::string_view bytes, const SignOptions& options) const {
  // Every call reuses the same file names in dir_, so each call's output replaces the one before.
  auto file = dir_ / "package";
  write_text(file, std::string(bytes));
  std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m",
                                   file.string(), "-x", (dir_ / "package.minisig").string(),
                                   "-t", options.trusted_comment};
  if (options.legacy) argv.emplace_back("-l");
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_text(dir_ / "package.minisig"));
}

namespace {

// Write callback for libarchive: appends each compressed block to the string passed as client data
// and reports the whole block as written.
la_ssize_t append(archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // A value of 1 stops the last block from being padded out to the full block size, so the output
  // ends right after the compressed data.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  // out is the client data handed to append, so all output lands in that string; no open or close
  // callbacks are given.
  archive_write_open(a.get(), &out, nullptr, append, nullptr);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.target.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // A hard-link entry is a regular file that points at its target, so it gets no size or
        // body.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.target.c_str());
        break;
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a.get()));
    // Only files with content get a body; links and empty files are header only.
    if (e.kind == TarEntry::Kind::file && !e.data.empty())
      archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  // Closing flushes the rest of the gzip stream and the archive trailer into out, so it must come
  // before the return.
  archive_write_close(a.get());
  return out;
}

}  // namespace corvane::test
