/*
 * Serves canned HTTPS answers keyed by the exact request target, and records each target and
 * User-Agent under one mutex that the setters and getters share. The constructor gives the HTTPS
 * server a callback into answer, which copies the matching answer under the lock, then applies its
 * delay and writes the status, headers and a fixed or endless body after the lock is released.
 */
#include "site/site_server.hpp"

namespace corvane::test {

SiteServer::SiteServer() {
  server_ = std::make_unique<HttpsServer>(
      ca_, [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
}

void SiteServer::answer(const httplib::Request& request, httplib::Response& response) {
  SiteAnswer answer;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(request.target);
    user_agents_.push_back(request.get_header_value("User-Agent"));
    auto it = answers_.find(request.target);
    // The answer is copied, so a concurrent set cannot change it mid-response; an unset target
    // gets 404 "not here" as text/plain.
    answer = it == answers_.end() ? SiteAnswer{404, {}, "not here", "text/plain"} : it->second;
  }
  // The lock is already released, so a delayed answer does not hold up set, the getters or other
  // requests.
  server_->stall(answer.delay);
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.headers.emplace(name, value);
  if (!answer.endless) {
    response.set_content(answer.body, answer.content_type);
    return;
  }
  // Sends 16384-byte chunks of 'x' until the server reports stopping or a write fails; returning
  // false ends the body.
  response.set_chunked_content_provider(answer.content_type, [this](std::size_t, httplib::DataSink& sink) {
    static const std::string chunk(16384, 'x');
    return !server_->stopping() && sink.write(chunk.data(), chunk.size());
  });
}

void SiteServer::set(const std::string& target, SiteAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[target] = std::move(answer);
}

// Status 200 with the struct's default content type, application/json.
void SiteServer::set_json(const std::string& target, const std::string& body) {
  set(target, SiteAnswer{200, {}, body});
}

std::vector<std::string> SiteServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> SiteServer::user_agents() const {
  std::lock_guard lock(mutex_);
  return user_agents_;
}

}  // namespace corvane::test
