// The packed page served as the shell serves it: fallbacks, policy header,
// script hashes against the served bytes, content types.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "core/build_config.hpp"
#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"
#include "shell/page_policy.hpp"

namespace corvane {
AssetTable fixture_assets();  // tests/shell/fixture_page, packed at build time
}

namespace corvane {
namespace {

constexpr std::string_view kSite = "https://site.test";

std::string sha256_source(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

struct Case {
  const char* path;
  const char* key;  // the entry that must answer
  bool policy;
};

TEST(AssetServer, PathsAnswerTheRightEntry) {
  const Case cases[] = {
      {"/", "/index.html", true},
      {"", "/index.html", true},
      {"/index.html", "/index.html", true},
      {"/news", "/index.html", true},             // a view name: no such file
      {"/no/such/file.js", "/index.html", true},
      {"/about", "/about.html", true},            // ".html" fallback
      {"/about/", "/about.html", true},           // one trailing slash dropped
      {"/docs", "/docs/index.html", true},        // "/index.html" fallback
      {"/docs/", "/docs/index.html", true},
      {"/app.js", "/app.js", false},
      {"/assets/fonts/LICENSE-face", "/assets/fonts/LICENSE-face", false},
      {"/a%20b.css", "/a b.css", false},          // percent-decoded
      {"/%61pp.js", "/app.js", false},
      {"/assets/cosmetics/hidden.gif", "/index.html", true},  // not packed
      {"/.hidden", "/index.html", true},                       // not packed
      {"/joined.js", "/joined.js", false},                     // joined from parts
      {"/parts/one.js", "/index.html", true},                  // a part: not served alone
      {"/joined.js.parts", "/index.html", true},               // its list neither
      {"/parts/notes.txt", "/parts/notes.txt", false},         // beside the parts, not one
  };
  const AssetTable table = fixture_assets();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = serve_asset(table, c.path, kSite);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->key, c.key);
    EXPECT_EQ(answer->policy.has_value(), c.policy);
    EXPECT_EQ(answer->body, *table.lookup(c.key));
  }
}

TEST(AssetServer, PolicyCarriesTheHashesOfTheServedScripts) {
  const AssetTable table = fixture_assets();
  auto app = serve_asset(table, "/app.js", kSite);
  auto data = serve_asset(table, "/data.js", kSite);
  auto index = serve_asset(table, "/", kSite);
  ASSERT_TRUE(app && data && index && index->policy);
  EXPECT_EQ(app->body, "window.fixtureApp = \"app\";\n");
  EXPECT_EQ(*index->policy,
            "default-src 'self'; "
            "img-src 'self' data: https: corvane-file: http://corvane-file.localhost; "
            "font-src 'self'; frame-src https://site.test; style-src 'self'; "
            "script-src 'self' " + sha256_source(app->body) + " " + sha256_source(data->body) +
                "; connect-src corvane-cmd: http://corvane-cmd.localhost");
}

// The list's order, not the names', and a line break after a part that lacks one
// (its trailing comment would otherwise swallow the next part's first line).
TEST(AssetServer, JoinedFileHoldsItsPartsInListedOrder) {
  auto joined = serve_asset(fixture_assets(), "/joined.js", kSite);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->body,
            "window.two = 2;\nwindow.one = 1; // no line break after this part\n");
  EXPECT_EQ(joined->content_type, "text/javascript; charset=utf-8");
}

TEST(AssetServer, ContentTypeBySignatureThenExtension) {
  const AssetTable table = fixture_assets();
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/a%20b.css", "text/css; charset=utf-8"},
      {"/assets/dot.png", "image/png"},
      {"/assets/spark.gif", "image/gif"},
      {"/assets/fonts/face.woff2", "font/woff2"},
      {"/assets/picture-named.css", "image/png"},  // the bytes say PNG
      {"/assets/fonts/LICENSE-face", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    auto answer = serve_asset(table, path, kSite);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->content_type, type);
  }
  // An extension says nothing when the bytes carry a signature, and the other
  // way round.
  EXPECT_EQ(asset_content_type("/x.html", "GIF89a..."), "image/gif");
  EXPECT_EQ(asset_content_type("/x.png", "not a png"), "image/png");
}

