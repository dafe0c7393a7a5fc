#pragma once
// The shell's state shared by its parts (private to src/shell): the windows and
// their views, the event queue and the run's loop. Each group of members is
// defined in the file named beside it.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_restarts.hpp"
#include "shell/render_mode.hpp"

namespace corvane {

struct GtkShell::Impl {
  struct View {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool bridge = false;  // the page's script interface lives here
    bool ready = false;   // the page has loaded: events go straight in
    std::deque<std::pair<std::string, std::string>> pending;
    std::function<bool(const Navigation&)> on_navigation;
    std::string load_failed_heading;  // second windows: see SecondWindow
    bool shown = false;  // a page of the window has been committed since its process started
    std::string refused_redirect;  // of the load under way, refused by the navigation rule
    PageRestarts restarts;
    bool gave_up = false;  // the page's process kept ending: the failure page stays
    unsigned ended_pages = 0;  // how many of its pages' processes have ended
    std::string failure_text;  // "main": what its failure page says
  };

  GtkShell* owner = nullptr;
  ShellOptions options;
  // Expires with the shell: jobs posted to the main thread check it first.
  std::shared_ptr<char> alive = std::make_shared<char>();
  Services* services = nullptr;
  CommandHandler command_handler;
  WindowEventHandler window_event_handler;

  const AppContext* context = nullptr;
  std::string secret;
  std::string file_token;  // in every local-file URL the page is handed
  AccelerationPolicy render_policy = AccelerationPolicy::platform_default;  // chosen once per run
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  int exit_status = 0;
  std::atomic<bool> running{false};

  WebKitWebContext* web_context = nullptr;
  WebKitAutomationSession* automation = nullptr;  // test build; cleared when it goes
  std::map<std::string, std::unique_ptr<View>> views;
  View* main = nullptr;
  GdkEvent* last_press = nullptr;

  // Events from any thread, drained in order on the main thread.
  std::mutex event_mutex;
  std::deque<std::pair<std::string, std::string>> event_queue;
  bool event_flush_posted = false;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Runs fn on the main thread later, unless the shell has gone by then.
  template <class F>
  void post_while_alive(F fn) {
    post_to_main([guard = std::weak_ptr<char>(alive), fn = std::move(fn)]() mutable {
      if (!guard.expired()) fn();
    });
  }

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

  // page_scheme.cpp, local_file_scheme.cpp
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_file_request(WebKitURISchemeRequest* request, gpointer data);

  // bridge_messages.cpp
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data);

  // window_operations.cpp
  void window_operation(const std::string& name, Responder& responder);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);

  // shell_events.cpp
  void queue_event(std::string name, std::string payload);
  void flush_events();
  void deliver(View& view, const std::string& name, const std::string& payload);
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data);

  // navigation_policy.cpp
  static gboolean on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_second_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_second_load_failed(WebKitWebView* web_view, WebKitLoadEvent,
                                        gchar* failing_uri, GError* error, gpointer data);

  // page_process.cpp
  static void on_process_ended(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                               gpointer data);
  // "main" given up: the failure page under a title bar of GTK's own.
  void show_main_failure(WebKitWebProcessTerminationReason reason);
  // ... and when the failure page cannot be shown either: the title bar says it.
  void show_main_failure_in_title_bar();

  // shell_windows.cpp
  View* find_view(WebKitWebView* web_view);
  static void on_view_close(WebKitWebView*, gpointer window);
  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget* window, gpointer data);
  void window_event(const std::string& label, WindowEvent event);
  void load_page();
  void apply_view_settings(WebKitWebView* view);
  void set_background(GtkWidget* window, WebKitWebView* view);
  static void install_frame_style();
  GtkWidget* new_view_window(WebKitWebView* web_view, const std::string& title, int width,
                             int height, int min_width, int min_height);
  std::expected<void, std::string> create_main();
  std::expected<void, std::string> create_second(SecondWindow spec);
  // When the shell goes: no handler of its windows or web context may reach it
  // afterwards; its remaining windows go with it.
  void shut_down();

  // gtk_shell.cpp: the steps of a run
  // The run's secrets and rendering policy, then GTK under the program's names.
  std::expected<void, std::string> start_gtk();
  // The web context: its stores, the page and file schemes, no downloads.
  void create_web_context();
  // Hands the queued events over once the loop runs, and runs it until exit();
  // the exit status.
  int run_loop();

  // gtk_shell.cpp (test build): a WebDriver session may take over the window "main".
  void allow_automation();
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);

  // desktop_services.cpp
  // One chosen item: nullopt on cancel, a text when it is no local path.
  using Choice = std::expected<std::optional<std::filesystem::path>, std::string>;
  Choice choose(GtkFileChooserAction action, std::string_view title,
                const std::vector<FileFilter>& filters);
};

}  // namespace corvane
