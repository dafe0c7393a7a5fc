/*
 * Tests read_mod_description, which opens a mod's zip and returns the text of its top-level
 * modinfo.json or one of the mod_archive_text failure texts. reader_cases() builds a table of
 * archives with test::build_zip, some patched byte by byte, each paired with its expected
 * description or failure; one test runs them all through a single file. Further tests check that
 * the first matching entry wins and that a gigabyte entry is inflated only to kDescriptionCap
 * within a CPU budget. Others check that oversized directory claims in sparse files are refused in
 * a child process within CPU and memory limits, and that FIFOs, folders and missing paths fail
 * without blocking.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "mods/child_run.hpp"
#include "mods/user/mod_archive.hpp"
#include "mods/zip_builder.hpp"
#include "support/cpu_time.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace text = mod_archive_text;
using test::build_zip;
using test::ZipEntrySpec;
using test::ZipOptions;

// A small valid description, the expected text of most readable cases.
const std::string kInfo = R"({"modid":"demo","version":"1.0.0"})";

// The length 11 is passed because the bytes contain NULs that would end a C string early.
std::string aes_extra() {
  // id 0x9901, 7 bytes: version, vendor "AE", strength, method.
  return std::string("\x01\x99\x07\x00\x02\x00" "AE\x03\x08\x00", 11);
}

// Overwrites 4 bytes of the first central record (field at `field`).
std::string patch_central32(std::string zip, std::size_t field, std::uint32_t value) {
  // Finds the first central directory signature and offsets into that record; the value is written
  // little-endian, as ZIP fields are.
  const auto at = zip.find("PK\x01\x02") + field;
  for (int k = 0; k < 4; ++k) zip[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
  return zip;
}

struct ReaderCase {
  const char* label;
  std::string archive;
  std::string expected;  // the description's text, or the failure text
  // Whether reading should succeed; it decides which meaning of expected applies.
  bool ok;
};

std::vector<ReaderCase> reader_cases() {
  std::vector<ReaderCase> cases;
  // ok() and bad() append to cases; content defaults to kInfo, the text every readable archive
  // stores unless given another.
  auto ok = [&](const char* label, std::string zip, std::string content = kInfo) {
    cases.push_back({label, std::move(zip), std::move(content), true});
  };
  auto bad = [&](const char* label, std::string zip, std::string_view failure) {
    cases.push_back({label, std::move(zip), std::string(failure), false});
  };
  // Each case is independent: all are written in turn over the same file.
  ok("stored", build_zip({{"a.dll", "x"}, {"modinfo.json", kInfo}}));
  ok("deflated", build_zip({{"modinfo.json", kInfo, true}, {"a.dll", "x", true}}));
  // The description's name is matched without regard to case.
  ok("upper-case name", build_zip({{"MODINFO.JSON", kInfo}}));
  {
    ZipEntrySpec first{"modinfo.json", kInfo};
    ZipEntrySpec second{"ModInfo.json", R"({"modid":"second"})"};
    // Both names match case-insensitively; the one first in the archive is returned.
    ok("the first of two descriptions", build_zip({first, second}));
  }
  {
    ZipEntrySpec e{"modinfo.json", kInfo, true};
    // Unknown extra fields in both the local and the central header must be skipped over.
    e.local_extra = std::string("\x34\x12\x03\x00xyz", 7);
    e.central_extra = std::string("\x34\x12\x01\x00q", 5);
    ok("extra fields", build_zip({e}));
  }
  {
    ZipEntrySpec e{"modinfo.json", kInfo, true};
    e.zip64 = true;
    ZipOptions options;
    options.zip64 = true;
    // Both the entry and the archive's end records use ZIP64 here.
    ok("ZIP64 records", build_zip({{"a.dll", "x"}, e}, options));
  }
  {
    // A classic end record's count of 0xFFFF is the count when no ZIP64 locator
    // precedes it.
    std::vector<ZipEntrySpec> entries;
    // 0xFFFE filler entries plus modinfo.json make 65,535, the value 0xFFFF that ZIP64 archives
    // use as a marker; without a locator it must be taken as the real count.
    for (int k = 0; k < 0xFFFE; ++k) entries.push_back({"f" + std::to_string(k), ""});
    entries.push_back({"modinfo.json", kInfo});
    ok("65,535 entries without ZIP64", build_zip(entries));
  }
  {
    ZipOptions options;
    // A 10,000-byte comment puts the end record far from the file's end, so it must be searched
    // for well beyond the last 22 bytes.
    options.comment = std::string(10'000, 'c');
    ok("a long archive comment", build_zip({{"modinfo.json", kInfo}}, options));
  }
  // An empty modinfo.json still counts as a description; its text is empty.
  ok("empty description", build_zip({{"modinfo.json", ""}}), "");
  {
    // A stored entry larger than kDescriptionCap yields its first kDescriptionCap bytes rather
    // than an error.
    ZipEntrySpec e{"modinfo.json", std::string(kDescriptionCap + 10, ' ')};
    ok("a stored description over the cap is cut", build_zip({e}),
       std::string(kDescriptionCap, ' '));
  }

  bad("plain text", "this is not a zip file at all, only text", text::kNotArchive);
  bad("empty file", "", text::kNotArchive);
  {
    ZipOptions options;
    // The end record claims 3 entries while the directory holds one.
    options.entry_count = 3;
    bad("entry count differs", build_zip({{"modinfo.json", kInfo}}, options), text::kNotArchive);
  }
  {
    ZipOptions options;
    // An offset near 2 GiB lies far past this small file's end.
    options.directory_offset = 0x7FFFFFF0;
    bad("directory past the end", build_zip({{"modinfo.json", kInfo}}, options), text::kNotArchive);
  }
  {
    ZipOptions options;
    options.zip64 = true;
    std::string zip = build_zip({{"modinfo.json", kInfo}}, options);
    zip[zip.find("PK\x06\x07") + 8] = 0x7F;  // the locator points nowhere
    bad("ZIP64 locator off the file", zip, text::kNotArchive);
  }
  // Offset 24 of a central record is the uncompressed size in the ZIP layout; 0xFFFFFFFF there
  // calls for a ZIP64 extra field, which this entry lacks.
  bad("a size at its maximum without a ZIP64 block",
      patch_central32(build_zip({{"modinfo.json", kInfo}}), 24, 0xFFFFFFFFu), text::kNotArchive);
  // Only a top-level modinfo.json counts; a nested one is not taken.
  bad("only in a subfolder", build_zip({{"Mod/modinfo.json", kInfo}}), text::kNoDescription);
  bad("no description", build_zip({{"a.dll", "x"}}), text::kNoDescription);
  {
    ZipEntrySpec e{"modinfo.json", kInfo};
    // Flag bit 0 marks encryption; it is checked before the AES extra field, so kEncrypted is
    // reported rather than kAes.
    e.flags = 1;
    e.central_extra = aes_extra();
    bad("encrypted (checked before the AES record)", build_zip({e}), text::kEncrypted);
  }
  {
    ZipEntrySpec e{"modinfo.json", kInfo};
    e.central_extra = aes_extra();
    // The AES field without the encryption flag is reported before the unknown method 99.
    e.method = 99;
    bad("AES record without the flag (before the method)", build_zip({e}), text::kAes);
  }
  {
    ZipEntrySpec e{"modinfo.json", kInfo};
    e.method = 12;
    // Method 12 is unsupported; the broken local signature shows the method is refused before the
    // local header is read.
    e.local_signature = 0x01020304;
    bad("other method (before the local header)", build_zip({e}), text::kMethod);
  }
  // Offset 42 is the local header's offset; moving it past the end makes the read fail with kIo.
  bad("local header past the end",
      patch_central32(build_zip({{"modinfo.json", kInfo}}), 42, 0x00FFFFFF), text::kIo);
  {
    ZipEntrySpec e{"modinfo.json", kInfo};
    // One off from the local header signature 0x04034b50.
    e.local_signature = 0x04034b51;
    bad("broken local signature", build_zip({e}), text::kLocalHeader);
  }
  {
    ZipEntrySpec e{"modinfo.json", kInfo, true};
    // The data inflates fine, but the stored CRC does not match it.
    e.crc = 0x12345678;
    bad("wrong CRC", build_zip({e}), text::kUnreadable);
  }
  // A lone 0xE9 byte is not valid UTF-8, so the text is refused as unreadable.
  bad("Latin-1 text", build_zip({{"modinfo.json", "{\"name\":\"caf\xE9\"}"}}), text::kUnreadable);
  {
    ZipEntrySpec e{"modinfo.json", kInfo, true};
    // Bytes that cannot be inflated replace the compressed data.
    e.packed = std::string("\xFF\xFF\xFF garbage", 11);
    bad("damaged deflate data", build_zip({e}), text::kUnreadable);
  }
  {
    ZipEntrySpec e{"modinfo.json", kInfo, true};
    // The header claims 100 more bytes than the data inflates to.
    e.size = static_cast<std::uint32_t>(kInfo.size() + 100);
    bad("data ends before the claimed size", build_zip({e}), text::kUnreadable);
  }
  // Offset 20 is the compressed size; 0x00FFFFFF runs well past the file's end.
  bad("compressed size past the end",
      patch_central32(build_zip({{"modinfo.json", kInfo, true}}), 20, 0x00FFFFFF),
      text::kUnreadable);
  return cases;
}

TEST(ModArchive, ReadsOrRefusesEachArchive) {
  test::TempDir dir;
  for (const auto& c : reader_cases()) {
    // Every case reuses one path, so each write replaces the previous archive.
    const fs::path path = dir / "mod.zip";
    test::write_text(path, c.archive);
    auto result = read_mod_description(path);
    if (c.ok) {
      // A readable case that fails prints its label and the error text.
      ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.label;
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error(), c.expected) << c.label;
    }
  }
}

TEST(ModArchive, FirstDescriptionWins) {
  test::TempDir dir;
  // The nested a/modinfo.json is skipped; of the two top-level matches the first wins.
  test::write_text(dir / "m.zip", build_zip({{"a/modinfo.json", "{}"},
                                              {"modinfo.json", "first"},
                                              {"MODINFO.json", "second"}}));
  EXPECT_EQ(read_mod_description(dir / "m.zip").value(), "first");
}

TEST(ModArchive, HugeEntryIsReadOnlyToTheCap) {
  // 1 GiB of spaces after a small object: only the first MiB is inflated, and an
  // entry not read whole is not checked against its CRC.
  const std::string head = R"({"modid":"big"})";
  const std::string block(1 << 20, ' ');
  ZipEntrySpec e{"modinfo.json", head, true};
  // 1024 repetitions of the 1 MiB block make the inflated size the head plus 1 GiB.
  e.packed = test::raw_deflate_repeated(head, block, 1024);
  e.size = static_cast<std::uint32_t>(head.size() + block.size() * 1024);
  // A CRC of 0 cannot match, so success shows the CRC is skipped for an entry not read whole.
  e.crc = 0;
  test::TempDir dir;
  test::write_text(dir / "big.zip", build_zip({e}));
  // Inflating the whole gigabyte takes seconds of CPU; the first MiB, milliseconds.
  const auto start = test::process_cpu_time();
  auto content = read_mod_description(dir / "big.zip");
  // Only process CPU time spent in the read is measured.
  const auto cost = test::process_cpu_time() - start;
  ASSERT_TRUE(content.has_value()) << content.error();
  EXPECT_EQ(content->size(), kDescriptionCap);
  EXPECT_TRUE(content->starts_with(head));
  // 500 ms of CPU is far below what inflating the whole gigabyte takes.
  EXPECT_LT(cost, std::chrono::milliseconds(500)) << "of CPU";
}

TEST(ModArchive, DirectoryClaimsAreRefusedBeforeTheyAreRead) {
  // Sparse files whose end record claims a directory of zeros at offset 0: one
  // longer than its entries could fill, or one beyond the 64 MiB ceiling.
  constexpr std::uint64_t kGiB = 1ull << 30;
  // The largest directory the reader accepts; the last case claims one byte more.
  constexpr std::uint64_t kCeiling = 64ull << 20;
  struct Case {
    const char* label;
    // size is the sparse file's length, entries the claimed count and directory the claimed
    // directory size.
    std::uint64_t size, entries, directory;
    bool zip64;
  } cases[] = {
      {"ZIP64, 30 GiB for one entry", 30 * kGiB, 1, 30 * kGiB - 98, true},
      {"ZIP64, 30 GiB for a billion entries", 30 * kGiB, 1'000'000'000, 30 * kGiB - 98, true},
      {"2 GiB for one entry", 2 * kGiB + 22, 1, 2 * kGiB, false},
      {"2 GiB for the most entries", 2 * kGiB + 22, 0xFFFE, 2 * kGiB, false},
      {"one byte beyond the ceiling", kCeiling + 1 + 22, 0xFFFE, kCeiling + 1, false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir / "claim.zip";
    // Only the end records at the tail carry data; the rest of the sparse file reads as zeros.
    test::write_sparse_file(path, c.size,
                            test::directory_claim_end(c.size, c.entries, c.directory, c.zip64));
    // Run in a child process so its CPU time and memory growth are measured on their own and a run
    // that does not finish is reported; the result comes back as one string.
    auto run = test::run_in_child([&] {
      auto result = read_mod_description(path);
      return result ? "read: " + *result : result.error();
    });
    ASSERT_TRUE(run.finished) << c.label;
    EXPECT_EQ(run.answer, text::kNotArchive) << c.label;
    EXPECT_LT(run.cpu, std::chrono::seconds(1)) << "of CPU: " << c.label;
    // Memory growth must stay under 16 MiB, far below any claimed directory, so the claim was
    // refused before being allocated.
    EXPECT_LT(run.peak_growth_kib, 16 * 1024) << c.label;
  }
}

TEST(ModArchive, NonRegularFilesAreNoArchives) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to the FIFO: opening or reading it must not wait.
  EXPECT_EQ(read_mod_description(fifo).error(), text::kNotArchive);
  fs::create_directory(dir / "folder.zip");
  // A directory named like an archive is not a regular file either.
  EXPECT_EQ(read_mod_description(dir / "folder.zip").error(), text::kNotArchive);
  // A missing file fails with the system's error text rather than kNotArchive.
  EXPECT_EQ(read_mod_description(dir / "missing.zip").error(), "No such file or directory");
}

}  // namespace
}  // namespace corvane
