// The shell with a real window under Xvfb: a fixture page drives the bridge
// and the events from inside and reports what it saw through a command.
// One test per process (the shell owns GTK for the whole run).
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/launcher_main.hpp"
#include "core/runtime.hpp"
#include "model/app_state.hpp"
#include "shell/gtk_shell.hpp"
#include "site/map.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane {
AssetTable bridge_fixture_assets();  // tests/shell/fixture_bridge
}

namespace corvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

AppContext fixture_context() {
  AppContext context;
  context.product_name = "Corvane";
  context.version = "9.9.9";
  context.identifier = "online.corvane.launcher";
  context.assets = bridge_fixture_assets();
  context.site_origin = "https://site.test";
  return context;
}

// Ends the loop with 99 when a test hangs.
class Watchdog {
 public:
  Watchdog(Shell& shell, std::chrono::seconds limit)
      : thread_([this, &shell, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) shell.exit(99);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// The longest a run may take before it counts as hung: starting the web views'
// processes takes half a minute and more on a busy machine.
constexpr auto kHangLimit = 120s;

// Runs the shell's loop under the watchdog.
std::expected<int, std::string> run_watched(GtkShell& shell) {
  Watchdog watchdog(shell, kHangLimit);
  return shell.run(fixture_context());
}

struct Fixture {
  test::TempHome home;
  GtkShell shell;
  AppState state{test::sample_catalog(), default_settings()};
  Runtime runtime;
  Endpoints endpoints = built_in_endpoints();
  Services services{state, shell, runtime, endpoints};
  Fixture() { shell.set_services(&services); }
};

TEST(GtkShellWindow, BridgeAndEvents) {
  Fixture f;
  GtkShell& shell = f.shell;
  std::vector<std::thread> workers;
  json report;

  // Sent before the window exists: held until the page is ready, in order.
  for (int i = 0; i < 20; ++i) shell.emit("tick", json{{"n", i}});

  shell.set_command_handler([&](Call& call) -> bool {
    const std::string& name = call.name;
    auto reply = call.reply;
    if (name == "echo") {
      reply->resolve(call.args);
    } else if (name == "answer_later") {
      workers.emplace_back([reply] {
        std::this_thread::sleep_for(30ms);
        reply->resolve("later");
      });
    } else if (name == "fail") {
      reply->reject(command_error_new(ErrorCode::io, "нет доступа"));
    } else if (name == "refuse") {
      reply->refuse("invalid args `x` for command `refuse`: missing required key");
    } else if (name == "answer_twice") {
      reply->resolve(1);
      reply->resolve(2);
      reply->refuse("late");
    } else if (name == "send_late_ticks") {
      workers.emplace_back([&shell, reply] {
        for (int i = 20; i < 40; ++i) shell.emit("tick", json{{"n", i}});
        reply->resolve(nullptr);
      });
    } else if (name == "send_one_tick") {
      shell.emit("tick", json{{"n", 99}});
      reply->resolve(nullptr);
    } else if (name == "report") {
      report = call.args;
      reply->resolve(nullptr);
      shell.exit(7);
    } else {
      return false;
    }
    return true;
  });

  auto status = run_watched(shell);
  for (auto& w : workers) w.join();

  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_EQ(*status, 7) << "the page did not report";
  json ticks = json::array();
  for (int i = 0; i < 40; ++i) ticks.push_back(i);
  EXPECT_EQ(report["ticks"], ticks);
  const json& answers = report["answers"];
  EXPECT_EQ(answers["echo"], (json{{"ok", {{"text", "привет"}, {"n", {1, 2}}}}}));
  EXPECT_EQ(answers["later"], (json{{"ok", "later"}}));
  EXPECT_EQ(answers["fail"], (json{{"error", {{"code", "io"}, {"message", "нет доступа"}}}}));
  EXPECT_EQ(answers["refuse"],
            (json{{"error", "invalid args `x` for command `refuse`: missing required key"}}));
  EXPECT_EQ(answers["missing"], (json{{"error", "command not_routed not found"}}));
  EXPECT_EQ(answers["twice"], (json{{"ok", 1}}));
  EXPECT_EQ(answers["version"], (json{{"ok", "9.9.9"}}));
  json parallel = json::array();
  for (int i = 0; i < 30; ++i) parallel.push_back(i);
  EXPECT_EQ(answers["parallel"], parallel);
  EXPECT_EQ(report["afterStop"], 0);
}

GtkWindow* toplevel_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t != nullptr && std::string_view(t) == title) found = GTK_WINDOW(w->data);
  }
  g_list_free(all);
  return found;
}

