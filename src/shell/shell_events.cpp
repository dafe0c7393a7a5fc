// Events to the pages: queued from any thread, delivered in order on the main
// thread, held for a view until its page has loaded.

#include "shell/gtk_shell_impl.hpp"

#include "core/json_text.hpp"
#include "shell/bridge_script.hpp"
#include "shell/page_policy.hpp"

namespace corvane {

void GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The payload becomes JSON text on the calling thread, so only strings go into the queue.
  impl_->queue_event(std::string(event), dump_json(payload));
}

void GtkShell::Impl::queue_event(std::string name, std::string payload) {
  std::lock_guard lock(event_mutex);
  event_queue.emplace_back(std::move(name), std::move(payload));
  // The flag keeps at most one flush posted. It is read and set under the same lock as the queue,
  // so events from several threads share a single flush.
  if (event_flush_posted) return;
  event_flush_posted = true;
  post_while_alive([this] { flush_events(); });
}

void GtkShell::Impl::flush_events() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(event_mutex);
    // The flag is cleared before the swap, so an event queued during delivery posts a new flush.
    // With no main, the queue is left as it is, and no flush is posted until another event is
    // queued.
    event_flush_posted = false;
    if (main == nullptr) return;  // kept until the window "main" exists
    batch.swap(event_queue);
  }
  // Events form the outer loop, so each view gets them in queued order, whether it receives them
  // at once or appends them behind its earlier pending ones.
  for (auto& [name, payload] : batch)
    for (auto& [label, view] : views) {
      if (!view->bridge) continue;  // no script interface there to listen
      if (view->ready)
        deliver(*view, name, payload);
      else
        view->pending.emplace_back(name, payload);
    }
}

void GtkShell::Impl::deliver(View& view, const std::string& name, const std::string& payload) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // Name and payload reach the script as arguments rather than text spliced into the body, so
  // their contents need no escaping. The result is ignored, since no callback is given.
  g_variant_dict_insert(&dict, "name", "s", name.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
  std::string body = "return window." + std::string(kEventReceiver) + " ? window." +
                     std::string(kEventReceiver) + "(name, payload) : false;";
  webkit_web_view_call_async_javascript_function(view.view, body.c_str(), -1,
                                                 g_variant_dict_end(&dict), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void GtkShell::Impl::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event,
                                     gpointer data) {
  auto* self = static_cast<Impl*>(data);
  View* view = self->find_view(web_view);
  if (view == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) {
    view->ready = false;
    view->refused_redirect.clear();
  }
  if (event == WEBKIT_LOAD_COMMITTED) view->shown = true;
  if (event == WEBKIT_LOAD_COMMITTED && view == self->main) {
    // The window "main" shows the page and nothing else.
    const char* uri = webkit_web_view_get_uri(web_view);
    if (uri != nullptr && !is_page_uri(uri) && std::string_view(uri) != "about:blank")
      self->load_page();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    // ready is set before draining, and pending is emptied from the front, so held events arrive
    // in the order they were queued.
    view->ready = true;
    while (!view->pending.empty()) {
      auto [name, payload] = std::move(view->pending.front());
      view->pending.pop_front();
      self->deliver(*view, name, payload);
    }
  }
}

}  // namespace corvane
