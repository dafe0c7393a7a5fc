#include "shell/bridge_responder.hpp"

#include "core/json_text.hpp"
#include "shell/main_thread.hpp"

namespace corvane {

using nlohmann::json;

BridgeResponder::BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* js)
    : reply_(webkit_script_message_reply_ref(reply)),
      js_(static_cast<JSCContext*>(g_object_ref(js))) {}

BridgeResponder::~BridgeResponder() {
  if (!answered_.exchange(true)) release(reply_, js_, nullptr);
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
  release(reply_, js_, new std::string(std::move(envelope)));
}

void BridgeResponder::release(WebKitScriptMessageReply* reply, JSCContext* js,
                              std::string* envelope) {
  post_to_main([reply, js, envelope] {
    if (envelope != nullptr) {
      // As text: an object value would reach the page rebuilt, its members in
      // no fixed order. The injected script parses it.
      JSCValue* value = jsc_value_new_string(js, envelope->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      delete envelope;
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

}  // namespace corvane
