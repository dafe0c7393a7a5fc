#pragma once
// Answers a request of the page origin from the asset table.

#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"

namespace corvane {

struct AssetResponse {
  std::string key;           // the entry that answered
  std::string body;          // decompressed
  std::string content_type;
  std::optional<std::string> policy;  // Content-Security-Policy, ".html" answers only
};

// A page script served instead of its packed bytes, with its policy hash.
struct ServedScript {
  std::string body;
  std::string hash;  // "'sha256-<base64>'"
};

// path: the request's path as it came (percent-encoded). Any path that names no
// file answers "/index.html"; nothing only when even that is missing or damaged.
// data_js, when given, answers "/data.js" and is what the policy admits.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view path,
                                         std::string_view site_origin,
                                         const ServedScript* data_js = nullptr);

// "'sha256-<base64>'" of a script's bytes, as a policy source.
std::string script_hash(std::string_view bytes);

// The test build's site override: "/data.js" with the built site origin replaced
// by site_origin; nothing when they are the same or the file is missing.
std::optional<ServedScript> data_js_for_site(const AssetTable& table, std::string_view built_origin,
                                             std::string_view site_origin);

// By signature (PNG, GIF, WOFF2), else by the key's extension.
std::string asset_content_type(std::string_view key, std::string_view bytes);

// Percent-decoding; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace corvane
