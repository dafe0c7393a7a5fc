#include "shell/gtk_shell.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include "core/paths.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_script.hpp"
#include "shell/file_scope.hpp"
#include "shell/page_policy.hpp"

namespace corvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

template <class Json>
std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Runs fn on the GTK main thread once the loop gets to it; never at once, even
// when called there, so that callers may hold their own locks. Jobs posted at
// one priority run in the order they were posted.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string random_secret() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The page's own origin: "corvane://localhost" and anything below it.
bool is_page_uri(std::string_view uri) {
  if (!has_prefix(uri, kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool same_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !has_prefix(uri, origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string body,
                  const std::string& content_type,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace WebKit's own, the content type included.
  soup_message_headers_append(list, "Content-Type", content_type.c_str());
  soup_message_headers_append(list, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : headers)
    soup_message_headers_append(list, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, list);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string image_type_of(const fs::path& file, std::string_view head) {
  if (head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (head.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP")
    return "image/webp";
  if (head.starts_with("GIF8")) return "image/gif";
  (void)file;
  return "application/octet-stream";
}

}  // namespace

// ---------------------------------------------------------------------------

struct GtkShell::Impl {
  struct View {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool bridge = false;  // the page's script interface lives here
    bool ready = false;   // the page has loaded: events go straight in
    std::deque<std::pair<std::string, std::string>> pending;
    std::function<bool(const std::string&, bool)> on_navigation;
  };

  GtkShell* owner = nullptr;
  ShellOptions options;
  Services* services = nullptr;
  CommandHandler command_handler;
  WindowEventHandler window_event_handler;

  const AppContext* context = nullptr;
  std::string secret;
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  int exit_status = 0;
  std::atomic<bool> running{false};

  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<View>> views;
  View* main = nullptr;
  GdkEvent* last_press = nullptr;

  // Events from any thread, drained in order on the main thread.
  std::mutex event_mutex;
  std::deque<std::pair<std::string, std::string>> event_queue;
  bool event_flush_posted = false;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Runs fn on the main thread and waits for its result.
  template <class F>
  auto call_on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_to_main([promise, fn = std::move(fn)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    });
    return future.get();
  }

  // --- page serving ------------------------------------------------------

  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->main == nullptr || webkit_uri_scheme_request_get_web_view(request) != self->main->view) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = serve_asset(self->context->assets, path ? path : "", self->context->site_origin);
    if (!answer) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (answer->policy) headers.emplace_back("Content-Security-Policy", *answer->policy);
    finish_bytes(request, std::move(answer->body), answer->content_type, headers);
  }

  static void on_file_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->main == nullptr || webkit_uri_scheme_request_get_web_view(request) != self->main->view) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = resolve_local_file(path ? path : "", local_file_roots());
    if (!file) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
      return;
    }
    std::ifstream in(*file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof()) {
      finish_error(request, G_IO_ERROR_FAILED, "unreadable");
      return;
    }
    std::string type = image_type_of(*file, std::string_view(body).substr(0, 16));
    finish_bytes(request, std::move(body), type,
                 {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}});
  }

  // --- command bridge ----------------------------------------------------

  class BridgeResponder final : public Responder {
   public:
    BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)),
          js_(static_cast<JSCContext*>(g_object_ref(js))) {}
    ~BridgeResponder() override {
      if (!answered_.exchange(true)) release(reply_, js_, nullptr);
    }
    void resolve(nlohmann::ordered_json value) override { send("{\"ok\":" + dump_json(value) + "}"); }
    void reject(const CommandError& error) override {
      send("{\"err\":" + dump_json(command_error_to_json(error)) + "}");
    }
    void refuse(std::string text) override {
      send("{\"refused\":" + dump_json(json(std::move(text))) + "}");
    }

   private:
    void send(std::string envelope) {
      if (answered_.exchange(true)) return;
      release(reply_, js_, new std::string(std::move(envelope)));
    }
    // Answers (when there is an envelope) and drops the references, on the main
    // thread: WebKit's objects are not to be touched elsewhere.
    static void release(WebKitScriptMessageReply* reply, JSCContext* js, std::string* envelope) {
      post_to_main([reply, js, envelope] {
        if (envelope != nullptr) {
          JSCValue* value = jsc_value_new_from_json(js, envelope->c_str());
          if (value == nullptr) value = jsc_value_new_undefined(js);
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
          delete envelope;
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    }
    std::atomic<bool> answered_{false};
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
  };

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(message));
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

  // The shell operations the page may call; every other one is refused.
  void window_operation(const std::string& name, Responder& responder) {
    GtkWindow* window = GTK_WINDOW(main->window);
    if (name == "minimize") {
      gtk_window_iconify(window);
    } else if (name == "toggleMaximize") {
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    } else if (name == "close") {
      responder.resolve(nullptr);
      GtkWidget* widget = main->window;
      post_to_main([widget] { gtk_window_close(GTK_WINDOW(widget)); });
      return;
    } else if (name == "startDragging") {
      if (last_press != nullptr) {
        const GdkEventButton& press = last_press->button;
        gtk_window_begin_move_drag(window, static_cast<gint>(press.button),
                                   static_cast<gint>(press.x_root),
                                   static_cast<gint>(press.y_root), press.time);
      }
    } else if (name == "getVersion") {
      responder.resolve(context->version);
      return;
    } else {
      responder.refuse("shell operation " + name + " not allowed");
      return;
    }
    responder.resolve(nullptr);
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->last_press != nullptr) gdk_event_free(self->last_press);
    self->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    return FALSE;  // WebKit still gets the press
  }

  // --- events --------------------------------------------------------------

  void queue_event(std::string name, std::string payload) {
    std::lock_guard lock(event_mutex);
    event_queue.emplace_back(std::move(name), std::move(payload));
    if (event_flush_posted) return;
    event_flush_posted = true;
    post_to_main([this] { flush_events(); });
  }

  void flush_events() {
    std::deque<std::pair<std::string, std::string>> batch;
    {
      std::lock_guard lock(event_mutex);
      event_flush_posted = false;
      if (main == nullptr) return;  // kept until the window "main" exists
      batch.swap(event_queue);
    }
    for (auto& [name, payload] : batch)
      for (auto& [label, view] : views) {
        if (!view->bridge) continue;  // no script interface there to listen
        if (view->ready)
          deliver(*view, name, payload);
        else
          view->pending.emplace_back(name, payload);
      }
  }

  void deliver(View& view, const std::string& name, const std::string& payload) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    std::string body = "return window." + std::string(kEventReceiver) + " ? window." +
                       std::string(kEventReceiver) + "(name, payload) : false;";
    webkit_web_view_call_async_javascript_function(view.view, body.c_str(), -1,
                                                   g_variant_dict_end(&dict), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    View* view = self->find_view(web_view);
    if (view == nullptr) return;
    if (event == WEBKIT_LOAD_STARTED) view->ready = false;
    if (event == WEBKIT_LOAD_COMMITTED && view == self->main) {
      // The window "main" shows the page and nothing else.
      const char* uri = webkit_web_view_get_uri(web_view);
      if (uri != nullptr && !is_page_uri(uri) && std::string_view(uri) != "about:blank")
        self->load_page();
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      view->ready = true;
      while (!view->pending.empty()) {
        auto [name, payload] = std::move(view->pending.front());
        view->pending.pop_front();
        self->deliver(*view, name, payload);
      }
    }
  }

  View* find_view(WebKitWebView* web_view) {
    for (auto& [label, view] : views)
      if (view->view == web_view) return view.get();
    return nullptr;
  }

  // --- navigation ----------------------------------------------------------

  static gboolean on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view target = uri ? uri : "";
      // The page itself, blank frames, and the site's map page in its frame.
      bool allowed = is_page_uri(target) || target == "about:blank" || target == "about:srcdoc" ||
                     same_origin(target, self->context->site_origin);
      if (allowed)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Nothing is downloaded from the page.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_second_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    View* view = self->find_view(web_view);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool allowed = view != nullptr && view->on_navigation ? view->on_navigation(target, new_window)
                                                          : !new_window;
    if (allowed && !new_window) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (allowed) webkit_web_view_load_uri(web_view, target.c_str());  // one window: open it here
    return TRUE;
  }

  // --- windows -------------------------------------------------------------

  static void on_view_close(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
  }

  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (auto& [label, view] : self->views)
      if (view->window == window) {
        std::string copy = label;
        self->window_event(copy, WindowEvent::close_requested);
        break;
      }
    return FALSE;
  }

  static void on_destroy(GtkWidget* window, gpointer data) {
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

  void window_event(const std::string& label, WindowEvent event) {
    if (window_event_handler) window_event_handler(*owner, label, event);
  }

  void load_page() {
    std::string uri = std::string(kPageOrigin) + "/" + context->main_window.page;
    webkit_web_view_load_uri(main->view, uri.c_str());
  }

  void apply_view_settings(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
  }

  void set_background(GtkWidget* window, WebKitWebView* view) {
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
  // a solid frame instead, which a frameless window does not want.
  static void install_frame_style() {
    static const char kCss[] =
        "window.solid-csd { padding: 0; margin: 0; border: none; box-shadow: none; }\n"
        ".solid-csd decoration { border: none; box-shadow: none; margin: 0; padding: 0; }\n";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  // A top-level window around the view: title, default size, least size (when one
  // is given), the page's background, and the load and closing signals wired.
  GtkWidget* new_view_window(WebKitWebView* web_view, const std::string& title, int width,
                             int height, int min_width, int min_height) {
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
    g_signal_connect(web_view, "close", G_CALLBACK(on_view_close), window);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    return window;
  }

  std::expected<void, std::string> create_main() {
    const MainWindowConfig& config = context->main_window;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm, std::string(kBridgeHandler).c_str(), nullptr);
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_bridge_message), this);
    std::string allow = std::string(kPageOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    std::string source = bridge_script(secret);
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

  std::expected<void, std::string> create_second(SecondWindow spec) {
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
    views[spec.label] = std::move(view);

    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_second_policy), this);

    webkit_web_view_load_uri(web_view, spec.url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return {};
  }

  // --- automation (test build) ----------------------------------------------

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return self->main ? self->main->view : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "corvane-launcher");
    webkit_application_info_set_version(info, 0, 2, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
  }

  // --- choosers ------------------------------------------------------------

  std::vector<fs::path> choose(GtkFileChooserAction action, std::string_view title,
                               const std::vector<FileFilter>& filters, bool many) {
    struct Pending {
      std::promise<std::vector<fs::path>> promise;
      GMainLoop* nested = nullptr;
    };
    auto pending = std::make_shared<Pending>();
    auto future = pending->promise.get_future();
    std::string title_text(title);
    bool nested = on_main_thread();
    if (nested) pending->nested = g_main_loop_new(nullptr, FALSE);

    auto show = [this, pending, action, title_text, filters, many] {
      GtkWindow* parent = main ? GTK_WINDOW(main->window) : nullptr;
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(title_text.c_str(), parent, action, nullptr, nullptr);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), many ? TRUE : FALSE);
      for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
      auto* keep = new std::shared_ptr<Pending>(pending);
      g_signal_connect_data(
          chooser, "response",
          G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
            std::vector<fs::path> chosen;
            // Escape answers DELETE_EVENT: everything but ACCEPT is a cancel.
            if (response == GTK_RESPONSE_ACCEPT) {
              GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
              for (GSList* n = names; n != nullptr; n = n->next) {
                chosen.emplace_back(static_cast<char*>(n->data));
                g_free(n->data);
              }
              g_slist_free(names);
            }
            p->promise.set_value(std::move(chosen));
            if (p->nested) g_main_loop_quit(p->nested);
            g_object_unref(dialog);
          }),
          keep, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
          GConnectFlags(0));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    };

    if (nested) {
      show();
      g_main_loop_run(pending->nested);
      g_main_loop_unref(pending->nested);
      pending->nested = nullptr;
    } else {
      post_to_main(show);
    }
    return future.get();
  }
};

