// Mods synchronisation on loopback: an archive of about 200 MB with 300 entries.
// Prints requests made and bytes read for (a) no change, (b) 5 entries changed,
// (c) a first sync, each next to the least a range reader could do (the tail,
// the directory when it lies before the tail, and the changed entries), and the
// first sync's time next to curl fetching the whole archive in the same run.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "mods/archive_server.hpp"
#include "mods/sync/remote_archive.hpp"
#include "mods/sync/sync.hpp"
#include "mods/zip_builder.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using bench::seconds_since;

namespace {

constexpr int kEntries = 300;
constexpr std::size_t kEntrySize = 666'000;

struct Minimum {
  std::size_t requests = 0;
  std::uint64_t bytes = 0;
};

void report(const char* label, test::ArchiveServer& server, double seconds,
            const ModsSyncResult& result, const Minimum& minimum) {
  std::printf("%-22s requests %4zu (minimum %4zu)   bytes read %11llu (minimum %11llu)   "
              "updated %3llu   %.3f s\n",
              label, server.requests(), minimum.requests,
              static_cast<unsigned long long>(server.bytes_sent()),
              static_cast<unsigned long long>(minimum.bytes),
              static_cast<unsigned long long>(result.updated), seconds);
}

}  // namespace

int main() {
  std::vector<test::ZipEntrySpec> entries;
  for (int k = 0; k < kEntries; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "mod-%03d.zip", k);
    entries.push_back({name, test::filler(kEntrySize + static_cast<std::size_t>(k), static_cast<std::uint32_t>(k) + 1)});
  }
  const std::string zip = test::build_zip(entries);
  auto end = read_archive_tail(std::string_view(zip).substr(zip.size() - kArchiveTailLength), zip.size()).value();
  const bool directory_in_tail = end.directory_offset >= zip.size() - kArchiveTailLength;
  const std::uint64_t directory_cost = directory_in_tail ? 0 : end.directory_size;
  auto entry_cost = [&](std::size_t k) {
    return 30 + entries[k].name.size() + entries[k].data.size();
  };
  std::printf("archive: %zu bytes, %d entries, directory %u bytes %s the tail\n", zip.size(),
              kEntries, end.directory_size, directory_in_tail ? "inside" : "before");

  char tmpl[] = "/tmp/corvane-mods-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  test::ArchiveServer server(zip);
  ModsSyncJob job;
  job.archive_url = server.url();
  job.profile_dir = root / "profile";

  // (c) first sync
  Minimum first{directory_in_tail ? 2u : 3u, kArchiveTailLength + directory_cost};
  for (std::size_t k = 0; k < entries.size(); ++k) first.bytes += entry_cost(k);
  auto started = std::chrono::steady_clock::now();
  auto result = sync_server_mods(job);
  double first_seconds = seconds_since(started);
  if (!result) {
    std::fprintf(stderr, "first sync failed: %s\n", result.error().text.c_str());
    return 1;
  }

  // curl, same server, same run: to /dev/null, and to a file flushed to disk
  server.clear_log();
  started = std::chrono::steady_clock::now();
  std::string command = "curl -s -o /dev/null " + server.url();
  int status = std::system(command.c_str());
  double curl_seconds = seconds_since(started);
  std::uint64_t curl_bytes = server.bytes_sent();
  started = std::chrono::steady_clock::now();
  std::string to_file = "curl -s -o " + (root / "whole.zip").string() + " " + server.url() +
                        " && sync -f " + (root / "whole.zip").string();
  int file_status = std::system(to_file.c_str());
  double curl_file_seconds = seconds_since(started);
  fs::remove(root / "whole.zip");

  // (a) no change
  server.clear_log();
  started = std::chrono::steady_clock::now();
  auto unchanged = sync_server_mods(job);
  double unchanged_seconds = seconds_since(started);
  std::printf("\n");
  report("(a) no change", server, unchanged_seconds, unchanged.value_or(ModsSyncResult{}),
         {1 + (directory_in_tail ? 0u : 1u), kArchiveTailLength + directory_cost});

  // (b) five entries changed locally (same size, one byte differs), far apart
  Minimum five{1 + (directory_in_tail ? 0u : 1u), kArchiveTailLength + directory_cost};
  for (std::size_t k : {3u, 70u, 150u, 220u, 299u}) {
    fs::path file = job.profile_dir / "Mods" / entries[k].name;
    std::string data = entries[k].data;
    data[data.size() / 2] ^= 0x55;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    five.requests += 1;
    five.bytes += entry_cost(k);
  }
  server.clear_log();
  started = std::chrono::steady_clock::now();
  auto changed = sync_server_mods(job);
  double changed_seconds = seconds_since(started);
  report("(b) 5 entries changed", server, changed_seconds, changed.value_or(ModsSyncResult{}), five);

  // (c) printed last, with its own counts
  fs::remove_all(job.profile_dir);
  server.clear_log();
  started = std::chrono::steady_clock::now();
  auto again = sync_server_mods(job);
  double again_seconds = seconds_since(started);
  report("(c) first sync", server, again_seconds, again.value_or(ModsSyncResult{}), first);

  std::printf("\nfirst sync: %.3f s (and %.3f s on the first run)\n", again_seconds, first_seconds);
  std::printf("curl, whole archive to /dev/null: %.3f s, %llu bytes (exit %d)\n", curl_seconds,
              static_cast<unsigned long long>(curl_bytes), WEXITSTATUS(status));
  std::printf("curl, whole archive to a file + sync: %.3f s (exit %d)\n", curl_file_seconds,
              WEXITSTATUS(file_status));
  fs::remove_all(root);
  return 0;
}
