/*
 * Runs a loopback HTTPS server that answers each path with a Reply the tests set, and records the
 * headers of the last request to each path. The handler copies the path's Reply out under mutex_
 * and releases the lock before stalling or streaming. A slow answer therefore never blocks set or
 * last_headers on the test thread. A body goes out whole, or one byte per call with byte_gap
 * before each byte, either with a Content-Length or chunked.
 */
#include "update/https_fixture.hpp"

#include <nlohmann/json.hpp>

namespace corvane::test {

UpdateSite::UpdateSite(const TestCa& ca) {
  server_ = std::make_unique<HttpsServer>(ca, [this](const httplib::Request& request, httplib::Response& response) {
    // Used when no Reply was set for the path: 404, body "not found", no headers, no stall, no
    // byte gap, not chunked.
    Reply reply{404, "not found", {}, 0, {}};
    {
      std::lock_guard lock(mutex_);
      auto& seen = seen_[request.path];
      // Cleared first so the map holds only the latest request's headers, not a merge with those
      // of earlier requests.
      seen.clear();
      for (const auto& [name, value] : request.headers) seen[name] = value;
      // A copy, so the stalls and writes below run without the lock.
      if (auto it = replies_.find(request.path); it != replies_.end()) reply = it->second;
    }
    if (reply.stall_seconds > 0) server_->stall(std::chrono::seconds(reply.stall_seconds));
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    // A 204 gets its status and headers but never a body.
    if (reply.status == 204) return;
    if (reply.byte_gap.count() == 0) {
      response.set_content(reply.body, "application/octet-stream");
      return;
    }
    if (reply.chunked) {
      response.set_chunked_content_provider(
          "application/octet-stream",
          [this, body = reply.body, gap = reply.byte_gap](std::size_t offset, httplib::DataSink& sink) {
            // An offset equal to the body size means every byte has gone out; for an empty body
            // this ends the stream on the first call.
            if (offset == body.size()) {
              sink.done();
              return true;
            }
            server_->stall(gap);
            // Returning false cancels the response, so a slow byte stream ends once the server is
            // stopping.
            return !server_->stopping() && sink.write(body.data() + offset, 1);
          });
      return;
    }
    // With a known length, httplib sends body.size() as Content-Length and calls again at each new
    // offset, one byte per call here.
    response.set_content_provider(
        reply.body.size(), "application/octet-stream",
        [this, body = reply.body, gap = reply.byte_gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          server_->stall(gap);
          return !server_->stopping() && sink.write(body.data() + offset, 1);
        });
  });
}

std::map<std::string, std::string> UpdateSite::last_headers(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = seen_.find(path);
  return it == seen_.end() ? std::map<std::string, std::string>{} : it->second;
}

void UpdateSite::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string UpdateSite::manifest(const std::string& version, const std::string& url,
                                 const std::string& signature) {
  // A manifest with one linux-x86_64-appimage entry holding the given url and signature; notes and
  // pub_date are fixed.
  return nlohmann::json{{"version", version},
                        {"notes", "Исправления"},
                        {"pub_date", "2026-12-12T18:00:00Z"},
                        {"platforms", {{"linux-x86_64-appimage", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

}  // namespace corvane::test
