#pragma once
// The answer to one bridge message: the envelope {"ok"}, {"err"} or {"refused"}
// handed back to the page's promise as JSON text, exactly as written, from any
// thread, at most once.

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "core/call.hpp"

namespace corvane {

class BridgeResponder final : public Responder {
 public:
  explicit BridgeResponder(WebKitScriptMessageReply* reply);
  ~BridgeResponder() override;
  void resolve(nlohmann::ordered_json value) override;
  void reject(const CommandError& error) override;
  void refuse(std::string text) override;

 private:
  void send(std::string envelope);
  // Answers (when there is an envelope) and drops the reply, on the main thread:
  // WebKit's objects are not to be touched elsewhere.
  static void release(WebKitScriptMessageReply* reply, std::string* envelope);

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
};

}  // namespace corvane
