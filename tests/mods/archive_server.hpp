#pragma once
// A loopback mods-archive server: honours suffix and explicit ranges, logs every
// request, checks the password header, and misbehaves on demand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace corvane::test {

class ArchiveServer {
 public:
  struct Logged {
    std::string target;
    std::optional<std::string> range;
    std::optional<std::string> password;    // X-Server-Password as received
    std::optional<std::string> user_agent;
    std::uint64_t body_bytes = 0;           // body bytes the answer sent (after any cut)
  };

  // Per-request misbehaviour, chosen by the request's index (0-based).
  struct Fault {
    std::optional<int> status;         // answer this status with a short text body
    bool ignore_range = false;         // 200 with the whole archive
    bool omit_content_range = false;
    bool star_total = false;           // "bytes a-b/*"
    std::optional<std::size_t> cut_after;  // close after this many body bytes
    std::chrono::milliseconds delay{0};    // wait before answering
  };

  explicit ArchiveServer(std::string archive, std::string path = "/mods.zip");

  std::string url() const { return server_.origin() + path_; }
  std::string origin() const { return server_.origin(); }

  void set_archive(std::string archive);
  // When set, the answer must carry this exact X-Server-Password value, else 401.
  void require_password(std::optional<std::string> encoded);
  void set_fault(std::function<Fault(std::size_t index, const Logged& request)> fault);
  // Replaces the archive right after the request with this index was answered.
  void change_archive_after(std::size_t index, std::string archive);

  std::vector<Logged> log() const;
  std::size_t requests() const { return log().size(); }
  std::uint64_t bytes_sent() const;
  void clear_log();

 private:
  HttpAnswer answer(const HttpRequestSeen& request);

  std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> archive_;
  std::optional<std::string> password_;
  std::function<Fault(std::size_t, const Logged&)> fault_;
  std::optional<std::pair<std::size_t, std::string>> change_;
  std::vector<Logged> log_;
  LoopbackServer server_;  // last: stops before the rest is destroyed
};

}  // namespace corvane::test
