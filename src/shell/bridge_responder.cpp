#include "shell/bridge_responder.hpp"

#include "core/json_text.hpp"
#include "shell/main_thread.hpp"

namespace corvane {

using nlohmann::json;

BridgeResponder::BridgeResponder(WebKitScriptMessageReply* reply)
    : reply_(webkit_script_message_reply_ref(reply)) {}

BridgeResponder::~BridgeResponder() {
  if (!answered_.exchange(true)) release(reply_, nullptr, {});
}

void BridgeResponder::resolve(nlohmann::ordered_json value) {
  send("{\"ok\":" + dump_json(value) + "}");
}

void BridgeResponder::reject(const CommandError& error) {
  send("{\"err\":" + dump_json(command_error_to_json(error)) + "}");
}

void BridgeResponder::refuse(std::string text) {
  send("{\"refused\":" + dump_json(json(std::move(text))) + "}");
}

void BridgeResponder::send(std::string envelope) {
  if (answered_.exchange(true)) return;
  release(reply_, new std::string(std::move(envelope)), std::move(after_answer_));
}

void BridgeResponder::release(WebKitScriptMessageReply* reply, std::string* envelope,
                              std::function<void()> then) {
  post_to_main([reply, envelope, then = std::move(then)] {
    // Every answer, a success too, goes back on purpose as the text of a
    // rejection; the injected script reads the envelope from it. That reply
    // path hands the engine a plain string. Returning a value would mean
    // building it in a script context of this process, and every such context
    // tried (the message's own, answered late; one of our own kept for the
    // program's life) let the engine damage its heap when it later released the
    // context it reads messages into. As text, objects also keep their members
    // in the order written here.
    if (envelope != nullptr) {
      webkit_script_message_reply_return_error_message(reply, envelope->c_str());
      delete envelope;
    }
    webkit_script_message_reply_unref(reply);
    if (then) then();
  });
}

}  // namespace corvane
