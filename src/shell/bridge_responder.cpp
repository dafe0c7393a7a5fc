#include "shell/bridge_responder.hpp"

#include "core/json_text.hpp"
#include "shell/main_thread.hpp"

namespace corvane {

using nlohmann::json;

// Never the message's own context: the web view lets go of that one about 10 s
// after its last message, and a value built in it after that, with the last
// reference then dropped from our side, tore the engine down under it and
// damaged its heap. Ours is never freed, so no engine is torn down from here.
JSCContext* reply_script_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

BridgeResponder::BridgeResponder(WebKitScriptMessageReply* reply)
    : reply_(webkit_script_message_reply_ref(reply)) {}

BridgeResponder::~BridgeResponder() {
  if (!answered_.exchange(true)) release(reply_, nullptr);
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
  release(reply_, new std::string(std::move(envelope)));
}

void BridgeResponder::release(WebKitScriptMessageReply* reply, std::string* envelope) {
  post_to_main([reply, envelope] {
    if (envelope != nullptr) {
      // As text: an object value would reach the page rebuilt, its members in
      // no fixed order. The injected script parses it.
      JSCValue* value = jsc_value_new_string(reply_script_context(), envelope->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      delete envelope;
    }
    webkit_script_message_reply_unref(reply);
  });
}

}  // namespace corvane
