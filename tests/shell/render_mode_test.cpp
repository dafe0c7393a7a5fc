// The rendering mode follows the machine: software-only drawing where the DRI
// folder holds no render node.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "shell/render_mode.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(RenderMode, FollowsTheRenderNodes) {
  struct Case {
    const char* label;
    std::vector<const char*> entries;
    bool folder = true;
    AccelerationPolicy expected;
  };
  const std::vector<Case> cases = {
      {"no DRI folder", {}, false, AccelerationPolicy::never},
      {"empty DRI folder", {}, true, AccelerationPolicy::never},
      {"display card only", {"card0", "by-path"}, true, AccelerationPolicy::never},
      {"a name merely containing renderD", {"xrenderD128"}, true, AccelerationPolicy::never},
      {"render node", {"renderD128"}, true, AccelerationPolicy::platform_default},
      {"card and render nodes", {"card0", "card1", "renderD129"}, true,
       AccelerationPolicy::platform_default},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path dri = tmp / "dri";
    if (c.folder) fs::create_directory(dri);
    for (const char* name : c.entries) test::write_text(dri / name, "");
    EXPECT_EQ(choose_acceleration_policy(dri), c.expected) << c.label;
    EXPECT_EQ(has_render_node(dri), c.expected == AccelerationPolicy::platform_default) << c.label;
  }
}

TEST(RenderMode, AnUnreadableFolderCountsAsNoRenderNode) {
  test::TempDir tmp;
  // A file where the folder should be: nothing to list.
  test::write_text(tmp / "dri", "renderD128");
  EXPECT_EQ(choose_acceleration_policy(tmp / "dri"), AccelerationPolicy::never);
}

}  // namespace
}  // namespace corvane
