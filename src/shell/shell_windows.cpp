// The windows and their views: "main" with the page and the bridge, second
// windows on their own addresses, and what happens when one closes.

#include "shell/gtk_shell_impl.hpp"

#include <cstdio>

#include "core/build_config.hpp"
#include "shell/bridge_script.hpp"
#include "shell/failure_page.hpp"
#include "shell/render_mode.hpp"

namespace corvane {

std::expected<void, std::string> GtkShell::open_window(SecondWindow spec) {
  return impl_->call_on_main(
      [s = impl_.get(), spec = std::move(spec)]() mutable { return s->create_second(std::move(spec)); });
}

GtkShell::Impl::View* GtkShell::Impl::find_view(WebKitWebView* web_view) {
  for (auto& [label, view] : views)
    if (view->view == web_view) return view.get();
  return nullptr;
}

void GtkShell::Impl::on_view_close(WebKitWebView*, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

gboolean GtkShell::Impl::on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  for (auto& [label, view] : self->views)
    if (view->window == window) {
      std::string copy = label;
      self->window_event(copy, WindowEvent::close_requested);
      break;
    }
  return FALSE;
}

void GtkShell::Impl::on_destroy(GtkWidget* window, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  for (auto it = self->views.begin(); it != self->views.end(); ++it) {
    if (it->second->window != window) continue;
    std::string label = it->first;
    if (it->second.get() == self->main) self->main = nullptr;
    self->views.erase(it);
    self->window_event(label, WindowEvent::destroyed);
    return;
  }
}

void GtkShell::Impl::shut_down() {
  alive.reset();
  // Every handler that was given this object is cut off first, so that nothing
  // below (a window's "destroy") and nothing later (a web view still loading,
  // a scheme request) calls into a shell that is gone.
  std::vector<GtkWidget*> windows;
  for (auto& [label, view] : views) {
    g_signal_handlers_disconnect_by_data(view->view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view->view), this);
    g_signal_handlers_disconnect_by_data(view->window, this);
    windows.push_back(view->window);
  }
  views.clear();
  main = nullptr;
  if (automation != nullptr) {
    g_signal_handlers_disconnect_by_data(automation, this);
    g_object_remove_weak_pointer(G_OBJECT(automation), reinterpret_cast<gpointer*>(&automation));
    automation = nullptr;
  }
  // The page and file schemes stay registered on the web context: its windows go
  // with the shell, so that no view is left to ask them.
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
  if (web_context != nullptr) {
    g_signal_handlers_disconnect_by_data(web_context, this);
    g_object_unref(web_context);
    web_context = nullptr;
  }
  if (last_press != nullptr) {
    gdk_event_free(last_press);
    last_press = nullptr;
  }
}

// The web view's own error page is drawn for a light theme: dark text on the
// window's dark ground. The window's own page says what failed instead.
gboolean GtkShell::Impl::on_second_load_failed(WebKitWebView* web_view, WebKitLoadEvent,
                                               gchar* failing_uri, GError* error, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  View* view = self->find_view(web_view);
  if (view == nullptr || view->load_failed_heading.empty() || error == nullptr) return FALSE;
  std::string failure = error->message ? error->message : "";
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    // A load the navigation rule stopped is no failure to show, unless it was
    // a redirect before the window has shown any page: nothing would ever be
    // drawn there. Once a page shows, it stays.
    std::string refused = std::exchange(view->refused_redirect, {});
    if (view->shown || refused.empty()) return FALSE;
    failure = "Сайт перенаправил окно на адрес, который оно не открывает: " + refused;
  } else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
             g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    // Not failures to show: a load stopped or replaced, or handed to a plug-in.
    return FALSE;
  }
  std::string page = load_failure_page(view->load_failed_heading, failure);
  webkit_web_view_load_alternate_html(web_view, page.c_str(), failing_uri, nullptr);
  return TRUE;
}

void GtkShell::Impl::window_event(const std::string& label, WindowEvent event) {
  if (window_event_handler) window_event_handler(*owner, label, event);
}

