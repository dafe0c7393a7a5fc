/*
 * Maps a request path of the page origin onto the packed asset table. The decoded path is tried
 * against a fixed list of keys that ends with the index page. The content type comes from file
 * signatures or else the extension, and HTML answers get a Content-Security-Policy built from
 * script hashes. When the site differs from the built one, a rewritten data.js replaces the packed
 * one both as the body and as the hash the policy admits.
 */
#include "shell/asset_server.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/text.hpp"
#include "shell/page_policy.hpp"

namespace corvane {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%2Fa%zz" gives "/a%zz": a valid hex pair is consumed, while an invalid one
        // is copied as text.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string asset_content_type(std::string_view key, std::string_view bytes) {
  // Signatures win over the extension, so PNG bytes under an ".html" key answer image/png.
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.starts_with("wOF2")) return "font/woff2";
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  if (ends_with(key, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(key, ".css")) return "text/css; charset=utf-8";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".gif")) return "image/gif";
  if (ends_with(key, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  // The encoded length counts the terminating NUL, so b64 can be appended as a C string; a 32-byte
  // digest encodes to 44 characters.
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::optional<ServedScript> data_js_for_site(const AssetTable& table, std::string_view built_origin,
                                             std::string_view site_origin) {
  if (built_origin == site_origin) return std::nullopt;
  auto bytes = table.lookup("/data.js");
  if (!bytes) return std::nullopt;
  const std::string quoted = "'" + std::string(built_origin) + "'";
  // Only the first occurrence of the origin in single quotes is replaced. When none is found, the
  // body is served unchanged but still under its own freshly computed hash.
  if (auto at = bytes->find(quoted); at != std::string::npos)
    bytes->replace(at, quoted.size(), "'" + std::string(site_origin) + "'");
  ServedScript script{std::move(*bytes), {}};
  script.hash = script_hash(script.body);
  return script;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view raw_path,
                                         std::string_view site_origin, const ServedScript* data_js) {
  std::string_view trimmed = raw_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty())
    path = "index.html";
  else if (path[0] == '/')
    path.erase(0, 1);

  // For "/docs/" the path is "docs", and the keys tried are "/docs", "/docs.html",
  // "/docs/index.html" and then "/index.html". An empty path tries "/index.html" first.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  const AssetEntry* entry = nullptr;
  for (const std::string& key : candidates)
    if ((entry = table.find(key)) != nullptr) break;
  if (entry == nullptr) return std::nullopt;

  auto bytes = data_js != nullptr && entry->key == "/data.js" ? std::optional(data_js->body)
                                                               : table.lookup(entry->key);
  // A damaged stream answers nothing rather than falling back to the index page.
  if (!bytes) return std::nullopt;
  AssetResponse response;
  response.key = std::string(entry->key);
  response.content_type = asset_content_type(response.key, *bytes);
  if (ends_with(response.key, ".html")) {
    auto hashes = table.script_hashes(response.key);
    if (data_js != nullptr)
      std::ranges::replace(hashes, std::string(table.data_js_hash), data_js->hash);
    response.policy = content_security_policy(site_origin, hashes);
  }
  response.body = std::move(*bytes);
  return response;
}

}  // namespace corvane
