// The application context built at start-up: identity, icon pixels, origins.
#include <gtest/gtest.h>

#include "core/build_config.hpp"
#include "shell/app_context.hpp"
#include "support/temp_home.hpp"

namespace corvane {
AssetTable fixture_assets();
}

namespace corvane {
namespace {

TEST(AppContext, BuiltFromTheBuildValues) {
  AppContext context = build_app_context(fixture_assets(), built_in_endpoints());
  EXPECT_EQ(context.product_name, "Corvane");
  EXPECT_EQ(context.version, "0.2.2");
  EXPECT_EQ(context.identifier, "online.corvane.launcher");
  // The site's origin is a build setting: https, scheme and host only, since the
  // page and the update check append their paths to it.
  const std::string_view origin = context.site_origin;
  EXPECT_TRUE(origin.starts_with("https://")) << origin;
  EXPECT_EQ(origin.find('/', std::string_view("https://").size()), std::string_view::npos) << origin;
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.title, "Corvane");
  EXPECT_EQ(context.main_window.width, 1280);
  EXPECT_EQ(context.main_window.height, 780);
  EXPECT_EQ(context.main_window.min_width, 1080);
  EXPECT_EQ(context.main_window.min_height, 660);

  // The icon: 512 x 512 RGBA, corners fully transparent.
  ASSERT_EQ(context.icon.width, 512);
  ASSERT_EQ(context.icon.height, 512);
  ASSERT_EQ(context.icon.pixels.size(), 1048576u);
  for (std::size_t corner : {std::size_t{0}, std::size_t{511}, std::size_t{511} * 512,
                             std::size_t{512} * 512 - 1})
    EXPECT_EQ(context.icon.pixels[corner * 4 + 3], 0) << corner;
}

// The numbers the shell gives the page engine are those of the version text.
TEST(AppContext, VersionNumbersReadFromTheVersionText) {
  EXPECT_EQ(std::to_string(build::kVersionMajor) + "." + std::to_string(build::kVersionMinor) +
                "." + std::to_string(build::kVersionMicro),
            build::kVersion);
}

TEST(AppContext, SiteOriginFromTheEnvironmentOnlyInTheTestBuild) {
  test::EnvGuard env;
  env.set("CORVANE_TEST_SITE_ORIGIN", "http://127.0.0.1:4321");
  EXPECT_EQ(build_app_context(fixture_assets(), built_in_endpoints()).site_origin, build::kSiteOrigin);
  const Endpoints test_build = endpoints_from_environment();
  AppContext context = build_app_context(fixture_assets(), test_build);
  const std::string update_endpoint = test_build.update_endpoint();
  EXPECT_EQ(context.site_origin, "http://127.0.0.1:4321");
  EXPECT_EQ(update_endpoint, "http://127.0.0.1:4321/launcher/latest.json");
}

TEST(AppContext, NotAPngGivesNoIcon) {
  const unsigned char junk[] = "\x89PNG but not really";
  RgbaImage image = decode_png_rgba(junk, sizeof junk);
  EXPECT_EQ(image.width, 0);
  EXPECT_TRUE(image.pixels.empty());
}

}  // namespace
}  // namespace corvane
