#pragma once
// The answer to one bridge message: the envelope {"ok"}, {"err"} or {"refused"}
// handed back to the page's promise as JSON text, exactly as written, from any
// thread, at most once.

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/call.hpp"

namespace corvane {

class BridgeResponder final : public Responder {
 public:
  explicit BridgeResponder(WebKitScriptMessageReply* reply);
  ~BridgeResponder() override;
  // Called on the main thread once an answer has been handed back (not when the
  // responder goes unanswered). Set before the responder is shared.
  void after_answer(std::function<void()> then) { after_answer_ = std::move(then); }
  void resolve(nlohmann::ordered_json value) override;
  void reject(const CommandError& error) override;
  void refuse(std::string text) override;

 private:
  void send(std::string envelope);
  // Answers (when there is an envelope) and drops the reply, on the main thread:
  // WebKit's objects are not to be touched elsewhere.
  static void release(WebKitScriptMessageReply* reply, std::string* envelope,
                      std::function<void()> then);

  std::atomic<bool> answered_{false};
  std::function<void()> after_answer_;
  WebKitScriptMessageReply* reply_;
};

}  // namespace corvane
