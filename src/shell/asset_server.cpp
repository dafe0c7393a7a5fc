#include "shell/asset_server.hpp"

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

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view raw_path,
                                         std::string_view site_origin) {
  std::string_view trimmed = raw_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty())
    path = "index.html";
  else if (path[0] == '/')
    path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  const AssetEntry* entry = nullptr;
  for (const std::string& key : candidates)
    if ((entry = table.find(key)) != nullptr) break;
  if (entry == nullptr) return std::nullopt;

  auto bytes = table.lookup(entry->key);
  if (!bytes) return std::nullopt;
  AssetResponse response;
  response.key = std::string(entry->key);
  response.content_type = asset_content_type(response.key, *bytes);
  if (ends_with(response.key, ".html"))
    response.policy = content_security_policy(site_origin, table.script_hashes(response.key));
  response.body = std::move(*bytes);
  return response;
}

}  // namespace corvane
