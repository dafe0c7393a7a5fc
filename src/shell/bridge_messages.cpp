// The command bridge: messages of the page in the window "main" checked for the
// run's secret and handed to the command handler or the window operations.

#include "shell/gtk_shell_impl.hpp"

#include "core/json_text.hpp"
#include "core/page_message.hpp"
#include "shell/bridge_responder.hpp"
#include "shell/page_policy.hpp"

namespace corvane {

namespace {

// When the page that asked has ended by the time the answer is handed back, the
// answer goes nowhere: the page loaded since then hears that it was lost, so
// that it can read again what the command may have changed (the game folder a
// chooser opened by the ended page took, say).
void tell_page_of_lost_answer(GtkShell::Impl& shell, BridgeResponder& responder, const std::string& name) {
  const unsigned asked_on = shell.main->ended_pages;
  responder.after_answer([&shell, alive = std::weak_ptr<char>(shell.alive), asked_on, name] {
    if (alive.expired() || shell.main == nullptr || shell.main->ended_pages == asked_on) return;
    shell.queue_event(std::string(kAnswerLostEvent), dump_json(nlohmann::ordered_json{{"command", name}}));
  });
}

}  // namespace

gboolean GtkShell::Impl::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto responder = std::make_shared<BridgeResponder>(reply);
  char* text = jsc_value_to_json(message, 0);
  auto request = read_page_message(text ? text : "", self->secret);
  g_free(text);

  // Only the page itself, in the top frame of "main", holds the secret.
  const char* uri = self->main ? webkit_web_view_get_uri(self->main->view) : nullptr;
  if (!request || uri == nullptr || !is_page_uri(uri)) {
    responder->refuse("not allowed");
    return TRUE;
  }
  const std::string& kind = request->kind;
  const std::string& name = request->name;

  if (kind == "invoke") {
    Call call;
    call.name = name;
    call.args = std::move(request->args);
    call.services = self->services;
    call.reply = responder;
    tell_page_of_lost_answer(*self, *responder, name);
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
