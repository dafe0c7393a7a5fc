/*
 * Tests the Drive fallback of mod sync: parsing the folder page, sizing download chunks, and full
 * sync_server_mods runs when the archive server answers every request with 401. DriveServer runs
 * on a loopback server and serves a folder listing built from its File list, or a fixed page if
 * one was set, plus one download target per file id. It counts listings and file requests, records
 * user agents, and can fail listings, delay file answers or cut a body short. The DriveFallback
 * fixture points a ModsSyncJob at that server inside a temporary profile; tests check the result
 * counts, the Mods folder, the state file and error texts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "core/build_config.hpp"
#include "mods/archive_server.hpp"
#include "mods/sync/drive.hpp"
#include "mods/sync/state.hpp"
#include "mods/sync/sync.hpp"
#include "mods/sync/sync_fixture.hpp"
#include "mods/zip_builder.hpp"
#include "support/loopback_server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::folder_files;
using test::HttpAnswer;
using test::HttpRequestSeen;
using Files = std::map<std::string, std::string>;

// A stand-in for the Drive folder view and download endpoints.
class DriveServer {
 public:
  // One served file; id forms the download target, title goes into the listing unescaped, and
  // last_modified and content_type become the answer headers.
  struct File {
    std::string id;
    std::string title;  // as written on the page
    std::string data;
    std::string last_modified = "Sun, 06 Nov 1994 08:49:37 GMT";
    std::string content_type = "application/zip";
    int cuts = 0;  // downloads to cut short before one goes through
  };

  DriveServer()
      : server_([this](const HttpRequestSeen& r) { return answer(r); }) {}

  std::string origin() const { return server_.origin(); }
  int peak() const { return server_.peak_concurrency(); }

  void add(File file) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
  }
  void set_page(std::string page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
  }
  void fail_listings(int count) { listing_failures_ = count; }
  void slow_metadata(std::chrono::milliseconds delay) { delay_ = delay; }
  int downloads() const { return downloads_; }
  std::set<std::string> user_agents() {
    std::lock_guard lock(mutex_);
    return user_agents_;
  }
  int listings() const { return listings_; }

 private:
  // Runs on the loopback server's threads and holds the mutex for the whole answer, except during
  // the delay. Every listing request is counted, including the ones made to fail with 500. Any
  // target that is not a listing and matches no file's exact download target gets 404.
  HttpAnswer answer(const HttpRequestSeen& request) {
    std::lock_guard lock(mutex_);
    user_agents_.insert(request.header("user-agent").value_or("(none)"));
    HttpAnswer out;
    const std::string list_prefix = "/embeddedfolderview?id=";
    // Only the prefix is checked, so the folder id in the query is ignored.
    if (request.target.rfind(list_prefix, 0) == 0) {
      ++listings_;
      if (listing_failures_ > 0) {
        --listing_failures_;
        out.status = 500;
        return out;
      }
      out.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      // A page set with set_page replaces the built listing, even when files were added.
      if (page_) {
        out.body = *page_;
        return out;
      }
      out.body = "<html><body><div class=\"flip-entries\">";
      for (const auto& f : files_)
        out.body += "<div class=\"flip-entry\" id=\"entry-" + f.id +
                    "\" tabindex=\"0\"><div class=\"flip-entry-title\">" + f.title +
                    "</div></div>";
      out.body += "</div></body></html>";
      return out;
    }
    // Targets are matched exactly, so a missing confirm=t or a different parameter order falls
    // through to 404.
    for (auto& f : files_) {
      if (request.target != "/download?id=" + f.id + "&export=download&confirm=t") continue;
      out.headers.emplace_back("Content-Type", f.content_type);
      out.headers.emplace_back("Last-Modified", f.last_modified);
      out.body = f.data;
      // A metadata request reads only the head; a download reads the body.
      ++downloads_;
      // A cut only starts once downloads_ exceeds the file count. With one file and cuts = 1:
      // request 1 makes downloads_ 1, not above 1, so it is whole; request 2 makes it 2 and is cut
      // at half the data with cuts dropping to 0; request 3 is whole again.
      if (f.cuts > 0 && downloads_ > static_cast<int>(files_.size())) {
        --f.cuts;
        out.cut_after = f.data.size() / 2;
      }
      if (delay_.count() > 0) {
        // Releasing the mutex while sleeping lets other requests enter answer at the same time,
        // which is what lets peak concurrency rise above one.
        mutex_.unlock();
        std::this_thread::sleep_for(delay_);
        mutex_.lock();
      }
      return out;
    }
    out.status = 404;
    return out;
  }

  std::mutex mutex_;
  std::vector<File> files_;
  std::set<std::string> user_agents_;
  std::optional<std::string> page_;
  int listing_failures_ = 0;
  int listings_ = 0;
  int downloads_ = 0;
  std::chrono::milliseconds delay_{0};
  // Declared last, so it starts after every member its callback touches exists and is destroyed
  // before them.
  test::LoopbackServer server_;
};

// Only entries with an id and a title that follows it survive: no slash or space in the id, a
// non-empty id, a name ending in .zip in any case and free of slashes. Entities are decoded once,
// so &amp;lt; becomes &lt;.
TEST(DrivePage, EntriesInPageOrder) {
  std::string page =
      "<head>id=\"entry-ignored\"</head>"  // a piece without a title
      "<div id=\"entry-A1_b-2\"><div class=\"flip-entry-title\">Tom &amp; Jerry.zip</div></div>"
      "<div id=\"entry-x\"><div class=\"flip-entry-title\">notes.txt</div></div>"
      "<div id=\"entry-y\"><div class=\"flip-entry-title\">dir/evil.zip</div></div>"
      "<div id=\"entry-bad id\"><div class=\"flip-entry-title\">ok.zip</div></div>"
      "<div id=\"entry-\"><div class=\"flip-entry-title\">empty-id.zip</div></div>"
      "<div id=\"entry-z9\"><div class=\"flip-entry-title\">&quot;Q&quot; &#39;s&#39; &lt;1&gt; &amp;lt;.ZIP</div></div>"
      "<div id=\"entry-dup\"><div class=\"flip-entry-title\">Tom &amp; Jerry.zip</div></div>"
      "<div id=\"entry-notitle\"></div>";
  auto entries = parse_drive_folder_page(page);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "A1_b-2");
  EXPECT_EQ(entries[0].name, "Tom & Jerry.zip");
  EXPECT_EQ(entries[1].id, "z9");
  EXPECT_EQ(entries[1].name, "\"Q\" 's' <1> &lt;.ZIP");
  EXPECT_EQ(entries[2].id, "dup");  // duplicates are not merged
}

// A title that comes before the first id marker belongs to no entry and is dropped.
TEST(DrivePage, TextBeforeTheFirstMarkerIsSkipped) {
  auto entries = parse_drive_folder_page(
      "flip-entry-title\">lost.zip</div>"
      "id=\"entry-k\" flip-entry-title\">kept.zip<");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "kept.zip");
  EXPECT_TRUE(parse_drive_folder_page("").empty());
}

// In every listed case the chunk is the file count divided by eight, rounded up; for 65 files,
// chunk 9 gives ceil(65/9) = 8 workers, and for 17 files, chunk 3 gives 6.
TEST(DriveChunks, EightWorkersAtMost) {
  struct Case {
    std::size_t files, chunk, workers;
  } cases[] = {{1, 1, 1}, {8, 1, 8}, {9, 2, 5}, {17, 3, 6}, {64, 8, 8}, {65, 9, 8}};
  for (const auto& c : cases) {
    std::size_t chunk = drive_chunk_size(c.files);
    EXPECT_EQ(chunk, c.chunk) << c.files;
    EXPECT_EQ((c.files + chunk - 1) / chunk, c.workers) << c.files;
  }
}

class DriveFallback : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_.path() / "main"; }
  fs::path mods() const { return profile() / "Mods"; }

  // Both folder and download origins point at the same DriveServer, so every request lands in one
  // counter set.
  ModsSyncJob job(const std::string& archive_url) {
    ModsSyncJob j;
    j.shell = &shell_;
    j.archive_url = archive_url;
    j.drive_folder_id = "FOLDER";
    j.profile_dir = profile();
    j.drive_folder_origin = drive_.origin();
    j.drive_download_origin = drive_.origin();
    return j;
  }

  // An archive server that always refuses the password.
  std::unique_ptr<test::ArchiveServer> refusing_archive() {
    auto server = std::make_unique<test::ArchiveServer>(test::build_zip({}));
    // Every request, whatever its index, gets 401.
    server->set_fault([](std::size_t, const test::ArchiveServer::Logged&) {
      return test::ArchiveServer::Fault{.status = 401};
    });
    return server;
  }

  test::TempDir dir_;
  test::ProgressShell shell_;
  DriveServer drive_;
};

TEST_F(DriveFallback, FillsTheFolderWhenTheArchiveFails) {
  Files expected;
  // Sizes 100 + k make each of the 17 archives distinct, so a file swapped between names would
  // show up in the comparison.
  for (std::size_t k = 0; k < 17; ++k) {
    std::string name = "mod" + std::to_string(k) + ".zip";
    std::string data = test::tiny_mod(name, 100 + k);
    expected[name] = data;
    drive_.add({"id" + std::to_string(k), name, data});
  }
  auto archive = refusing_archive();
  fs::create_directories(mods());
  // An unmanaged local file must survive the sync; removed stays 0 and it is not listed in the
  // managed state.
  test::write_text(mods() / "mine.zip", "kept");
  expected["mine.zip"] = "kept";

  auto result = sync_server_mods(job(archive->url()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 17u);
  EXPECT_EQ(result->removed, 0u);
  EXPECT_TRUE(result->fallback);
  EXPECT_EQ(folder_files(mods()), expected);
  // The staging folder is gone after a successful run; compare the failed run, where it stays.
  EXPECT_FALSE(fs::exists(profile() / ".mods-download"));
  EXPECT_EQ(load_mods_state(profile() / "mods-state.json").managed.size(), 17u);
  EXPECT_LE(drive_.peak(), 8);
  // Every request, listing and file alike, must carry the launcher's own user agent.
  EXPECT_EQ(drive_.user_agents(), (std::set<std::string>{"CorvaneLauncher/" + std::string(build::kVersion)}));

  // Written after the Drive date: up to date, nothing is fetched again.
  int before = drive_.downloads();
  auto again = sync_server_mods(job(archive->url()));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->updated, 0u);
  // DriveServer counts metadata requests as downloads, so 17 means one request per file and no
  // body fetched.
  EXPECT_EQ(drive_.downloads() - before, 17);  // metadata requests only
  // Two "check" events per run: the archive path and the fallback.
  auto texts = shell_.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       R"(mods-progress {"phase":"check","file":"","done":0,"total":0})"),
            4);
}

TEST_F(DriveFallback, ModsLinkedToAnotherFileSystem) {
  // Mods is a symlink to a folder on another file system, so finished files cannot simply be
  // renamed across, and no staging folder may be left on either side.
  test::ForeignFolder foreign(dir_.path());
  if (!foreign.path())
    GTEST_SKIP() << "no second file system to write to (tried " << test::ForeignFolder::tried() << ")";
  const fs::path target = *foreign.path() / "mods";
  fs::create_directories(target);
  fs::create_directories(profile());
  fs::create_directory_symlink(target, mods());
  const std::string data = test::tiny_mod("far.zip", 100);
  drive_.add({"id", "far.zip", data});
  auto archive = refusing_archive();

  auto result = sync_server_mods(job(archive->url()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->fallback);
  EXPECT_EQ(result->updated, 1u);
  EXPECT_EQ(folder_files(target), (Files{{"far.zip", data}}));
  EXPECT_FALSE(fs::exists(profile() / ".mods-download"));
  EXPECT_FALSE(fs::exists(*foreign.path() / ".mods-download"));
}

TEST_F(DriveFallback, MetadataWorkersRunInParallel) {
  // Eight files give a chunk of 1 and so eight workers.
  for (int k = 0; k < 8; ++k)
    drive_.add({"id" + std::to_string(k), "m" + std::to_string(k) + ".zip", test::tiny_mod("m")});
  // The delay holds each file answer open for 150 ms, so parallel workers overlap and the peak
  // rises above one.
  drive_.slow_metadata(std::chrono::milliseconds(150));
  auto archive = refusing_archive();
  auto result = sync_server_mods(job(archive->url()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_GT(drive_.peak(), 1);
  EXPECT_LE(drive_.peak(), 8);
}

TEST_F(DriveFallback, BothSourcesFailWithOneMessage) {
  // A page with no entries is an empty folder, not a failed listing, so it is not retried.
  drive_.set_page("<html>nothing here</html>");
  auto archive = refusing_archive();
  auto result = sync_server_mods(job(archive->url()));
  ASSERT_FALSE(result);
  // Both texts are joined, each behind its own source prefix.
  EXPECT_EQ(result.error().text,
            "Сайт: Сервер не принял пароль. Google Диск: Папка модов на Google Диске пуста или "
            "недоступна");
  EXPECT_EQ(drive_.listings(), 1);  // an empty list is not a failed listing
}

TEST_F(DriveFallback, WithoutAFolderTheArchiveTextStands) {
  auto archive = refusing_archive();
  ModsSyncJob j = job(archive->url());
  // Without a folder id Drive is never tried, and the archive error comes back unchanged with its
  // password_refused flag.
  j.drive_folder_id.reset();
  auto result = sync_server_mods(j);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Сервер не принял пароль");
  EXPECT_TRUE(result.error().password_refused);
  EXPECT_EQ(drive_.listings(), 0);
}

TEST_F(DriveFallback, ListingIsRepeatedOnce) {
  drive_.add({"a", "a.zip", test::tiny_mod("a")});
  auto archive = refusing_archive();
  // One failed listing is retried and the run succeeds; two in a row fail it with the HTTP status
  // text.
  drive_.fail_listings(1);
  EXPECT_TRUE(sync_server_mods(job(archive->url())));
  drive_.fail_listings(2);
  auto failed = sync_server_mods(job(archive->url()));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find("Google Диск: HTTP status 500"), std::string::npos) << failed.error();
}

TEST_F(DriveFallback, ContentTypeDecidesWhetherDriveGaveTheFile) {
  struct Case {
    std::string type;
    bool ok;
  } cases[] = {{"text/html; charset=utf-8", false}, {"text/html", false},
               {"TEXT/HTML", true}, {"text/html ; charset=utf-8", true}, {"application/octet-stream", true}};
  for (const auto& c : cases) {
    test::TempDir dir;
    // Each case gets its own server and folder so no counts or files leak between cases.
    DriveServer drive;
    drive.add({"a", "a.zip", test::tiny_mod("a"), "Sun, 06 Nov 1994 08:49:37 GMT", c.type});
    HttpDriveSource source(drive.origin(), drive.origin());
    auto meta = source.file_metadata("a");
    EXPECT_EQ(meta.has_value(), c.ok) << c.type << ": " << (meta ? "" : meta.error());
    if (!c.ok) {
      EXPECT_EQ(meta.error(), "Google Диск не отдал файл") << c.type;
    }
  }
}

// Drive's HTML page instead of the file, cut before its first byte: the head
// alone tells that no file came.
TEST(HttpDriveSource, HtmlAnswerWithoutABodyIsNotAFile) {
  // cut_after = 0 sends the headers and no body byte.
  test::LoopbackServer server([](const HttpRequestSeen&) {
    HttpAnswer answer;
    answer.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    answer.headers.emplace_back("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
    answer.body = "<html>quota exceeded</html>";
    answer.cut_after = 0;
    return answer;
  });
  HttpDriveSource source(server.origin(), server.origin());
  auto meta = source.file_metadata("a");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error(), "Google Диск не отдал файл");
  bool opened = false;
  auto file = source.open_file(
      "a",
      [&]() -> std::optional<std::string> {
        opened = true;
        return std::nullopt;
      },
      [](std::string_view) { return true; });
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Google Диск не отдал файл");
  EXPECT_FALSE(opened);
}

TEST_F(DriveFallback, MissingOrBadHeadersFailTheMetadata) {
  // An unparseable Last-Modified fails the metadata as if it were missing.
  drive_.add({"a", "a.zip", test::tiny_mod("a"), "yesterday"});
  HttpDriveSource source(drive_.origin(), drive_.origin());
  auto meta = source.file_metadata("a");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error(), "Google Диск не сообщил размер и дату файла");
  auto missing = source.file_metadata("nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos);
}

TEST_F(DriveFallback, CutDownloadIsRetriedAndCountedOnce) {
  // With one file, the first request is the metadata and the second is the body download, which is
  // cut at half and then retried in full.
  drive_.add({"a", "a.zip", test::tiny_mod("a", 300'000), "Sun, 06 Nov 1994 08:49:37 GMT",
              "application/zip", 1});
  auto archive = refusing_archive();
  auto result = sync_server_mods(job(archive->url()));
  ASSERT_TRUE(result) << result.error();
  // The retry still counts as a single update.
  EXPECT_EQ(result->updated, 1u);
  EXPECT_EQ(folder_files(mods()).at("a.zip"), test::tiny_mod("a", 300'000));
}

TEST_F(DriveFallback, DownloadThatIsNotAZipFailsTwice) {
  drive_.add({"a", "a.zip", "this is no zip"});
  auto archive = refusing_archive();
  auto result = sync_server_mods(job(archive->url()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Сайт: Сервер не принял пароль. Google Диск: Файл скачался с ошибкой: a.zip");
  // After the failed attempts the bad download stays in the staging folder and never reaches Mods.
  EXPECT_TRUE(fs::exists(profile() / ".mods-download" / "a.zip"));
  EXPECT_FALSE(fs::exists(mods() / "a.zip"));
}

TEST_F(DriveFallback, NewerLocalFileOfAnotherSizeStays) {
  drive_.add({"a", "a.zip", test::tiny_mod("a")});
  fs::create_directories(mods());
  // Written now, so this file is newer than the 1994 Drive date and differs in size; it is kept.
  test::write_text(mods() / "a.zip", "local, newer, other size");
  auto archive = refusing_archive();
  auto result = sync_server_mods(job(archive->url()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 0u);
  EXPECT_EQ(test::read_text(mods() / "a.zip"), "local, newer, other size");
}

TEST_F(DriveFallback, OlderLocalFileIsReplaced) {
  drive_.add({"a", "a.zip", test::tiny_mod("a"), "Sat, 01 Jan 2000 00:00:00 GMT"});
  fs::create_directories(mods());
  test::write_text(mods() / "a.zip", "old");
  timespec times[2] = {{946684799, 0}, {946684799, 0}};  // one second before the Drive date
  // Sets both access and modification times, so the local file is older than the Drive date.
  ASSERT_EQ(::utimensat(AT_FDCWD, (mods() / "a.zip").c_str(), times, 0), 0);
  auto archive = refusing_archive();
  auto result = sync_server_mods(job(archive->url()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 1u);
  EXPECT_EQ(test::read_text(mods() / "a.zip"), test::tiny_mod("a"));
}

}  // namespace
}  // namespace corvane
