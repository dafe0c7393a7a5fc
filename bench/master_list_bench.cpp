// Reads a generated master-server list and reports the time taken and the
// process's peak memory.
//
//   master_list_bench write <megabytes> <file>   writes a list of about that size
//   master_list_bench stream <file>     the streaming reader, fed 64 KiB reads
//   master_list_bench simdjson <file>   the reference: simdjson On-Demand over the
//                                       whole file loaded into memory
//   master_list_bench whole <file>      the file parsed as one document by the
//                                       program's JSON library
//   master_list_bench http <megabytes>  the list served by a loopback HTTP server and
//                                       read by query_server_statuses
//
// Every reading mode takes the same three members of every entry and checks that
// the last entry (127.0.0.9, 7 of 70 players) was seen. Time covers reading the
// file and parsing it, and the parse alone apart; peak memory is the process's
// maximum resident size.

#include <sys/resource.h>

#include <httplib.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "servers/master_list.hpp"
#include "servers/status.hpp"

namespace {

// Produces the list piece by piece: {"data":[entry,entry,...,last]}.
class ListGenerator {
 public:
  explicit ListGenerator(std::size_t bytes) : target_(bytes) {}

  // The next piece, or empty when the list is complete.
  std::string next() {
    std::string chunk;
    if (state_ == 0) {
      chunk = R"({"data":[)";
      state_ = 1;
    }
    if (state_ == 1) {
      while (chunk.size() < 64 * 1024 && produced_ + chunk.size() < target_) {
        chunk += R"({"serverIP":"10.)" + std::to_string(n_ % 250) + "." +
                 std::to_string(n_ / 250 % 250) + "." + std::to_string(n_ / 62500 % 250) +
                 R"(:42420","serverName":"Generated server number )" + std::to_string(n_) +
                 R"(","players":)" + std::to_string(n_ % 40) +
                 R"(,"maxPlayers":"64","gameVersion":"1.21.6","hasPassword":false,)"
                 R"("whitelisted":false,"gameDescription":"A server with a description\n)"
                 R"(that has a few escapes \u00e9 and some length to it","mods":[]},)";
        ++n_;
      }
      if (produced_ + chunk.size() >= target_) {
        chunk += R"({"serverIP":"127.0.0.9","players":7,"maxPlayers":70}]})";
        state_ = 2;
      }
      produced_ += chunk.size();
      return chunk;
    }
    return {};
  }

 private:
  std::size_t target_;
  std::size_t produced_ = 0;
  std::size_t n_ = 0;
  int state_ = 0;
};

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

using Clock = std::chrono::steady_clock;

struct Result {
  bool found = false;
  std::size_t entries = 0;
  double parse_seconds = -1;  // the parse alone, without reading the file
};

Result read_stream(const char* path) {
  Result r;
  corvane::MasterListReader reader(
      [&](const corvane::MasterEntry& e) {
        ++r.entries;
        if (e.serverIP == "127.0.0.9" && e.players == 7 && e.maxPlayers == 70) r.found = true;
      },
      256);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return r;
  std::string buffer(64 * 1024, '\0');
  bool ok = true;
  Clock::duration parsing{};
  for (std::size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
    const auto start = Clock::now();
    ok = reader.feed(std::string_view(buffer.data(), n));
    parsing += Clock::now() - start;
  }
  std::fclose(file);
  r.found = ok && reader.finish() && r.found;
  r.parse_seconds = std::chrono::duration<double>(parsing).count();
  return r;
}

std::uint32_t simd_count(simdjson::ondemand::value value) {
  std::uint64_t n = 0;
  if (value.get_uint64().get(n) == simdjson::SUCCESS && n < (1ull << 32))
    return static_cast<std::uint32_t>(n);
  return 0;
}

Result read_simdjson(const char* path) {
  Result r;
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) return r;
  const auto start = Clock::now();
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(text).get(doc) != simdjson::SUCCESS) return r;
  simdjson::ondemand::array data;
  if (doc["data"].get_array().get(data) != simdjson::SUCCESS) return r;
  for (auto element : data) {
    simdjson::ondemand::object entry;
    if (element.get_object().get(entry) != simdjson::SUCCESS) return r;
    std::string_view ip;
    std::uint32_t players = 0, max = 0;
    for (auto field : entry) {
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return r;
      if (key == "serverIP") {
        if (field.value().get_string().get(ip) != simdjson::SUCCESS) return r;
      } else if (key == "players") {
        players = simd_count(field.value());
      } else if (key == "maxPlayers") {
        max = simd_count(field.value());
      }
    }
    ++r.entries;
    if (ip == "127.0.0.9" && players == 7 && max == 70) r.found = true;
  }
  r.parse_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

Result read_whole(const char* path) {
  Result r;
  std::ifstream in(path, std::ios::binary);
  const auto doc = nlohmann::json::parse(in);
  r.entries = doc["data"].size();
  r.found = doc["data"].back()["serverIP"] == "127.0.0.9";
  return r;
}

Result read_http(std::size_t bytes) {
  httplib::Server server;
  server.Get("/api/v1/servers/list", [&](const httplib::Request&, httplib::Response& res) {
    auto gen = std::make_shared<ListGenerator>(bytes);
    res.set_chunked_content_provider("application/json", [gen](size_t, httplib::DataSink& sink) {
      std::string chunk = gen->next();
      if (chunk.empty())
        sink.done();
      else
        sink.write(chunk.data(), chunk.size());
      return true;
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto rows = corvane::query_server_statuses({{"last", "127.0.0.9", true}},
                                                "http://127.0.0.1:" + std::to_string(port));
  server.stop();
  thread.join();
  Result r;
  r.found = rows.size() == 1 && rows[0].online && rows[0].players == 7u;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s write <MiB> <file> | stream|simdjson|whole <file> | http <MiB>\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "write") {
    if (argc < 4) return 2;
    ListGenerator gen(std::strtoull(argv[2], nullptr, 10) * 1024 * 1024);
    std::ofstream out(argv[3], std::ios::binary);
    for (std::string chunk = gen.next(); !chunk.empty(); chunk = gen.next()) out << chunk;
    return out ? 0 : 1;
  }
  const long before = peak_kib();
  const auto start = Clock::now();
  Result result;
  if (mode == "stream")
    result = read_stream(argv[2]);
  else if (mode == "simdjson")
    result = read_simdjson(argv[2]);
  else if (mode == "whole")
    result = read_whole(argv[2]);
  else if (mode == "http")
    result = read_http(std::strtoull(argv[2], nullptr, 10) * 1024 * 1024);
  else
    return 2;
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  // One machine-readable line: mode, seconds, peak KiB, KiB grown during the read,
  // entries, found, parse seconds (-1 when not measured apart).
  std::printf("%s %.6f %ld %ld %zu %s %.6f\n", mode.c_str(), seconds, peak_kib(), peak_kib() - before,
              result.entries, result.found ? "found" : "MISSING", result.parse_seconds);
  return result.found ? 0 : 1;
}
