#pragma once
// The hosts the launcher talks to and what it trusts them by. The product uses
// those it was built with; the test build (corvane-launcher-test) lets the
// CORVANE_TEST_* variables replace them, read once at its start.

#include <string>

namespace corvane {

struct Endpoints {
  std::string site_origin;  // the community site: news, wiki, rules, map, updates
  std::string master_server_origin;
  std::string drive_folder_origin;
  std::string drive_download_origin;
  std::string update_public_key;  // base64 of the minisign public-key file
  // A PEM CA file that the HTTP client trusts instead of the system's roots;
  // empty: the system's.
  std::string ca_file;
  // A PEM certificate that the web view accepts for 127.0.0.1; empty: none.
  std::string tls_leaf_file;

  // The release manifest on the community site.
  std::string update_endpoint() const { return site_origin + "/launcher/latest.json"; }
};

// The endpoints fixed when the program was built.
Endpoints built_in_endpoints();

// The test build's: each CORVANE_TEST_* variable that is set (even to nothing)
// replaces its built-in value.
Endpoints endpoints_from_environment();

}  // namespace corvane
