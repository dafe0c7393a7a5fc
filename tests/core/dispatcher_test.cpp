#include <gtest/gtest.h>

#include "core/dispatcher.hpp"

namespace corvane {
namespace {

TEST(MatchCommand, EveryNameMatchesItself) {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto id = static_cast<CommandId>(i);
    auto found = match_command(command_name(id));
    ASSERT_TRUE(found.has_value()) << command_name(id);
    EXPECT_EQ(*found, id);
  }
}

TEST(MatchCommand, NearMissesAreNotCommands) {
  for (const char* name : {"Get_state", "get_state ", "launc", "launchx", "", "get_stat",
                           "open_screenshots_folderx", "open_screenshots_folde"})
    EXPECT_FALSE(match_command(name).has_value()) << '"' << name << '"';
}

}  // namespace
}  // namespace corvane
