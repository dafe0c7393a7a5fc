#include <gtest/gtest.h>

#include <string>

#include "mods/zip_record.hpp"

namespace corvane {
namespace {

TEST(ZipRecord, FieldsAreLittleEndianAtAnyOffset) {
  // An end-of-central-directory signature after one odd byte, then 0xFFFE and 0x8001.
  const std::string bytes("\x01PK\x05\x06\xfe\xff\x01\x80", 9);
  EXPECT_EQ(zip_u32(bytes, 1), 0x06054b50u);
  EXPECT_EQ(zip_u16(bytes, 5), 0xfffeu);
  EXPECT_EQ(zip_u16(bytes, 7), 0x8001u);
  EXPECT_EQ(zip_u32(bytes, 5), 0x8001fffeu);
}

}  // namespace
}  // namespace corvane
