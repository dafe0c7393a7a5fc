// Self-update on loopback HTTPS: check the manifest, download a 150 MB package and
// verify its minisign signature, next to curl fetching the same file plus
// `minisign -V` checking it, in the same run. Prints the best of three for each
// and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <random>
#include <string>

#include "core/build_config.hpp"
#include "support/run_program.hpp"
#include "update/https_fixture.hpp"
#include "update/service.hpp"
#include "bench_timing.hpp"

using namespace corvane;
using bench::seconds_since;
namespace fs = std::filesystem;

namespace {

// A multiple of 8, so random_bytes fills every byte.
constexpr std::size_t kPackageSize = 150'000'000;

// A fixed seed gives the same package on every run. Each draw fills 8 bytes; a size that is not a
// multiple of 8 would leave its last bytes zero.
std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    auto v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

}  // namespace

int main() {
  test::TestCa ca;
  test::MinisignKeys keys;
  test::UpdateSite site(ca);
  const std::string package = random_bytes(kPackageSize);
  const std::string signature = keys.sign(package);
  site.set("/files/Corvane.AppImage", {200, package});
  // The manifest offers 0.3.0 while the settings claim 0.2.2, so check() finds a newer release.
  site.set("/launcher/latest.json", {200, test::UpdateSite::manifest("0.3.0", site.package_url(), signature)});
  test::write_text(keys.dir() / "package.minisig.b64", signature);

  // ca_file lets the client trust the test CA that signed the loopback server's certificate.
  update::UpdateSettings settings{.endpoint = site.endpoint(), .public_key = keys.public_key(),
                                  .current_version = "0.2.2", .ca_file = ca.ca_file().string()};
  const fs::path downloaded = keys.dir() / "downloaded";
  const std::string minisig = (keys.dir() / "package.minisig").string();

  // Starting at 1e9 lets the first round's time replace it through std::min, keeping the best of
  // three.
  double ours = 1e9, reference = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto release = update::check(settings);
    // A failed check and a check that found no release both stop the run.
    if (!release || !*release) return std::fprintf(stderr, "check failed\n"), 1;
    auto bytes = update::download(settings, **release);
    if (!bytes) return std::fprintf(stderr, "download failed: %s\n", bytes.error().c_str()), 1;
    ours = std::min(ours, seconds_since(start));

    start = std::chrono::steady_clock::now();
    // With -f, curl exits non-zero on an HTTP error. The reference time covers curl and minisign
    // together, as ours covers check and download.
    int curl = test::run_program({"curl", "-sf", "--cacert", ca.ca_file().string(), "-o",
                                  downloaded.string(), site.package_url()});
    int minisign = test::run_program({"minisign", "-V", "-q", "-p", (keys.dir() / "key.pub").string(),
                                      "-x", minisig, "-m", downloaded.string()});
    // The comma operator prints the message first, then returns 1.
    if (curl != 0 || minisign != 0) return std::fprintf(stderr, "curl %d, minisign %d\n", curl, minisign), 1;
    reference = std::min(reference, seconds_since(start));
  }
  std::printf("package %zu bytes, best of 3\n", kPackageSize);
  std::printf("check + download + verify:  %.3f s\n", ours);
  std::printf("curl + minisign -V:         %.3f s\n", reference);
  std::printf("ratio: %.2fx (target at most 1.2x)\n", ours / reference);
  return 0;
}
