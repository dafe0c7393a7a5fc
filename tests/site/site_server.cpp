#include "site/site_server.hpp"

#include <httplib.h>

#include <stdexcept>

#include "core/build_config.hpp"

namespace corvane::test {

SiteServer::SiteServer(bool trusted) {
  auto made = make_test_certificates(dir_.path());
  if (!made) throw std::runtime_error(made.error());
  certificates_ = *made;
  if (trusted) {
    build::test_overrides_enabled = true;
    env_.set("CORVANE_TEST_CA_FILE", certificates_.ca_cert.string());
  }
  server_ = std::make_unique<httplib::SSLServer>(certificates_.leaf_cert.c_str(),
                                                 certificates_.leaf_key.c_str());
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    SiteAnswer answer;
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(request.target);
      user_agents_.push_back(request.get_header_value("User-Agent"));
      auto it = answers_.find(request.target);
      if (it == answers_.end())
        answer = SiteAnswer{404, {}, "not here", "text/plain"};
      else
        answer = it->second;
    }
    for (auto waited = std::chrono::milliseconds(0); waited < answer.delay && !stopping_;
         waited += std::chrono::milliseconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.headers.emplace(name, value);
    if (answer.endless) {
      response.set_chunked_content_provider(answer.content_type,
                                            [this](std::size_t, httplib::DataSink& sink) {
                                              static const std::string chunk(16384, 'x');
                                              return !stopping_ && sink.write(chunk.data(), chunk.size());
                                            });
    } else {
      response.set_content(answer.body, answer.content_type);
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test site could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

SiteServer::~SiteServer() {
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  build::test_overrides_enabled = false;
}

void SiteServer::set(const std::string& target, SiteAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[target] = std::move(answer);
}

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
