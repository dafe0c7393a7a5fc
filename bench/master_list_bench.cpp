// Reads a generated master-server list of a given size and reports the time taken
// and the process's peak memory.
//
//   master_list_bench <megabytes> [stream|http|whole]
//
// stream: the list is generated in 64 KiB chunks and fed to the streaming reader.
// http:   the same list served by a loopback HTTP server and read by
//         server_status_task through the program's HTTP client.
// whole:  for comparison, the list is collected in memory and parsed as one
//         document (what the streaming reader avoids).

#include <sys/resource.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  std::size_t entries() const { return n_ + 1; }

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <megabytes> [stream|http|whole]\n", argv[0]);
    return 2;
  }
  const std::size_t bytes = std::strtoull(argv[1], nullptr, 10) * 1024 * 1024;
  const std::string mode = argc > 2 ? argv[2] : "stream";
  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  bool found = false;
  std::size_t entries = 0;

  if (mode == "stream") {
    ListGenerator gen(bytes);
    corvane::MasterListReader reader(
        [&](const corvane::MasterEntry& e) {
          ++entries;
          if (e.serverIP == "127.0.0.9") found = true;
        },
        32);
    for (std::string chunk = gen.next(); !chunk.empty(); chunk = gen.next())
      if (!reader.feed(chunk)) break;
    found = reader.finish() && found;
  } else if (mode == "http") {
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
    const auto rows = corvane::server_status_task({{"last", "127.0.0.9", true}},
                                                  "http://127.0.0.1:" + std::to_string(port));
    found = rows.size() == 1 && rows[0].online && rows[0].players == 7u;
    server.stop();
    thread.join();
  } else if (mode == "whole") {
    ListGenerator gen(bytes);
    std::string body;
    for (std::string chunk = gen.next(); !chunk.empty(); chunk = gen.next()) body += chunk;
    const auto doc = nlohmann::json::parse(body);
    entries = doc["data"].size();
    found = doc["data"].back()["serverIP"] == "127.0.0.9";
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string counted = mode == "http" ? "(not counted)" : std::to_string(entries);
  std::printf("%-6s %4zu MiB  entries %13s  %7.3f s  %7.1f MiB/s  peak RSS %7ld KiB "
              "(%+ld KiB during the read)  last entry %s\n",
              mode.c_str(), bytes / (1024 * 1024), counted.c_str(), seconds,
              static_cast<double>(bytes) / (1024 * 1024) / seconds, peak_kib(),
              peak_kib() - before, found ? "found" : "MISSING");
  return found ? 0 : 1;
}
