// The user-mods listing over 500 mods (2 to 1,500 entries each, descriptions of
// 50 B to 60 KB) spread over the scopes and two server profiles' Mods folders.
// Prints list_user_mods' job warm (median of 5) and cold (median of 3, every
// file's cached pages dropped first), next to a libzip loop reading the same descriptions in
// this process, and "unzip -p" run once per file.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/paths.hpp"
#include "mods/user/user_mods.hpp"
#include "mods/zip_builder.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// The mods are spread over 5 folders in turn, 100 in each.
constexpr int kMods = 500;

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return bench::seconds_since(start);
}

// With five runs, the median is the third-fastest.
double median_of_5(const std::function<void()>& run) {
  std::vector<double> times;
  for (int k = 0; k < 5; ++k) times.push_back(seconds_of(run));
  return bench::median(std::move(times));
}

// Flushes, then asks the kernel to drop each file's cached pages (no root needed).
void drop_caches(const std::vector<fs::path>& files) {
  // Files that fail to open are skipped. fdatasync comes first because dirty pages cannot be
  // dropped, and offset 0 with length 0 covers the whole file.
  for (const auto& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// A modinfo JSON text padded with letters up to size bytes. When the fixed parts are already
// longer than size, room is 0 and the text is longer than asked. The letters step by 7 from k, so
// k=0 gives "ahovc...".
std::string description(int k, std::size_t size) {
  std::string text = "{\n  \"type\": \"code\",\n  \"modid\": \"mod" + std::to_string(k) +
                     "\",\n  \"name\": \"Mod " + std::to_string(k) +
                     "\",\n  \"version\": \"1.0." + std::to_string(k) +
                     "\",\n  \"side\": \"Client\",\n  \"description\": \"";
  const std::string tail = "\"\n}\n";
  const std::size_t room = size > text.size() + tail.size() ? size - text.size() - tail.size() : 0;
  for (std::size_t j = 0; j < room; ++j) text += static_cast<char>('a' + (j * 7 + static_cast<std::size_t>(k)) % 26);
  return text + tail;
}

// Looks up modinfo.json ignoring case and reads it with a single zip_fread of at most 1 MiB,
// returning the bytes read. A file that fails to open or has no such entry yields 0. zip_discard
// closes the archive without writing anything back.
std::size_t libzip_read(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return 0;
  std::size_t read = 0;
  const zip_int64_t index = zip_name_locate(archive, "modinfo.json", ZIP_FL_NOCASE);
  if (index >= 0) {
    if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0)) {
      std::vector<char> buffer(1 << 20);
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n > 0) read = static_cast<std::size_t>(n);
      zip_fclose(file);
    }
  }
  zip_discard(archive);
  return read;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/corvane-user-mods-bench-XXXXXX";
  const char* root = ::mkdtemp(pattern);
  if (root == nullptr) return 1;
  ::setenv("XDG_DATA_HOME", root, 1);

  // The two catalog ids match the profile folders "main" and "test" created below.
  std::vector<ServerConfig> catalog{{"main", "Игровой сервер", "127.0.0.1"},
                                    {"test", "Тестовый сервер", "127.0.0.1:9020"}};
  const std::vector<fs::path> folders = {
      user_mods_dir() / "all", user_mods_dir() / "main", user_mods_dir() / "test",
      profiles_dir() / "main" / "Mods", profiles_dir() / "test" / "Mods"};
  for (const auto& folder : folders) fs::create_directories(folder);

  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  std::size_t entries_total = 0;
  for (int k = 0; k < kMods; ++k) {
    // Entry counts spread over 2 to 1,500, most mods small (about 190,000 in all);
    // description sizes spread evenly over 50 B to 60 KB.
    const double t = static_cast<double>(k) / (kMods - 1);
    // 2 + floor(1498·t³): k=0 gives 2 entries, k=499 gives 1,500, and k=250 (t≈0.501) gives about
    // 190. This is why most mods stay small.
    const std::size_t entries = 2 + static_cast<std::size_t>(1498.0 * t * t * t);
    // Multiplying by the prime 7919 scatters the sizes over k. The step is 60,000/500 = 120, so
    // sizes run from 50 to 59,930; k=1 gives 50 + 419·120 = 50,330.
    const std::size_t info_size = 50 + static_cast<std::size_t>((k * 7919) % kMods) * 60'000 / kMods;
    std::vector<test::ZipEntrySpec> specs;
    // One .dll, entries−2 textures and the modinfo.json inserted below make entries in all.
    specs.push_back({"mod" + std::to_string(k) + ".dll", test::filler(2000, static_cast<std::uint32_t>(k)), true});
    for (std::size_t e = 2; e < entries; ++e)
      specs.push_back({"assets/mod" + std::to_string(k) + "/textures/block/t" + std::to_string(e) + ".png",
                       test::filler(40, static_cast<std::uint32_t>(e)), false});
    // The description sits among the entries, not first.
    specs.insert(specs.begin() + static_cast<std::ptrdiff_t>(specs.size() / 2),
                 {"modinfo.json", description(k, info_size), true});
    // Mod k lands in folders[k % 5], so each scope and profile holds a fifth of the mods.
    const std::string zip = test::build_zip(specs);
    const fs::path path = folders[static_cast<std::size_t>(k) % folders.size()] /
                          ("Mod" + std::to_string(k) + ".zip");
    test::write_text(path, zip);
    files.push_back(path);
    bytes += zip.size();
    entries_total += entries;
  }
  std::printf("%d mods, %zu entries, %.1f MB in 3 scopes and 2 profiles\n", kMods, entries_total,
              static_cast<double>(bytes) / 1e6);

  std::size_t listed = 0;
  // The view is serialised and dumped so the timing includes writing it out as text; the byte
  // count is printed later.
  auto listing = [&] { listed = serialize_mods_view(read_user_mods(catalog)).dump().size(); };
  std::size_t libzip_bytes = 0;
  auto libzip_loop = [&] {
    libzip_bytes = 0;
    for (const auto& path : files) libzip_bytes += libzip_read(path);
  };

  // One untimed run of each side fills the caches before the warm medians.
  listing();
  libzip_loop();
  const double warm_list = median_of_5(listing);
  const double warm_libzip = median_of_5(libzip_loop);
  // Cold runs alternate, each after dropping the cached pages; medians of 3.
  std::vector<double> cold_lists, cold_libzips;
  // Each cold run is preceded by its own cache drop, and the two sides alternate so both start
  // from the same state.
  for (int k = 0; k < 3; ++k) {
    drop_caches(files);
    cold_lists.push_back(seconds_of(listing));
    drop_caches(files);
    cold_libzips.push_back(seconds_of(libzip_loop));
  }
  const double cold_list = bench::median(cold_lists);
  const double cold_libzip = bench::median(cold_libzips);

  const double unzip_each = seconds_of([&] {
    for (const auto& path : files) {
      // In the child, stdout and stderr go to /dev/null; 127 is the exit code if exec fails. The
      // parent waits for each child but ignores its status.
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("unzip", "unzip", "-p", path.c_str(), "modinfo.json", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  });

  // The two byte counts show how much each side produced, so the timings can be weighed against
  // the work done.
  std::printf("view %zu bytes; libzip read %zu description bytes\n", listed, libzip_bytes);
  std::printf("warm: list_user_mods %.4f s, libzip loop %.4f s, ratio %.2f (target <= 0.30)\n",
              warm_list, warm_libzip, warm_list / warm_libzip);
  std::printf("cold: list_user_mods %.4f s, libzip loop %.4f s, ratio %.2f (target <= 0.50)\n",
              cold_list, cold_libzip, cold_list / cold_libzip);
  std::printf("unzip -p per file: %.4f s\n", unzip_each);
  fs::remove_all(root);
  return 0;
}
