#include <gtest/gtest.h>

#include "core/spawn.hpp"

namespace corvane {
namespace {

TEST(EnvironmentEntry, ReplacesOnlyThatName) {
  std::vector<std::string> env{"LC_ALL=de_DE", "PATH=/bin", "LC_ALL_X=1", "LC=2", "LC_ALL=fr_FR"};
  set_environment_entry(env, "LC_ALL", "C");
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "LC_ALL_X=1", "LC=2", "LC_ALL=C"}));
  set_environment_entry(env, "EMPTY", "");
  EXPECT_EQ(env.back(), "EMPTY=");
}

}  // namespace
}  // namespace corvane
