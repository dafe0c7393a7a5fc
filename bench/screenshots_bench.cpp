// Screenshot thumbnails: cold making through the command harness next to
// ImageMagick's mogrify on the same files (one thread each), two requests at a
// time, and the warm-cache listing (dispatched and answered as the window does)
// next to a bare walk of the same folders; then one request in a folder of 200
// and of 20,000 files.

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "screenshots/commands.hpp"
#include "screenshots/thumbnail_path.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"
#include "bench_timing.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using bench::median;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// The extension without its dot, so "shot.png" gives "png"; main groups the screenshots by this
// value.
std::string format_of(const fs::path& p) { return p.extension().string().substr(1); }

// Each file is read through a 1 MiB buffer and the bytes are thrown away. The loop body is empty
// because read() returns false on the last, short block, which ends the loop after that block has
// been read.
void read_all(const std::vector<fs::path>& files) {
  std::vector<char> buffer(1 << 20);
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

// The output folder is emptied and made again on every call, so mogrify writes each thumbnail anew
// and the timing never profits from an earlier run.
double mogrify(const std::vector<fs::path>& files, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  std::string command = "MAGICK_THREAD_LIMIT=1 mogrify -path '" + out.string() +
                        "' -format jpg -thumbnail 480x300 -quality 82 -sampling-factor 1x1 -strip";
  for (const fs::path& f : files) command += " '" + f.string() + "'";
  // The clock covers only the one mogrify process, started once with every file on its command
  // line. A non-zero exit ends the whole program with status 1.
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "mogrify failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

// Requests go one after another, each naming only the file name; main makes the input folder
// reachable as Pictures/Vintagestory under the temporary home. The first failed answer prints its
// message and ends the program.
double ours(test::Harness& harness, const std::vector<fs::path>& files) {
  auto start = Clock::now();
  for (const fs::path& f : files) {
    auto answer = harness.call("screenshot_thumbnail", {{"name", f.filename().string()}});
    if (!answer.ok()) {
      std::fprintf(stderr, "%s: %s\n", f.filename().c_str(), answer.message().c_str());
      std::exit(1);
    }
  }
  return seconds_since(start);
}

double ours_two_at_a_time(test::Harness& harness, const std::vector<fs::path>& files) {
  // The counter hands out indices: next++ returns the old value, so each index goes to exactly one
  // thread. With 3 files, one thread takes 0 and the other 1, whichever finishes first takes 2,
  // and the next values, 3 and 4, stop both threads.
  std::atomic<std::size_t> next{0};
  auto start = Clock::now();
  auto worker = [&] {
    for (std::size_t i; (i = next++) < files.size();)
      if (!harness.call("screenshot_thumbnail", {{"name", files[i].filename().string()}}).ok()) std::exit(1);
  };
  // The time includes starting and joining the two threads. A failed request ends the program
  // without a message.
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  return seconds_since(start);
}

// Answers the way the window's bridge does: the value written out once as JSON text.
class TextResponder : public Responder {
 public:
  // The future is taken once, before dispatch, so the answer is waited on however the dispatch
  // completes it.
  std::future<std::string> text() { return promise_.get_future(); }
  // Exactly one of these three may run per responder, since a second set_value on the promise
  // throws std::future_error. The "error: " and "refused: " prefixes keep failures from looking
  // like JSON, which main checks for.
  void resolve(nlohmann::ordered_json value) override { promise_.set_value(value.dump()); }
  void reject(const CommandError& error) override { promise_.set_value("error: " + error.message); }
  void refuse(std::string text) override { promise_.set_value("refused: " + text); }

 private:
  std::promise<std::string> promise_;
};

// list_screenshots through the dispatcher and the runtime, answered as the window answers.
std::string list_as_the_window(test::Harness& harness) {
  auto responder = std::make_shared<TextResponder>();
  auto text = responder->text();
  Call call{"list_screenshots", nlohmann::json::object(), &harness.services(), responder};
  dispatch_command(harness.table(), call);
  // Blocks until resolve, reject or refuse has run, so the measured time covers the whole answer,
  // including the dump to text.
  return text.get();
}

// One directory read, one lstat per entry, one stat per thumbnail path.
std::size_t bare_walk(const fs::path& shots, const fs::path& thumbs) {
  std::size_t found = 0;
  DIR* dir = opendir(shots.c_str());
  // The returned count of thumbnails found is not used by main; only the time of the walk matters.
  while (const dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // lstat does not follow symlinks, and anything that is not a regular file is skipped.
    if (lstat((shots / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    struct stat thumb {};
    // The entry carries the name, the whole-second modification time and the size; its other
    // fields are left empty before thumbnail_path derives the path.
    ScreenshotEntry entry{name, {}, static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                          static_cast<std::uint64_t>(info.st_size), std::nullopt};
    fs::path path = thumbnail_path(thumbs, entry);
    if (stat(path.c_str(), &thumb) == 0) ++found;
  }
  closedir(dir);
  return found;
}

// CPU time of the whole process: every thread, user and system.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // For example, tv_sec 2 and tv_nsec 500,000,000 give 2.5 seconds.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One screenshot_thumbnail request for a screenshot in a folder of `count` files:
// the screenshot and hard links to it under other names, which a request must not
// need to look at. Prints the medians of a warm request (the thumbnail exists) and
// a cold one (it is made).
void one_request_among(test::Harness& harness, const fs::path& shot, const fs::path& link, std::size_t count) {
  const fs::path folder = link.parent_path() / ("folder-of-" + std::to_string(count));
  fs::create_directories(folder);
  const std::string name = shot.filename().string();
  fs::copy_file(shot, folder / name, fs::copy_options::overwrite_existing);
  // Starting at 1 makes count include the screenshot itself. For 200, that is one copy and 199
  // links, named other-00001.png to other-00199.png.
  for (std::size_t i = 1; i < count; ++i) {
    char other[32];
    std::snprintf(other, sizeof other, "other-%05zu.png", i);
    // The existence check lets a second run reuse the folder, because create_hard_link throws when
    // the name is taken.
    if (!fs::exists(folder / other)) fs::create_hard_link(folder / name, folder / other);
  }
  // Removing the symlink does not touch its old target. The link is then pointed at this folder,
  // so the requests below see it as the screenshots folder.
  fs::remove(link);
  fs::create_directory_symlink(folder, link);

  auto request = [&] {
    auto answer = harness.call("screenshot_thumbnail", {{"name", name}});
    if (!answer.ok()) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), answer.message().c_str());
      std::exit(1);
    }
    return answer.value.get<std::string>();
  };
  // The first request makes the thumbnail if it is missing and answers with its path, which the
  // cold loop deletes before each of its runs.
  const fs::path thumb = request();
  std::vector<double> warm_wall, warm_cpu, cold_wall, cold_cpu;
  // Fifty-one warm runs make median() pick the true middle, index 25; the five cold runs give
  // index 2.
  for (int i = 0; i < 51; ++i) {
    auto start = Clock::now();
    double cpu = cpu_seconds();
    request();
    warm_cpu.push_back(cpu_seconds() - cpu);
    warm_wall.push_back(seconds_since(start));
  }
  for (int i = 0; i < 5; ++i) {
    fs::remove(thumb);
    auto start = Clock::now();
    double cpu = cpu_seconds();
    request();
    cold_cpu.push_back(cpu_seconds() - cpu);
    cold_wall.push_back(seconds_since(start));
  }
  std::printf("  %6zu files    %8.3f ms %8.3f ms   %8.2f ms %8.2f ms\n", count, median(warm_wall) * 1e3,
              median(warm_cpu) * 1e3, median(cold_wall) * 1e3, median(cold_cpu) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SHOTS_FOLDER\n", argv[0]);
    return 2;
  }
  // canonical() throws if the folder does not exist, and gives the absolute path that the symlink
  // below needs.
  const fs::path input = fs::canonical(argv[1]);
  test::TempHome home;
  // Pointing XDG_PICTURES_DIR at $HOME/Pictures under the temporary home, and linking Vintagestory
  // there to the input, lets the commands find the screenshots without touching the real home.
  test::write_text(home.config() / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  fs::create_directories(home.home() / "Pictures");
  fs::create_directory_symlink(input, home.home() / "Pictures" / "Vintagestory");
  // Removing this folder is what makes the next round of requests cold.
  const fs::path thumbs = thumbnails_dir();

  std::map<std::string, std::vector<fs::path>> by_format;
  std::vector<fs::path> all;
  // Every entry of the folder is taken, and sorting gives a fixed order across runs.
  for (const auto& entry : fs::directory_iterator(input)) all.push_back(entry.path());
  std::sort(all.begin(), all.end());
  for (const fs::path& f : all) by_format[format_of(f)].push_back(f);
  std::printf("%zu screenshots:", all.size());
  for (const auto& [format, files] : by_format) std::printf(" %zu %s", files.size(), format.c_str());
  std::printf("\n");

  test::Harness harness(test::sample_catalog());
  register_screenshots_commands(harness.table());
  const fs::path magick_out = home.root() / "magick";

  // Files read and each side run once before timing.
  read_all(all);
  ours(harness, all);
  mogrify(all, magick_out);

  std::printf("\ncold cache, one at a time        ours     mogrify   ratio\n");
  double ours_total = 0, magick_total = 0;
  // Each format runs cold on both sides: the thumbnails are removed before ours, and mogrify
  // empties its own folder. For example, 2.0 s against 5.0 s prints 0.40x, within the 0.5x target.
  for (const auto& [format, files] : by_format) {
    fs::remove_all(thumbs);
    double mine = ours(harness, files);
    double theirs = mogrify(files, magick_out);
    ours_total += mine;
    magick_total += theirs;
    std::printf("  %-5s %3zu files             %7.2f s %7.2f s   %.2fx\n", format.c_str(), files.size(), mine,
                theirs, mine / theirs);
  }
  std::printf("  total                       %7.2f s %7.2f s   %.2fx  (target <= 0.5x)\n", ours_total,
              magick_total, ours_total / magick_total);

  // Also cold. A ratio below 1 against the one-at-a-time total means the second request overlapped
  // usefully. This pass leaves every thumbnail in place for the warm section.
  fs::remove_all(thumbs);
  double two = ours_two_at_a_time(harness, all);
  std::printf("  two requests at a time      %7.2f s            (%.2fx of one at a time)\n", two,
              two / ours_total);

  // Warm cache: every thumbnail exists.
  std::vector<double> listing, second_pass, walk;
  // The listing and the walk alternate in each of the 31 rounds, so both see the same cache state;
  // the median is at index 15.
  for (int i = 0; i < 31; ++i) {
    auto start = Clock::now();
    std::string answer = list_as_the_window(harness);
    listing.push_back(seconds_since(start));
    // Only a JSON array of objects passes. An error, a refusal or an empty array "[]" all stop the
    // program.
    if (!answer.starts_with("[{")) {
      std::fprintf(stderr, "list_screenshots: %s\n", answer.c_str());
      return 1;
    }
    start = Clock::now();
    bare_walk(input, thumbs);
    walk.push_back(seconds_since(start));
  }
  // Every thumbnail already exists, so these five passes time the warm path of
  // screenshot_thumbnail over all the files.
  for (int i = 0; i < 5; ++i) second_pass.push_back(ours(harness, all));
  std::printf("\nwarm cache (medians)\n");
  std::printf("  list_screenshots            %8.3f ms\n", median(listing) * 1e3);
  std::printf("  bare walk                   %8.3f ms\n", median(walk) * 1e3);
  std::printf("  listing / walk              %8.2fx  (target <= 3x)\n", median(listing) / median(walk));
  std::printf("  screenshot_thumbnail x%zu   %8.3f ms  (%.3f ms each)\n", all.size(), median(second_pass) * 1e3,
              median(second_pass) * 1e3 / static_cast<double>(all.size()));

  // One request, whatever else the folder holds.
  std::printf("\none screenshot_thumbnail request (medians)\n");
  std::printf("  folder           warm wall    warm CPU    cold wall    cold CPU\n");
  const fs::path link = home.home() / "Pictures" / "Vintagestory";
  // The Vintagestory link is replaced inside each call, so afterwards it points at the 20,000-file
  // folder.
  for (std::size_t count : {std::size_t{200}, std::size_t{20'000}}) one_request_among(harness, all.front(), link, count);
  return 0;
}