// Closes the main window from the loop, once it is idle.
void close_main_when_idle() {
  g_idle_add(+[](gpointer) -> gboolean {
    if (GtkWindow* main = toplevel_titled("Corvane")) gtk_window_close(main);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// Closing "main" ends the run with 0 although the second window stays open;
// opening the second window again only brings it forward.
TEST(GtkShellWindow, MainClosesWhileSecondWindowIsOpen) {
  Fixture f;
  GtkShell& shell = f.shell;
  std::mutex mutex;
  std::condition_variable navigated;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, bool>> navigations;
  std::vector<std::expected<void, std::string>> opened;
  std::thread worker;

  shell.set_window_event_handler([&](Shell& s, std::string_view label, WindowEvent event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::string(label) +
                       (event == WindowEvent::destroyed ? ":destroyed" : ":close_requested"));
    }
    main_window_event_handler(s, label, event);
  });
  bool started = false;
  shell.set_command_handler([&](Call& call) -> bool {
    if (started) return false;
    started = true;
    call.reply->resolve(nullptr);
    worker = std::thread([&] {
      for (int i = 0; i < 2; ++i) {
        SecondWindow spec;
        spec.label = "site-map";
        spec.title = "Corvane: карта";
        spec.url = "about:blank";
        spec.width = 640;
        spec.height = 480;
        spec.min_width = 400;
        spec.min_height = 300;
        spec.on_navigation = [&](const Navigation& navigation) {
          {
            std::lock_guard lock(mutex);
            navigations.emplace_back(navigation.url, navigation.new_window);
          }
          navigated.notify_all();
          return true;
        };
        auto result = shell.open_window(std::move(spec));
        std::lock_guard lock(mutex);
        opened.push_back(result);
      }
      // "main" goes once the second window has begun to load.
      {
        std::unique_lock lock(mutex);
        navigated.wait_for(lock, kHangLimit, [&] { return !navigations.empty(); });
      }
      close_main_when_idle();
    });
    return true;
  });

  auto status = run_watched(shell);
  if (worker.joinable()) worker.join();

  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 0);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].has_value());
  EXPECT_TRUE(opened[1].has_value());
  EXPECT_EQ(events, (std::vector<std::string>{"main:close_requested", "main:destroyed"}));
  EXPECT_NE(toplevel_titled("Corvane: карта"), nullptr) << "the second window went too";
  int count = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(w->data)); t && std::string_view(t) == "Corvane: карта") ++count;
  g_list_free(all);
  EXPECT_EQ(count, 1) << "opening the label again made a second window";
  ASSERT_FALSE(navigations.empty()) << "the second window never asked its navigation rule";
  for (const auto& [url, new_window] : navigations) {
    EXPECT_EQ(url, "about:blank");
    EXPECT_FALSE(new_window);
  }
}

// A shell that goes takes its windows along, and nothing it left behind (a
// window still loading, an event posted after the loop ended) reaches it
// later: a second shell in the same process runs undisturbed.
TEST(GtkShellWindow, ShellGoesWithItsWindows) {
  {
    Fixture f;
    GtkShell& shell = f.shell;
    std::thread worker;
    bool started = false;
    shell.set_window_event_handler(&main_window_event_handler);
    shell.set_command_handler([&](Call& call) -> bool {
      if (started) return false;
      started = true;
      call.reply->resolve(nullptr);
      worker = std::thread([&shell] {
        SecondWindow spec;
        spec.label = "site-map";
        spec.title = "Corvane: карта";
        spec.url = "about:blank";
        spec.on_navigation = [](const Navigation&) { return true; };
        (void)shell.open_window(std::move(spec));
        close_main_when_idle();
      });
      return true;
    });
    auto status = run_watched(shell);
    if (worker.joinable()) worker.join();
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0);
    GtkWindow* left = toplevel_titled("Corvane: карта");
    ASSERT_NE(left, nullptr);
    // Still busy when the shell goes: a navigation on its way and an event.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(left))), "about:blank#later");
    shell.emit("tick", json{{"n", 1}});
  }
  EXPECT_EQ(toplevel_titled("Corvane: карта"), nullptr) << "the second window outlived its shell";

  Fixture g;
  g.shell.set_command_handler([&](Call& call) -> bool {
    call.reply->resolve(nullptr);
    g.shell.exit(7);
    return true;
  });
  auto status = run_watched(g.shell);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 7);
}

