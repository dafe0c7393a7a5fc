/*
 * Drives check and download against a local HTTPS update site whose certificate comes from a test
 * CA, with packages signed by test keys. check fetches the manifest and reports a release only
 * when its version is above current_version; an empty result means no update. download fetches
 * that release's package, checks it against the manifest's signature, and enforces size limits.
 * The tests cover the https-only rules, CA trust, stalls and overall time limits, in every case
 * judging only the returned value, its error text, the request headers and the site's request
 * count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "update/https_fixture.hpp"
#include "update/service.hpp"

namespace corvane::update {
namespace {

using Reply = test::UpdateSite::Reply;
using test::UpdateSite;

// Each test gets a fresh site_ and fixture state. publish() serves a signed package together with
// a manifest pointing at it; serve_manifest() replaces only the manifest, leaving the package
// route as it was.
class Check : public test::SignedSiteSuite {
 protected:

  // 0.2.2 is the baseline every version case is compared with. read_timeout is the stall limit:
  // one second here, so a stalled reply fails quickly.
  UpdateSettings settings() const {
    return UpdateSettings{.endpoint = site_.endpoint(),
                          .public_key = keys_->public_key(),
                          .current_version = "0.2.2",
                          .connect_timeout = std::chrono::seconds(5),
                          .read_timeout = std::chrono::seconds(1),
                          .ca_file = ca_file_};
  }
  // The manifest carries keys_'s signature of package_, so an untouched download verifies. A test
  // that serves other bytes must expect the signature check to fail.
  void publish(const std::string& version) {
    site_.set("/files/Corvane.AppImage", Reply{200, package_});
    site_.set("/launcher/latest.json",
              Reply{200, UpdateSite::manifest(version, site_.package_url(), keys_->sign(package_))});
  }
  void serve_manifest(std::string json) { site_.set("/launcher/latest.json", Reply{200, std::move(json)}); }

  // Kept as a member so a test can point it at another CA before calling settings(), as
  // AnUntrustedCertificateFails does.
  std::string ca_file_ = ca_->ca_file().string();
  UpdateSite site_{*ca_};
  // A 21-byte script: download only compares bytes and checks the signature, so it need not be a
  // real image.
  const std::string package_ = "#!/bin/sh\necho 0.3.0\n";
};

TEST_F(Check, OnlyAStrictlyGreaterVersionIsAnUpdate) {
  // Each of these is at or below 0.2.2: a leading "v" is dropped, a pre-release of the same
  // version ranks lower, and build metadata is ignored. Each must give success with no release.
  for (const char* version : {"0.2.2", "v0.2.2", "0.2.1", "0.2.2-rc.1", "0.2.2+build.5"}) {
    publish(version);
    auto found = check(settings());
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(*found) << version;
  }
  // A pre-release of a later version ranks above the running release.
  publish("0.2.3-rc.1");
  auto pre = check(settings());
  ASSERT_TRUE(pre && *pre);
  EXPECT_EQ((*pre)->version, "0.2.3-rc.1");

  // The leading "v" is stripped from the reported version, so the release reads "0.3.0".
  publish("v0.3.0");
  auto found = check(settings());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.3.0");
  // The manifest request must ask for JSON and send a non-empty User-Agent; the package request
  // below asks for octet-stream.
  auto headers = site_.last_headers("/launcher/latest.json");
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_FALSE(headers["User-Agent"].empty());

  auto bytes = download(settings(), **found);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package_);
  EXPECT_EQ(site_.last_headers("/files/Corvane.AppImage")["Accept"], "application/octet-stream");
}

TEST_F(Check, ManifestsThatFail) {
  const std::string url = site_.package_url();
  struct Case {
    const char* name;
    std::string json;
  };
  // Each case must be an error, not "no update": a platforms map without this platform, a url with
  // no signature, a pub_date in another format, and a body that is not JSON.
  const Case cases[] = {
      {"only another platform",
       R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":")" + url + R"(","signature":"s"}}})"},
      {"url without signature", R"({"version":"0.3.0","url":")" + url + R"("})"},
      {"bad pub_date", R"({"version":"0.3.0","pub_date":"12.12.2026","url":")" + url + R"(","signature":"s"})"},
      {"not JSON", "<html>"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.json);
    auto found = check(settings());
    EXPECT_FALSE(found) << c.name;
  }
  // A platforms entry for linux-x86_64 is accepted, and its url becomes the release's url.
  serve_manifest(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":"s"}}})");
  auto found = check(settings());
  ASSERT_TRUE(found && *found) << (found ? "no release" : found.error());
  EXPECT_EQ((*found)->url, url);
}

TEST_F(Check, StatusesOfTheEndpoint) {
  // 204 means no update and counts as success, while 404 and 500 are errors.
  site_.set("/launcher/latest.json", Reply{204});
  auto none = check(settings());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  site_.set("/launcher/latest.json", Reply{404, "missing"});
  EXPECT_FALSE(check(settings()));
  site_.set("/launcher/latest.json", Reply{500, "{}"});
  EXPECT_FALSE(check(settings()));
}

TEST_F(Check, StaysOnHttps) {
  auto plain = settings();
  // Same port, plain http: refused with an error naming https, before any request reaches the site
  // (requests() stays 0).
  plain.endpoint = "http://127.0.0.1:" + site_.origin().substr(site_.origin().rfind(':') + 1) + "/launcher/latest.json";
  auto refused = check(plain);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("https"), std::string::npos) << refused.error();
  EXPECT_EQ(site_.requests(), 0);

  // A redirect from https to http is refused the same way.
  site_.set("/launcher/latest.json", Reply{302, "", {{"Location", "http://127.0.0.1:9/latest.json"}}});
  refused = check(settings());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("https"), std::string::npos) << refused.error();

  // A redirect that stays on https is followed.
  publish("0.3.0");
  // A redirect that stays on the site's https endpoint is followed, and the release is found
  // through it.
  site_.set("/moved.json", Reply{302, "", {{"Location", site_.endpoint()}}});
  auto moved = settings();
  moved.endpoint = site_.origin() + "/moved.json";
  auto found = check(moved);
  ASSERT_TRUE(found && *found) << (found ? "no release" : found.error());
}

// The package URL itself may be plain http; the signature alone decides. The right signature gives
// the bytes, while a signature of package_ plus "x" makes download fail.
TEST_F(Check, APackageOverHttpIsCheckedLikeAnyOther) {
  httplib::Server plain;
  plain.Get("/Corvane.AppImage", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(package_, "application/octet-stream");
  });
  // Binds a free local port first, so the URL is known before listening starts on the thread;
  // stop() and join() at the end end that thread before the server goes out of scope.
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&plain] { plain.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Corvane.AppImage";

  serve_manifest(UpdateSite::manifest("0.3.0", url, keys_->sign(package_)));
  auto found = check(settings());
  ASSERT_TRUE(found && *found);
  auto bytes = download(settings(), **found);
  EXPECT_TRUE(bytes && *bytes == package_) << (bytes ? "other bytes" : bytes.error());

  serve_manifest(UpdateSite::manifest("0.3.0", url, keys_->sign(package_ + "x")));
  found = check(settings());
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE(download(settings(), **found));
  plain.stop();
  serving.join();
}

TEST_F(Check, APackageRedirectMayNotLeaveHttps) {
  publish("0.3.0");
  auto found = check(settings());
  ASSERT_TRUE(found && *found);
  site_.set("/files/Corvane.AppImage", Reply{302, "", {{"Location", "http://127.0.0.1:9/Corvane.AppImage"}}});
  auto refused = download(settings(), **found);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("https"), std::string::npos) << refused.error();
}

// The site's certificate does not chain to this stranger's CA, so check must fail even though the
// manifest is valid.
TEST_F(Check, AnUntrustedCertificateFails) {
  test::TestCa stranger;
  ca_file_ = stranger.ca_file().string();
  publish("0.3.0");
  EXPECT_FALSE(check(settings()));
}

// With the one-second stall limit the stalled reply must fail well within 10 s, and the next check
// must succeed, so a stall leaves nothing that blocks later checks.
TEST_F(Check, AStallTimesOutAndTheNextCheckRuns) {
  site_.set("/launcher/latest.json", Reply{200, "{}", {}, 20});
  auto started = std::chrono::steady_clock::now();
  auto stalled = check(settings());
  ASSERT_FALSE(stalled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  publish("0.3.0");
  auto found = check(settings());
  ASSERT_TRUE(found && *found) << (found ? "no release" : found.error());
}

TEST_F(Check, AManifestTricklingInEndsAtTheOverallLimit) {
  // Each byte comes well within the stall limit; the whole would take a minute.
  publish("0.3.0");
  const std::string manifest = UpdateSite::manifest("0.3.0", site_.package_url(), keys_->sign(package_));
  // 250 ms between bytes, well inside the 5 s stall limit, so only manifest_timeout (2 s) can end
  // it. The expected 1.9 s lower bound checks that it is that limit that ends the request.
  site_.set("/launcher/latest.json", Reply{200, manifest, {}, 0, std::chrono::milliseconds(250)});
  auto limited = settings();
  // The stall limit stays far above the byte gap, so a slow machine cannot end
  // the request early: only the overall limit may.
  limited.read_timeout = std::chrono::seconds(5);
  limited.manifest_timeout = std::chrono::seconds(2);
  const auto started = std::chrono::steady_clock::now();
  auto trickled = check(limited);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(trickled);
  EXPECT_NE(trickled.error().find("timed out"), std::string::npos) << trickled.error();
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));  // the whole manifest would take over a minute

  // The limit is the manifest's own: a package that takes longer still comes.
  site_.set("/launcher/latest.json", Reply{200, manifest});
  // 21 bytes at 150 ms each take about 3.2 s, longer than the 2 s manifest limit, and must still
  // arrive.
  site_.set("/files/Corvane.AppImage", Reply{200, package_, {}, 0, std::chrono::milliseconds(150)});
  auto found = check(limited);
  ASSERT_TRUE(found && *found) << (found ? "no release" : found.error());
  auto bytes = download(limited, **found);
  EXPECT_TRUE(bytes && *bytes == package_) << (bytes ? "other bytes" : bytes.error());
}

TEST_F(Check, APackageTricklingInEndsAtItsOverallLimit) {
  using namespace std::chrono_literals;
  publish("0.3.0");
  auto found = check(settings());
  ASSERT_TRUE(found && *found);
  auto limited = settings();
  // The stall limit stays far above the byte gaps: only the overall limit may end
  // a download here.
  limited.read_timeout = std::chrono::seconds(5);

  struct Case {
    const char* name;
    bool chunked;
  };
  // Both the announced-length and chunked replies must be cut by the overall limit, not only one
  // framing.
  for (const Case& c : {Case{"announced length", false}, Case{"chunked", true}}) {
    SCOPED_TRACE(c.name);
    // About 5 s for the whole package; the size adds next to nothing to the
    // 1 s allowed.
    site_.set("/files/Corvane.AppImage", Reply{200, package_, {}, 0, 250ms, c.chunked});
    // At 1 MiB/s the 21 bytes add about 20 µs, so the limit stays near 1 s, while the bytes need
    // about 5.25 s (21 × 250 ms).
    limited.download_grace = 1s;
    limited.download_min_rate = 1 << 20;
    const auto started = std::chrono::steady_clock::now();
    auto cut = download(limited, **found);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("timed out"), std::string::npos) << cut.error();
    EXPECT_GE(took, 900ms);

    // The limit grows with the package: at 5 bytes a second its 21 bytes earn
    // 4.2 s beyond the 0.5 s grace, and they come in about 1 s.
    site_.set("/files/Corvane.AppImage", Reply{200, package_, {}, 0, 50ms, c.chunked});
    limited.download_grace = 500ms;
    limited.download_min_rate = 5;
    auto bytes = download(limited, **found);
    EXPECT_TRUE(bytes && *bytes == package_) << (bytes ? "other bytes" : bytes.error());
  }
}

TEST_F(Check, TooMuchIsRefused) {
  // Just over 1 MiB of spaces ahead of "{}" must be refused, so a manifest that size is never
  // accepted.
  serve_manifest(std::string((1 << 20) + 1, ' ') + "{}");
  EXPECT_FALSE(check(settings()));

  publish("0.3.0");
  auto found = check(settings());
  ASSERT_TRUE(found && *found);
  auto small = settings();
  // One byte below the package size: a package exceeding max_package by a single byte is refused.
  small.max_package = package_.size() - 1;
  EXPECT_FALSE(download(small, **found));
}

TEST_F(Check, DownloadFailures) {
  publish("0.3.0");
  auto found = check(settings());
  ASSERT_TRUE(found && *found);

  site_.set("/files/Corvane.AppImage", Reply{404, "gone"});
  auto missing = download(settings(), **found);
  ASSERT_FALSE(missing);
  // A non-200 status gives exactly this message with the code, and a changed body gives the
  // signature message, not a size or status one.
  EXPECT_EQ(missing.error(), "Download request failed with status: 404");

  site_.set("/files/Corvane.AppImage", Reply{200, package_ + "tampered"});
  auto tampered = download(settings(), **found);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "The signature verification failed");
}

}  // namespace
}  // namespace corvane::update