void GtkShell::Impl::load_page() {
  std::string uri = std::string(build::kPageOrigin) + "/" + context->main_window.page;
  webkit_web_view_load_uri(main->view, uri.c_str());
}

void GtkShell::Impl::apply_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  if (render_policy == AccelerationPolicy::never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void GtkShell::Impl::set_background(GtkWidget* window, WebKitWebView* view) {
  const auto& bg = context->main_window.background;
  GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", bg[0], bg[1], bg[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Client-side decorations without a title bar: on a compositing desktop they
// are the window's shadow and resize edges; without compositing GTK would draw
// a solid frame instead, which a frameless window does not want. The empty
// title bar box is drawn by nobody: themes give title bars a border and a light
// inner edge, which would show as a line across the top of the page.
void GtkShell::Impl::install_frame_style() {
  static const char kCss[] =
      "window.solid-csd { padding: 0; margin: 0; border: none; box-shadow: none; }\n"
      ".solid-csd decoration { border: none; box-shadow: none; margin: 0; padding: 0; }\n"
      ".no-titlebar { min-height: 0; margin: 0; padding: 0; border: none; box-shadow: none;"
      " background: none; }\n";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// A top-level window around the view: title, default size, least size (when one
// is given), the page's background, and the load and closing signals wired.
GtkWidget* GtkShell::Impl::new_view_window(WebKitWebView* web_view, const std::string& title,
                                           int width, int height, int min_width, int min_height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (min_width > 0 || min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(web_view), min_width, min_height);
  }
  set_background(window, web_view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_process_ended), this);
  g_signal_connect(web_view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  return window;
}

std::expected<void, std::string> GtkShell::Impl::create_main() {
  const MainWindowConfig& config = context->main_window;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm, std::string(kBridgeHandler).c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_bridge_message), this);
  std::string allow = std::string(build::kPageOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string source = bridge_script(secret, file_token);
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  apply_view_settings(web_view);

  GtkWidget* window = new_view_window(web_view, config.title, config.width, config.height,
                                      config.min_width, config.min_height);
  // No title bar or frame of the window manager's: the page draws its own.
  // An empty title bar widget keeps GTK's client-side shadow and resize edges.
  GtkWidget* no_titlebar = gtk_event_box_new();
  gtk_window_set_titlebar(GTK_WINDOW(window), no_titlebar);
  GtkStyleContext* titlebar_style = gtk_widget_get_style_context(no_titlebar);
  gtk_style_context_remove_class(titlebar_style, GTK_STYLE_CLASS_TITLEBAR);
  gtk_style_context_add_class(titlebar_style, "no-titlebar");
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);

  auto view = std::make_unique<View>();
  view->label = config.label;
  view->window = window;
  view->view = web_view;
  view->bridge = true;
  main = view.get();
  views[config.label] = std::move(view);

  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_main_policy), this);
  g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_button_press), this);

  load_page();
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

std::expected<void, std::string> GtkShell::Impl::create_second(SecondWindow spec) {
  if (spec.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (auto it = views.find(spec.label); it != views.end()) {
    gtk_window_deiconify(GTK_WINDOW(it->second->window));
    gtk_window_present(GTK_WINDOW(it->second->window));
    return {};
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!spec.init_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  apply_view_settings(web_view);

  GtkWidget* window = new_view_window(web_view, spec.title, spec.width, spec.height,
                                      spec.min_width, spec.min_height);

  auto view = std::make_unique<View>();
  view->label = spec.label;
  view->window = window;
  view->view = web_view;
  view->on_navigation = std::move(spec.on_navigation);
  view->load_failed_heading = std::move(spec.load_failed_heading);
  views[spec.label] = std::move(view);

  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_second_policy), this);
  g_signal_connect(web_view, "load-failed", G_CALLBACK(on_second_load_failed), this);

  webkit_web_view_load_uri(web_view, spec.url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

}  // namespace corvane