// ---------------------------------------------------------------------------

GtkShell::GtkShell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->options = options;
}

GtkShell::~GtkShell() = default;

void GtkShell::set_services(Services* services) { impl_->services = services; }
void GtkShell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}
void GtkShell::set_window_event_handler(WindowEventHandler handler) {
  impl_->window_event_handler = std::move(handler);
}

std::expected<int, std::string> GtkShell::run(const AppContext& context) {
  Impl& s = *impl_;
  s.main_thread = std::this_thread::get_id();
  s.context = &context;
  if (sodium_init() < 0) return std::unexpected(std::string("no source of random bytes"));
  s.secret = random_secret();

  g_set_prgname("corvane-launcher");
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display"));
  gdk_set_program_class("corvane-launcher");  // after GTK has set its own

  if (!context.icon.pixels.empty()) {
    auto* pixels = new std::vector<std::uint8_t>(context.icon.pixels);
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon.width, context.icon.height,
        context.icon.width * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        pixels);
    // X11 window icons are limited to 64K pixels in all: hand the window system
    // scaled copies of the 512 x 512 picture.
    GList* list = nullptr;
    for (int size : {128, 64, 48, 32, 16})
      list = g_list_append(list, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER));
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
    g_object_unref(icon);
  }

  Impl::install_frame_style();
  // The web view's own stores (cookies of the map window, caches) are kept
  // under the application identifier.
  std::string data_dir = (xdg_data_dir().value_or(app_data_dir()) / context.identifier).string();
  std::string cache_dir = (xdg_cache_dir().value_or(app_data_dir()) / context.identifier).string();
  WebKitWebsiteDataManager* stores = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  s.web_context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", stores, nullptr));
  g_object_unref(stores);
  webkit_web_context_register_uri_scheme(s.web_context, std::string(kPageScheme).c_str(),
                                         &Impl::on_page_request, &s, nullptr);
  webkit_web_context_register_uri_scheme(s.web_context, std::string(kFileScheme).c_str(),
                                         &Impl::on_file_request, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(s.web_context, TRUE);
    g_signal_connect(s.web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &s);
  }
  g_signal_connect(s.web_context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  if (auto made = s.create_main(); !made) return std::unexpected(made.error());

  s.loop = g_main_loop_new(nullptr, FALSE);
  s.running = true;
  {
    std::lock_guard lock(s.event_mutex);
    if (!s.event_queue.empty() && !s.event_flush_posted) {
      s.event_flush_posted = true;
      post_to_main([&s] { s.flush_events(); });
    }
  }
  g_main_loop_run(s.loop);
  s.running = false;
  return s.exit_status;
}

void GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  impl_->queue_event(std::string(event), dump_json(payload));
}

void GtkShell::minimize_main() {
  post_to_main([s = impl_.get()] {
    if (s->main) gtk_window_iconify(GTK_WINDOW(s->main->window));
  });
}

void GtkShell::unminimize_main() {
  post_to_main([s = impl_.get()] {
    if (s->main) gtk_window_deiconify(GTK_WINDOW(s->main->window));
  });
}

void GtkShell::focus_main() {
  post_to_main([s = impl_.get()] {
    if (s->main) gtk_window_present(GTK_WINDOW(s->main->window));
  });
}

void GtkShell::exit(int status) {
  post_to_main([s = impl_.get(), status] {
    s->exit_status = status;
    if (s->loop) g_main_loop_quit(s->loop);
  });
}

void GtkShell::restart() {
  post_to_main([] {
    // The same program again: an AppImage that updated itself is started from
    // its file, not from its old mounted image.
    std::string program = "/proc/self/exe";
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && appimage[0] == '/' &&
                                                        access(appimage, X_OK) == 0)
      program = appimage;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
      std::size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      args.emplace_back(raw, start, end - start);
      start = end + 1;
    }
    if (args.empty()) args.emplace_back("corvane-launcher");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  });
}

std::expected<void, std::string> GtkShell::open_external(std::string_view target) {
  std::string text(target);
  return impl_->call_on_main([text]() -> std::expected<void, std::string> {
    std::string uri = text;
    if (!text.empty() && text[0] == '/') {
      GError* error = nullptr;
      char* file_uri = g_filename_to_uri(text.c_str(), nullptr, &error);
      if (file_uri == nullptr) {
        std::string message = error ? error->message : "invalid path";
        if (error) g_error_free(error);
        return std::unexpected(message);
      }
      uri = file_uri;
      g_free(file_uri);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "cannot open";
      if (error) g_error_free(error);
      return std::unexpected(message);
    }
    return {};
  });
}

std::optional<fs::path> GtkShell::choose_folder(std::string_view title) {
  auto chosen = impl_->choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, false);
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

std::vector<fs::path> GtkShell::choose_files(std::string_view title,
                                             const std::vector<FileFilter>& filters) {
  return impl_->choose(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, true);
}

std::expected<void, std::string> GtkShell::open_window(SecondWindow spec) {
  return impl_->call_on_main(
      [s = impl_.get(), spec = std::move(spec)]() mutable { return s->create_second(std::move(spec)); });
}

}  // namespace corvane