// The text of a script's answer in view, or "" when it failed.
std::string evaluate(WebKitWebView* view, const char* script) {
  struct Wait {
    std::string text;
    bool done = false;
  } wait;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          char* text = jsc_value_to_string(value);
          w->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  return wait.text;
}

// With the site down the map window shows the launcher's own page, readable on
// its dark ground, with the web view's failure text under the heading.
TEST(GtkShellWindow, MapWindowWithTheSiteDownShowsItsOwnPage) {
  Fixture f;
  GtkShell& shell = f.shell;
  int port = 0;
  {
    // A port that was just free: nothing listens there.
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    ASSERT_TRUE(g_socket_bind(socket, any, FALSE, nullptr));
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    g_object_unref(socket);
  }
  const std::string site = "https://127.0.0.1:" + std::to_string(port);
  std::expected<void, std::string> opened = std::unexpected(std::string("not asked"));
  json seen;
  std::thread worker;
  bool started = false;
  shell.set_command_handler([&](Call& call) -> bool {
    if (started) return false;
    started = true;
    call.reply->resolve(nullptr);
    worker = std::thread([&] {
      auto spec = map_window(SiteConfig{site}, "#page-loader", {});
      opened = spec ? shell.open_window(std::move(*spec)) : std::unexpected(std::string("no window"));
      // Looks again every 50 ms until the failure has been shown (or the
      // watchdog ends the run).
      g_timeout_add(50, +[](gpointer data) -> gboolean {
        auto& out = *static_cast<json*>(data);
        GtkWindow* map = toplevel_titled("Corvane: карта");
        if (map == nullptr) return G_SOURCE_REMOVE;
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(map)));
        const char* probe =
            "(() => { const h = document.querySelector('h1'); const p = document.querySelector('p');"
            " if (!h || h.textContent !== 'Не удалось открыть карту') return '';"
            " const s = getComputedStyle(document.body), t = getComputedStyle(p);"
            " return JSON.stringify({title: document.title, heading: h.textContent, failure: p.textContent,"
            " ground: s.backgroundColor, text: s.color, failureColour: t.color, scripts: document.scripts.length});"
            " })()";
        std::string text = evaluate(view, probe);
        if (text.empty()) return G_SOURCE_CONTINUE;
        out = json::parse(text);
        if (GtkWindow* main = toplevel_titled("Corvane")) gtk_window_close(main);
        return G_SOURCE_REMOVE;
      }, &seen);
    });
    return true;
  });
  shell.set_window_event_handler(&main_window_event_handler);

  auto status = run_watched(shell);
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_EQ(*status, 0) << "the map window never showed the launcher's page";
  EXPECT_EQ(seen["title"], "Не удалось открыть карту");
  EXPECT_EQ(seen["heading"], "Не удалось открыть карту");
  std::string failure = seen["failure"];
  EXPECT_FALSE(failure.empty());
  EXPECT_NE(failure, "Не удалось открыть карту");
  EXPECT_NE(failure.find("127.0.0.1"), std::string::npos) << failure;  // the web view's own text
  EXPECT_EQ(seen["ground"], "rgb(20, 11, 13)");
  EXPECT_EQ(seen["text"], "rgb(236, 226, 214)");
  EXPECT_EQ(seen["failureColour"], "rgb(169, 151, 143)");
  EXPECT_EQ(seen["scripts"], 0);
}

}  // namespace
}  // namespace corvane
