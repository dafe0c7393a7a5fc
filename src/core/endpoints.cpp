/*
 * Builds the launcher's endpoints from build-time constants and lets environment variables replace
 * single fields. endpoints_from_environment starts from built_in_endpoints, so an unset variable
 * keeps its built-in value.
 */
#include "core/endpoints.hpp"

#include <cstdlib>

#include "core/build_config.hpp"

namespace corvane {

namespace {

void take_variable(std::string& value, const char* variable) {
  // An unset variable answers null and leaves the value alone; a variable set to the empty string
  // still overwrites it.
  if (const char* set = std::getenv(variable)) value = set;
}

}  // namespace

Endpoints built_in_endpoints() {
  // The two file fields start empty: the system's roots are trusted and no extra web-view
  // certificate is accepted.
  return Endpoints{.site_origin = std::string(build::kSiteOrigin),
                   .master_server_origin = std::string(build::kMasterServerOrigin),
                   .drive_folder_origin = std::string(build::kDriveFolderOrigin),
                   .drive_download_origin = std::string(build::kDriveDownloadOrigin),
                   .update_public_key = std::string(build::kUpdatePublicKey),
                   .ca_file = {},
                   .tls_leaf_file = {}};
}

Endpoints endpoints_from_environment() {
  Endpoints endpoints = built_in_endpoints();
  take_variable(endpoints.site_origin, "CORVANE_TEST_SITE_ORIGIN");
  take_variable(endpoints.master_server_origin, "CORVANE_TEST_MASTER_SERVER");
  take_variable(endpoints.drive_folder_origin, "CORVANE_TEST_DRIVE_FOLDER_ORIGIN");
  take_variable(endpoints.drive_download_origin, "CORVANE_TEST_DRIVE_DOWNLOAD_ORIGIN");
  take_variable(endpoints.update_public_key, "CORVANE_TEST_UPDATE_PUBKEY");
  take_variable(endpoints.ca_file, "CORVANE_TEST_CA_FILE");
  take_variable(endpoints.tls_leaf_file, "CORVANE_TEST_TLS_LEAF_FILE");
  return endpoints;
}

}  // namespace corvane
