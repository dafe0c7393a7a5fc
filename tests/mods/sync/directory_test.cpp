/*
 * Tests the pieces that read a remote archive's directory. content_range_total, read_archive_tail,
 * parse_central_directory and locate_directory run on in-memory bytes. read_archive_directory runs
 * against loopback servers, checking its request pattern, its errors, password encoding and
 * redirects. Most errors are compared as exact texts, and kCorrupt and kZip64 hold the two that
 * recur.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "mods/archive_server.hpp"
#include "mods/sync/remote_archive.hpp"
#include "mods/zip_builder.hpp"

namespace corvane {
namespace {

using test::ArchiveServer;
using test::build_zip;
using test::filler;
using test::ZipEntrySpec;
using test::ZipOptions;

constexpr std::string_view kCorrupt = "Архив модов повреждён";
constexpr std::string_view kZip64 = "Архив модов слишком большой для этой версии лаунчера";

std::string three_mods() {
  return build_zip({{"a.zip", "alpha"}, {"b.zip", "bravo!"}, {"c.zip", "charlie"}});
}

// Without a password the request carries no X-Server-Password header, as
// SmallArchiveComesWholeWithTheTail checks.
std::expected<ArchiveDirectory, ModsSyncError> read_from(const ArchiveServer& server,
                                                       std::optional<std::string> password = {}) {
  ArchiveRequest request;
  request.url = server.url();
  request.password = std::move(password);
  return read_archive_directory(request);
}

// The total is read after the last slash ("1/2" gives 2), and a value with no slash is read whole.
// A leading plus is allowed. Spaces, a star, nothing, a minus, or 18446744073709551616 (one past
// UINT64_MAX) give no total.
TEST(ContentRangeTotal, Table) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"bytes 0-99/100", 100},
      {"bytes 0-99/+100", 100},
      {"100", 100},
      {"bytes 0-0/18446744073709551615", UINT64_MAX},
      {"bytes 0-0/18446744073709551616", std::nullopt},
      {"bytes 0-99/*", std::nullopt},
      {"bytes 0-99/ 100", std::nullopt},
      {"bytes 0-99/100 ", std::nullopt},
      {"bytes 0-99/", std::nullopt},
      {"bytes 0-99/+", std::nullopt},
      {"bytes 0-99/-1", std::nullopt},
      {"bytes 0-99/1/2", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
}

// In the ZIP64 case, 20 bytes of locator (its signature and 16 zero bytes) come before an end
// record whose entry count is 0xFFFF; the size and offset cases put 0xFFFFFFFF in those fields.
TEST(ArchiveTail, FailuresOfTheTail) {
  std::string zip = three_mods();
  struct Case {
    const char* what;
    std::string tail;
    std::uint64_t size;
    std::string_view text;
  } cases[] = {
      {"shorter than 4 bytes", "PK\x05", 3, kCorrupt},
      {"longer than the archive", zip, zip.size() - 1, kCorrupt},
      {"no end record", std::string(200, 'x'), 200, kCorrupt},
      {"record cut off", zip.substr(0, zip.size() - 3), zip.size() - 3, kCorrupt},
      {"entry count marker after a ZIP64 locator",
       std::string("PK\x06\x07", 4) + std::string(16, '\0') + build_zip({}, {.entry_count = 0xFFFF}),
       0, kZip64},
      {"size marker", build_zip({}, {.directory_size = 0xFFFFFFFF}), 0, kZip64},
      {"offset marker", build_zip({}, {.directory_offset = 0xFFFFFFFF}), 0, kZip64},
  };
  for (auto& c : cases) {
    // A size of 0 in the table means the tail is the whole archive.
    std::uint64_t size = c.size == 0 ? c.tail.size() : c.size;
    auto end = read_archive_tail(c.tail, size);
    ASSERT_FALSE(end) << c.what;
    EXPECT_EQ(end.error(), c.text) << c.what;
  }
}

TEST(ArchiveTail, SignatureInsideTheCommentWins) {
  // The comment holds "PK\5\6" followed by a fake record: the copy nearest the end
  // is taken, so the fields are read from the comment's bytes.
  std::string fake = "PK\x05\x06";
  // After the signature come two zero disk numbers, both entry counts of 7, a directory size of
  // 0x10 and a directory offset of 0x20, each little-endian.
  fake += std::string("\0\0\0\0\x07\0\x07\0\x10\0\0\0\x20\0\0\0", 16);
  std::string zip = build_zip({{"a.zip", "alpha"}}, {.comment = fake});
  auto end = read_archive_tail(zip, zip.size());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->entries, 7);
  EXPECT_EQ(end->directory_size, 0x10u);
  EXPECT_EQ(end->directory_offset, 0x20u);
}

// Entries are checked in order, so in "first failure decides" the compressed ok.zip is reported
// before the later bad name.
TEST(CentralDirectory, ChecksInDirectoryOrder) {
  auto directory_of = [](const std::string& zip) {
    auto end = read_archive_tail(zip, zip.size()).value();
    return std::make_pair(zip.substr(end.directory_offset, end.directory_size), end.entries);
  };
  struct Case {
    const char* what;
    std::string zip;
    std::string text;
  } cases[] = {
      {"folder entry", build_zip({{"a.zip", "x"}, {"mods/", ""}}),
       "В архиве модов недопустимое имя файла: mods/"},
      {"path outside", build_zip({{"../e.zip", "x"}}),
       "В архиве модов недопустимое имя файла: ../e.zip"},
      {"deflated among stored",
       build_zip({{"a.zip", "x"}, {"big.zip", std::string(5000, 'z'), true}, {"c.zip", "y"}}),
       "Мод big.zip в архиве сжат, скачать его отдельно нельзя"},
      {"first failure decides", build_zip({{"ok.zip", "1", true}, {"bad/.zip", "2"}}),
       "Мод ok.zip в архиве сжат, скачать его отдельно нельзя"},
      {"name not UTF-8", build_zip({{"\xC3(.zip", "x"}}), std::string(kCorrupt)},
  };
  for (auto& c : cases) {
    auto [dir, count] = directory_of(c.zip);
    auto entries = parse_central_directory(dir, count);
    ASSERT_FALSE(entries) << c.what;
    EXPECT_EQ(entries.error(), c.text) << c.what;
  }

  auto [dir, count] = directory_of(three_mods());
  // Structural faults keep no detail: each reports kCorrupt, unlike the name and compression
  // faults above.
  EXPECT_EQ(parse_central_directory(dir, count + 1).error(), kCorrupt);      // count mismatch
  EXPECT_EQ(parse_central_directory(dir.substr(0, 50), count).error(), kCorrupt);  // cut header
  EXPECT_EQ(parse_central_directory(dir.substr(0, 48), count).error(), kCorrupt);  // name cut
  std::string broken = dir;
  broken[0] = 'X';
  EXPECT_EQ(parse_central_directory(broken, count).error(), kCorrupt);
  // An empty directory with a count of 0 is valid and gives no entries.
  EXPECT_TRUE(parse_central_directory("", 0).value().empty());
}

TEST(CentralDirectory, HostileSizesNeverReachBeyondTheBytes) {
  // Name, extra and comment lengths of 0xFFFF on a tiny directory.
  std::string zip = build_zip({{"a.zip", "x"}});
  auto end = read_archive_tail(zip, zip.size()).value();
  std::string dir = zip.substr(end.directory_offset, end.directory_size);
  std::string long_name = dir;
  // In a central header, bytes 28-29 hold the name length, 30-31 the extra length and 32-33 the
  // comment length.
  long_name[28] = long_name[29] = '\xFF';
  // A 65535-byte name cannot fit in this small directory, so it is reported corrupt instead of
  // being read past the end.
  EXPECT_EQ(parse_central_directory(long_name, 1).error(), kCorrupt);
  std::string long_tail = dir;
  long_tail[30] = long_tail[31] = long_tail[32] = long_tail[33] = '\xFF';
  EXPECT_TRUE(parse_central_directory(long_tail, 1));  // the skip simply ends the walk

  // A directory that claims 4 GiB inside a small tail.
  ArchiveTail huge{0, 0, 1, 0xFFFFFFFE, 0};
  EXPECT_EQ(locate_directory(huge, 100).error(), kCorrupt);
  ArchiveTail far{0, 0, 1, 10, 0xFFFFFFF0};
  EXPECT_EQ(locate_directory(far, 100).error(), kCorrupt);
}

TEST(ReadArchiveDirectory, SmallArchiveComesWholeWithTheTail) {
  std::string zip = build_zip({{"a.zip", "alpha"}, {"b.zip", filler(30, 1)}});
  // Under 300 bytes the whole archive fits in the 65557-byte tail range, so one request is enough.
  ASSERT_LT(zip.size(), 300u);
  ArchiveServer server(zip);
  auto dir = read_from(server);
  ASSERT_TRUE(dir) << dir.error();
  ASSERT_EQ(dir->entries.size(), 2u);
  EXPECT_EQ(dir->entries[0].name, "a.zip");
  EXPECT_EQ(dir->entries[0].size, 5u);
  EXPECT_EQ(dir->entries[0].crc32, test::crc32_of("alpha"));
  EXPECT_EQ(dir->entries[0].offset, 0u);
  // b.zip's header follows a.zip's 30-byte local header, its 5-byte name and its 5 data bytes: 30
  // + 5 + 5 = 40.
  EXPECT_EQ(dir->entries[1].offset, 30u + 5 + 5);
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=-65557");
  EXPECT_FALSE(log[0].user_agent.has_value());
  EXPECT_FALSE(log[0].password.has_value());
}

TEST(ReadArchiveDirectory, DirectoryBeforeTheTailTakesASecondRange) {
  std::vector<ZipEntrySpec> entries;
  for (std::uint32_t k = 0; k < 3; ++k)
    entries.push_back({"m" + std::to_string(k) + ".zip", filler(40'000, k)});
  ZipOptions options;
  // A 65535-byte comment makes the 65557-byte tail exactly the 22-byte record plus the comment, so
  // the directory needs a range of its own, of exactly its size.
  options.comment = std::string(65'535, 'c');  // the longest: the tail is record and comment
  std::string zip = build_zip(entries, options);
  ArchiveServer server(zip);
  auto dir = read_from(server);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->entries.size(), 3u);
  auto end = read_archive_tail(zip, zip.size()).value();
  auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].range, "bytes=" + std::to_string(end.directory_offset) + "-" +
                              std::to_string(end.directory_offset + end.directory_size - 1));
  EXPECT_EQ(dir->directory_offset, end.directory_offset);
}

TEST(ReadArchiveDirectory, EmptyArchive) {
  ArchiveServer server(build_zip({}));
  auto dir = read_from(server);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(dir->entries.empty());
}

// Without a ZIP64 locator before the end record, 0xFFFF is read as 65535 entries, and the last is
// named 65534.zip.
TEST(ReadArchiveDirectory, CountOf0xFFFFWithoutALocatorIsTheCount) {
  std::vector<ZipEntrySpec> entries;
  for (int k = 0; k < 0xFFFF; ++k) entries.push_back({std::to_string(k) + ".zip", ""});
  ArchiveServer server(build_zip(entries));
  auto dir = read_from(server);
  ASSERT_TRUE(dir) << dir.error();
  ASSERT_EQ(dir->entries.size(), 0xFFFFu);
  EXPECT_EQ(dir->entries.back().name, "65534.zip");
}

// Each refusal maps to its own text, and only 401 sets password_refused.
TEST(ReadArchiveDirectory, ServerFailures) {
  struct Case {
    const char* what;
    ArchiveServer::Fault fault;
    std::string text;
  } cases[] = {
      {"range ignored", {.ignore_range = true}, "Сайт не поддержал частичную загрузку"},
      {"no Content-Range", {.omit_content_range = true}, "Сайт не сообщил размер архива"},
      {"star total", {.star_total = true}, "Сайт не сообщил размер архива"},
      {"401", {.status = 401}, "Сервер не принял пароль"},
      {"429", {.status = 429}, "Слишком много неверных паролей. Подождите 10 минут"},
      {"302 without a target", {.status = 302}, "Сайт не поддержал частичную загрузку"},
  };
  // Each answer whole, and with its body cut before the first byte: the status
  // and headers decide either way.
  for (std::optional<std::size_t> cut : {std::optional<std::size_t>{}, std::optional<std::size_t>{0}}) {
    // Cutting the body at 0 bytes leaves the status and headers intact, so the expected text is
    // the same in both passes.
    const std::string how = cut ? ", body cut" : "";
    for (auto c : cases) {
      c.fault.cut_after = cut;
      ArchiveServer server(three_mods());
      server.set_fault([&c](std::size_t, const ArchiveServer::Logged&) { return c.fault; });
      auto dir = read_from(server);
      ASSERT_FALSE(dir) << c.what << how;
      EXPECT_EQ(dir.error().text, c.text) << c.what << how;
      // Only the refused password is told apart from the other failures.
      EXPECT_EQ(dir.error().password_refused, c.fault.status == 401) << c.what << how;
    }

    // Other statuses have no text of their own; the 503 text is only checked to mention the status
    // code.
    ArchiveServer server(three_mods());
    server.set_fault([cut](std::size_t, const ArchiveServer::Logged&) {
      return ArchiveServer::Fault{.status = 503, .cut_after = cut};
    });
    auto dir = read_from(server);
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().text.find("503"), std::string::npos) << dir.error() << how;
  }
}

// The server is destroyed when its block ends, so the URL points at a closed port and the request
// fails in transport.
TEST(ReadArchiveDirectory, TransportFailurePassesTheClientText) {
  std::string url;
  {
    ArchiveServer gone(three_mods());
    url = gone.url();
  }
  ArchiveRequest request;
  request.url = url;
  auto dir = read_archive_directory(request);
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().text.empty());
  // The client's own text is passed on, not replaced by one of the archive texts, which contain
  // this word.
  EXPECT_EQ(dir.error().text.find("Архив"), std::string::npos);
}

TEST(ReadArchiveDirectory, DirectoryClaimsAreBoundedBeforeTheyAreFetched) {
  // A 3 GiB archive of zeros but for its end record, which claims a directory at
  // offset 0. A range answer carries at most 1 MiB of it.
  constexpr std::uint64_t kSize = 3ull << 30;
  // A 64 MiB ceiling: a claim above it with many entries is refused as ZIP64 without being
  // fetched.
  constexpr std::uint64_t kCeiling = 64ull << 20;
  struct Case {
    const char* what;
    std::uint16_t entries;
    std::uint64_t directory;
    std::size_t requests;
    std::string_view text;
  } cases[] = {
      {"2 GiB for one entry", 1, 2ull << 30, 1, kCorrupt},
      {"2 GiB for the most entries", 0xFFFE, 2ull << 30, 1, kZip64},
      {"one byte beyond the ceiling", 0xFFFE, kCeiling + 1, 1, kZip64},
      {"the ceiling itself is fetched", 0xFFFE, kCeiling, 2, kCorrupt},
  };
  for (const auto& c : cases) {
    const std::string end = test::directory_claim_end(kSize, c.entries, c.directory, false);
    std::atomic<std::size_t> requests{0};
    test::LoopbackServer server([&](const test::HttpRequestSeen& request) {
      ++requests;
      const std::string range = request.header("range").value_or("");
      test::HttpAnswer answer;
      answer.status = 206;
      // Every answer reports a 3 GiB archive in Content-Range, and the suffix range is answered
      // with the end record alone, placed at the archive's last bytes.
      std::uint64_t first = kSize - end.size();
      if (range.rfind("bytes=-", 0) == 0) {
        answer.body = end;
      } else {
        // substr(6) skips "bytes=", and stoull stops at the dash.
        first = std::stoull(range.substr(6));
        const std::uint64_t asked_last = std::stoull(range.substr(range.find('-') + 1));
        // Answers hold at most 1 MiB of zeros, so the fetched 64 MiB claim does not come back as a
        // valid directory and ends as kCorrupt.
        const std::uint64_t length = std::min<std::uint64_t>(asked_last - first + 1, 1 << 20);
        answer.body.assign(static_cast<std::size_t>(length), '\0');
      }
      const std::uint64_t last = first + answer.body.size() - 1;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                       std::to_string(last) + "/" +
                                                       std::to_string(kSize));
      return answer;
    });
    ArchiveRequest request;
    request.url = server.origin() + "/mods.zip";
    auto dir = read_archive_directory(request);
    ASSERT_FALSE(dir) << c.what;
    EXPECT_EQ(dir.error().text, c.text) << c.what;
    // The request count shows whether the directory range was asked for at all: 1 means the claim
    // was refused from the end record alone.
    EXPECT_EQ(requests.load(), c.requests) << c.what;
  }
}

// Only the first 40 bytes arrive, and they hold no end record, so reading fails with some
// non-empty error.
TEST(ReadArchiveDirectory, TailCutShortIsReadAsItCame) {
  // The answer ends early: what arrived is the tail, and it misses the end record.
  ArchiveServer server(three_mods());
  server.set_fault([](std::size_t, const ArchiveServer::Logged&) {
    return ArchiveServer::Fault{.cut_after = 40};
  });
  auto dir = read_from(server);
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().text.empty());
}

// encode_server_password keeps unreserved ASCII and percent-encodes every other byte of the UTF-8
// text. é becomes %C3%A9, and '/', '+' and '%' become %2F, %2B and %25.
TEST(ServerPassword, EncodedAndSentOnlyAsGiven) {
  struct Case {
    std::string password;
    std::string encoded;
  } cases[] = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"with space", "with%20space"},
      {"é/+%", "%C3%A9%2F%2B%25"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_server_password(c.password), c.encoded);
    ArchiveServer server(three_mods());
    server.require_password(c.encoded);
    auto dir = read_from(server, c.password);
    EXPECT_TRUE(dir) << c.password;
    ASSERT_EQ(server.log().size(), 1u);
    // An empty password is still sent, as an empty header value, because the request's password is
    // set rather than absent.
    EXPECT_EQ(server.log()[0].password, c.encoded);
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Sent to the first address; not carried by a redirect to another host, nor to
// another port of the same host.
TEST(ServerPassword, NotCarriedByARedirectElsewhere) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    test::ArchiveServer target(test::build_zip({{"a.zip", "alpha"}}));
    std::optional<std::string> seen_first;
    std::mutex mutex;
    test::LoopbackServer redirect([&](const test::HttpRequestSeen& request) {
      {
        std::lock_guard lock(mutex);
        seen_first = request.header("x-server-password");
      }
      test::HttpAnswer answer;
      answer.status = 302;
      // The same path on the target's port, by another host name or the same one.
      answer.headers.emplace_back("Location", std::string("http://") + host + ":" +
                                                  target.url().substr(target.url().rfind(':') + 1));
      return answer;
    });
    ArchiveRequest request;
    request.url = redirect.origin() + "/mods.zip";
    request.password = "secret";
    auto dir = read_archive_directory(request);
    ASSERT_TRUE(dir) << host << ": " << dir.error();
    // The first hop got the password, and the target got one tail request without it, so the
    // redirect was followed but the header was dropped.
    EXPECT_EQ(seen_first, "secret") << host;
    ASSERT_EQ(target.requests(), 1u) << host;
    EXPECT_FALSE(target.log()[0].password.has_value()) << host;
    EXPECT_EQ(target.log()[0].range, "bytes=-65557") << host;
  }
}

}  // namespace
}  // namespace corvane
