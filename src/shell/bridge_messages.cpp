// The command bridge: messages of the page in the window "main" checked for the
// run's secret and handed to the command handler or the window operations.

#include "shell/gtk_shell_impl.hpp"

#include "shell/bridge_responder.hpp"
#include "shell/page_policy.hpp"

namespace corvane {

using nlohmann::json;

gboolean GtkShell::Impl::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto responder = std::make_shared<BridgeResponder>(reply);
  char* text = jsc_value_to_json(message, 0);
  json request = json::parse(text ? text : "", nullptr, false);
  g_free(text);

  // Only the page itself, in the top frame of "main", holds the secret.
  const char* uri = self->main ? webkit_web_view_get_uri(self->main->view) : nullptr;
  if (!request.is_object() || !request.contains("s") || !request["s"].is_string() ||
      request["s"].get<std::string>() != self->secret || uri == nullptr || !is_page_uri(uri)) {
    responder->refuse("not allowed");
    return TRUE;
  }
  auto text_of = [&request](const char* key) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string kind = text_of("k");
  std::string name = text_of("n");
  json args = request.contains("a") ? request["a"] : json::object();

  if (kind == "invoke") {
    Call call;
    call.name = name;
    call.args = std::move(args);
    call.services = self->services;
    call.reply = responder;
    if (!self->command_handler || self->services == nullptr || !self->command_handler(call))
      responder->refuse(missing_command_text(name));
    return TRUE;
  }
  if (kind == "op") {
    self->window_operation(name, *responder);
    return TRUE;
  }
  responder->refuse("not allowed");
  return TRUE;
}

}  // namespace corvane