TEST(AssetServer, NoIndexMeansTheRequestFails) {
  AssetTable empty;
  EXPECT_FALSE(serve_asset(empty, "/", kSite).has_value());
  EXPECT_FALSE(serve_asset(empty, "/app.js", kSite).has_value());
}

TEST(AssetServer, DamagedStreamIsNotServed) {
  const AssetTable good = fixture_assets();
  const AssetEntry* index = good.find("/index.html");
  ASSERT_NE(index, nullptr);
  // The same entry claiming a larger size than its stream holds.
  const AssetEntry wrong[] = {{"/index.html", index->offset, index->compressed_size, index->size + 1}};
  AssetTable damaged{wrong, good.blob, good.app_js_hash, good.data_js_hash};
  EXPECT_FALSE(damaged.lookup("/index.html").has_value());
  EXPECT_FALSE(serve_asset(damaged, "/", kSite).has_value());
}

TEST(AssetServer, PercentDecoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"}, {"%2Fhome%2Fx", "/home/x"}, {"%zz", "%zz"},
      {"100%", "100%"}, {"%4", "%4"}, {"%C3%A9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// The launcher's own page: every entry decompresses to its recorded size, the
// page's core files are there and the hidden section is not.
TEST(PageAssets, EveryEntryDecompresses) {
  const AssetTable table = page_assets();
  ASSERT_FALSE(table.entries.empty());
  for (const AssetEntry& entry : table.entries) {
    SCOPED_TRACE(std::string(entry.key));
    auto bytes = table.lookup(entry.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), entry.size);
    EXPECT_FALSE(entry.key.starts_with("/assets/cosmetics/"));
    // Source parts reach the page only inside the joined files.
    EXPECT_FALSE(entry.key.starts_with("/src/") || entry.key.starts_with("/styles/") ||
                 entry.key.ends_with(".parts"));
  }
  for (const char* key : {"/index.html", "/app.js", "/data.js", "/styles.css"})
    EXPECT_NE(table.find(key), nullptr) << key;
  EXPECT_EQ(table.app_js_hash, sha256_source(*table.lookup("/app.js")));
  EXPECT_EQ(table.data_js_hash, sha256_source(*table.lookup("/data.js")));
}

TEST(PageAssets, PageCarriesTheBuildsSiteOrigin) {
  auto data = page_assets().lookup("/data.js");
  ASSERT_TRUE(data.has_value());
  std::string text(data->begin(), data->end());
  EXPECT_NE(text.find("const SITE = '" + std::string(build::kSiteOrigin) + "';"), std::string::npos);
  EXPECT_EQ(text.find("__SITE_ORIGIN__"), std::string::npos);
}

TEST(AssetServer, AnotherSiteServesDataJsWithItAndThePolicyAdmitsThoseBytes) {
  AssetTable table = page_assets();
  const std::string other = "https://127.0.0.1:4443";
  EXPECT_FALSE(data_js_for_site(table, build::kSiteOrigin, build::kSiteOrigin).has_value());
  auto script = data_js_for_site(table, build::kSiteOrigin, other);
  ASSERT_TRUE(script.has_value());
  EXPECT_NE(script->body.find("const SITE = '" + other + "';"), std::string::npos);
  EXPECT_EQ(script->hash, sha256_source(script->body));

  auto data = serve_asset(table, "/data.js", other, &*script);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->body, script->body);
  auto index = serve_asset(table, "/", other, &*script);
  ASSERT_TRUE(index.has_value() && index->policy.has_value());
  EXPECT_NE(index->policy->find(script->hash), std::string::npos);
  EXPECT_NE(index->policy->find(std::string(table.app_js_hash)), std::string::npos);
  EXPECT_EQ(index->policy->find(std::string(table.data_js_hash)), std::string::npos);
}

}  // namespace
}  // namespace corvane
