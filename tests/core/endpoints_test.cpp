/*
 * Checks how endpoints are chosen: built_in_endpoints gives the build's constants whatever the
 * environment holds, while endpoints_from_environment lets each CORVANE_TEST_ variable that is set
 * replace only its own member. kVariables pairs each variable with a pointer to its member, so one
 * loop covers all seven of them.
 */
#include "core/endpoints.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/build_config.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

// Every variable of the test build and the member it replaces.
struct Variable {
  const char* name;
  // A pointer to a std::string member of Endpoints, read through endpoints.*member.
  std::string Endpoints::*member;
};
constexpr Variable kVariables[] = {
    {"CORVANE_TEST_SITE_ORIGIN", &Endpoints::site_origin},
    {"CORVANE_TEST_MASTER_SERVER", &Endpoints::master_server_origin},
    {"CORVANE_TEST_DRIVE_FOLDER_ORIGIN", &Endpoints::drive_folder_origin},
    {"CORVANE_TEST_DRIVE_DOWNLOAD_ORIGIN", &Endpoints::drive_download_origin},
    {"CORVANE_TEST_UPDATE_PUBKEY", &Endpoints::update_public_key},
    {"CORVANE_TEST_CA_FILE", &Endpoints::ca_file},
    {"CORVANE_TEST_TLS_LEAF_FILE", &Endpoints::tls_leaf_file},
};

TEST(Endpoints, BuiltInOnesAreTheBuildsWhateverTheEnvironment) {
  test::EnvGuard env;
  // Every variable is set to a loopback address, and none of them may reach the result.
  for (const Variable& v : kVariables) env.set(v.name, "http://127.0.0.1:1");
  const Endpoints endpoints = built_in_endpoints();
  EXPECT_EQ(endpoints.site_origin, build::kSiteOrigin);
  EXPECT_EQ(endpoints.master_server_origin, build::kMasterServerOrigin);
  EXPECT_EQ(endpoints.drive_folder_origin, build::kDriveFolderOrigin);
  EXPECT_EQ(endpoints.drive_download_origin, build::kDriveDownloadOrigin);
  EXPECT_EQ(endpoints.update_public_key, build::kUpdatePublicKey);
  EXPECT_EQ(endpoints.ca_file, "");
  EXPECT_EQ(endpoints.tls_leaf_file, "");
  // The update endpoint is the site origin with "/launcher/latest.json" appended.
  EXPECT_EQ(endpoints.update_endpoint(), std::string(build::kSiteOrigin) + "/launcher/latest.json");
}

// Each variable replaces its own member only; one set to nothing still replaces.
TEST(Endpoints, TestBuildTakesEachVariableThatIsSet) {
  const Endpoints built = built_in_endpoints();
  for (const Variable& v : kVariables) {
    SCOPED_TRACE(v.name);
    for (const char* value : {"/tmp/x.pem", ""}) {
      test::EnvGuard env;
      // Every variable is unset first, so values from the surrounding environment cannot leak into
      // the case.
      for (const Variable& other : kVariables) env.set(other.name, std::nullopt);
      env.set(v.name, value);
      const Endpoints endpoints = endpoints_from_environment();
      for (const Variable& other : kVariables)
        EXPECT_EQ(endpoints.*other.member, other.member == v.member ? value : built.*other.member)
            << other.name << " with " << v.name << "=\"" << value << "\"";
    }
  }
}

}  // namespace
}  // namespace corvane
