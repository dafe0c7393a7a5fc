// The shell with a real window under Xvfb: a fixture page drives the bridge
// and the events from inside and reports what it saw through a command.
// One test per process (the shell owns GTK for the whole run).
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/launcher_main.hpp"
#include "core/runtime.hpp"
#include "model/app_state.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_restarts.hpp"
#include "site/map.hpp"
#include "support/command_harness.hpp"
#include "support/https_server.hpp"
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
std::expected<int, std::string> run_watched(GtkShell& shell, const AppContext& context = fixture_context()) {
  Watchdog watchdog(shell, kHangLimit);
  return shell.run(context);
}

struct Fixture {
  test::TempHome home;
  GtkShell shell;
  AppState state{test::sample_catalog(), default_settings()};
  Runtime runtime;
  Endpoints endpoints = built_in_endpoints();
  Services services{state, shell, runtime, endpoints};
  explicit Fixture(ShellOptions options = {}) : shell(std::move(options)) {
    shell.set_services(&services);
  }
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

// A listener that only counts: any connection to it is a request that should
// never have been made.
class Tripwire {
 public:
  explicit Tripwire(const char* address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address, &at.sin_addr);
    socklen_t size = sizeof at;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      throw std::runtime_error(std::string("cannot listen on ") + address);
    port_ = ntohs(at.sin_port);
  }
  ~Tripwire() { close(fd_); }
  Tripwire(const Tripwire&) = delete;
  Tripwire& operator=(const Tripwire&) = delete;
  int port() const { return port_; }
  // Connections made so far.
  int connections() {
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
      close(c);
      ++count_;
    }
    return count_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int count_ = 0;
};

// The map page's address redirects off the site: the window loads nothing from
// there and shows the launcher's own page, naming where it was sent, for each
// shape of such a redirect in turn.
TEST(GtkShellWindow, MapWindowRedirectedOffTheSiteShowsItsOwnPage) {
  test::TestCa ca;
  Tripwire plain("127.0.0.1"), other("127.0.0.2");
  std::vector<std::string> targets;
  std::atomic<std::size_t> now{0};
  test::HttpsServer site(ca, [&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/map" && now < targets.size())
      response.set_redirect(targets[now], 302);
    else
      response.status = 404;
  });
  const std::string plain_at = "127.0.0.1:" + std::to_string(plain.port());
  const std::string other_at = "127.0.0.2:" + std::to_string(other.port());
  targets = {
      "http://" + plain_at + "/map",                                           // plain http
      "https://" + other_at + "/map",                                          // another host
      "https://127.0.0.1:" + std::to_string(site.port()) + "@" + other_at + "/map",  // another authority
  };
  const std::vector<std::string> named = {plain_at, other_at, other_at};

  Fixture f(ShellOptions{.automation = true, .tls_leaf_file = ca.cert_file().string()});
  GtkShell& shell = f.shell;
  struct Run {
    GtkShell* shell;
    std::string site;
    std::atomic<std::size_t>* now;
    std::size_t total;
    bool open = false;
    std::vector<json> seen;
    std::vector<std::string> failures;
  } run{&shell, site.origin(), &now, targets.size()};
  bool started = false;
  shell.set_command_handler([&](Call& call) -> bool {
    if (started) return false;
    started = true;
    call.reply->resolve(nullptr);
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto& r = *static_cast<Run*>(data);
      if (!r.open) {
        auto spec = map_window(SiteConfig{r.site}, "#page-loader", {});
        auto opened = spec ? r.shell->open_window(std::move(*spec)) : std::unexpected(std::string("no window"));
        if (!opened) r.failures.push_back(opened.error());
        r.open = true;
        return G_SOURCE_CONTINUE;
      }
      GtkWindow* map = toplevel_titled("Corvane: карта");
      if (map == nullptr) return G_SOURCE_CONTINUE;
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(map)));
      std::string text = evaluate(view,
          "(() => { const h = document.querySelector('h1'); const p = document.querySelector('p');"
          " if (!h || !p) return '';"
          " return JSON.stringify({heading: h.textContent, failure: p.textContent}); })()");
      if (text.empty()) return G_SOURCE_CONTINUE;
      r.seen.push_back(json::parse(text));
      gtk_widget_destroy(GTK_WIDGET(map));
      r.open = false;
      if (++*r.now < r.total) return G_SOURCE_CONTINUE;
      if (GtkWindow* main = toplevel_titled("Corvane")) gtk_window_close(main);
      return G_SOURCE_REMOVE;
    }, &run);
    return true;
  });
  shell.set_window_event_handler(&main_window_event_handler);

  auto status = run_watched(shell);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(run.failures.empty()) << run.failures.front();
  ASSERT_EQ(*status, 0) << "the map window never showed the launcher's page after "
                        << run.seen.size() << " of " << targets.size() << " redirects";
  ASSERT_EQ(run.seen.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(run.seen[i]["heading"], "Не удалось открыть карту");
    std::string failure = run.seen[i]["failure"];
    EXPECT_NE(failure.find(named[i]), std::string::npos) << failure;
  }
  EXPECT_EQ(site.requests(), static_cast<int>(targets.size()));
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_EQ(other.connections(), 0);
}

// A file under /proc whole, or empty when it cannot be read.
std::string read_proc_file(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return got < 0 ? std::string() : text;
}

// The page processes among this process's descendants that are still running
// and not in `ended`: this test started every one of them.
std::vector<pid_t> own_page_processes(const std::set<pid_t>& ended) {
  std::map<pid_t, std::vector<std::pair<pid_t, std::string>>> children;  // parent: (child, name)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends meanwhile fails the read (ESRCH): it is simply not listed.
    std::string stat = read_proc_file(entry.path() / "stat");
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = stat[close + 2];
    pid_t parent = std::atoi(stat.c_str() + close + 4);
    if (state != 'Z') children[parent].emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    pid_t at = todo.back();
    todo.pop_back();
    for (const auto& [pid, name] : children[at]) {
      todo.push_back(pid);
      // The kernel keeps 15 characters of a name.
      if (name == std::string("WebKitWebProcess").substr(0, 15) && !ended.contains(pid)) found.push_back(pid);
    }
  }
  return found;
}

// Ends the one page process of the window "main" (the only window open) with
// SIGKILL; a text when there is not exactly one to end.
std::string end_page_process(std::set<pid_t>& ended) {
  auto found = own_page_processes(ended);
  if (found.size() != 1) return "page processes found: " + std::to_string(found.size());
  if (kill(found.front(), SIGKILL) != 0) return "kill failed";
  ended.insert(found.front());
  return {};
}

AppContext restart_context() {
  AppContext context = fixture_context();
  context.main_window.page = "restart.html";
  return context;
}

// The page's process ends while the page waits for an answer: the page comes
// back, asks again, and gets its own answer, not the one owed to the ended
// page (given while the new page's call is pending).
TEST(GtkShellWindow, EndedPageProcessLoadsThePageAgain) {
  Fixture f;
  GtkShell& shell = f.shell;
  std::set<pid_t> ended;
  std::vector<std::string> failures;
  std::shared_ptr<Responder> owed;
  int hellos = 0;
  json report;
  shell.set_command_handler([&](Call& call) -> bool {
    if (call.name == "hello") {
      if (++hellos == 1) {
        owed = call.reply;
        if (std::string failed = end_page_process(ended); !failed.empty()) {
          failures.push_back(failed);
          shell.exit(98);
        }
      } else {
        owed->resolve("stale");
        call.reply->resolve("fresh");
      }
    } else if (call.name == "report") {
      report = call.args;
      call.reply->resolve(nullptr);
      shell.exit(7);
    } else {
      return false;
    }
    return true;
  });

  auto status = run_watched(shell, restart_context());
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_TRUE(failures.empty()) << failures.front();
  ASSERT_EQ(*status, 7) << "the page did not come back after its process ended";
  EXPECT_EQ(hellos, 2);
  EXPECT_EQ(report["answer"], (json{{"ok", "fresh"}}));
}

// An answer owed to a page whose process ended goes nowhere; the page loaded
// since hears which command's answer was lost (and only of that one: answers
// it got itself are not told again).
TEST(GtkShellWindow, AnAnswerOwedToAnEndedPageIsToldToTheNextPage) {
  Fixture f;
  GtkShell& shell = f.shell;
  std::set<pid_t> ended;
  std::vector<std::string> failures;
  std::shared_ptr<Responder> owed;
  int hellos = 0;
  json report;
  shell.set_command_handler([&](Call& call) -> bool {
    if (call.name == "hello") {
      if (++hellos > 1) {
        call.reply->resolve("fresh");
        return true;
      }
      owed = call.reply;
      if (std::string failed = end_page_process(ended); !failed.empty()) {
        failures.push_back(failed);
        shell.exit(98);
      }
    } else if (call.name == "ready") {
      owed->resolve("for the ended page");
      call.reply->resolve(nullptr);
    } else if (call.name == "report") {
      report = call.args;
      call.reply->resolve(nullptr);
      shell.exit(7);
    } else {
      return false;
    }
    return true;
  });

  AppContext context = fixture_context();
  context.main_window.page = "lost.html";
  auto status = run_watched(shell, context);
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_TRUE(failures.empty()) << failures.front();
  ASSERT_EQ(*status, 7) << "the page loaded again heard of no lost answer";
  EXPECT_EQ(hellos, 2);
  EXPECT_EQ(report["lost"], json::array({json{{"command", "hello"}}}));
}

// A GTK button of the window's title bar with the style class (GTK's own
// window buttons are internal children, hence forall).
GtkWidget* title_button(GtkWidget* widget, const char* style_class) {
  if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), style_class))
    return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    const char* style_class;
    GtkWidget* found = nullptr;
  } search{style_class};
  gtk_container_forall(GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer data) {
    auto* s = static_cast<Search*>(data);
    if (s->found == nullptr) s->found = title_button(child, s->style_class);
  }, &search);
  return search.found;
}

// The page's process ends on every load: after the third end within a minute
// the window shows the failure page under a title bar of its own and loads
// nothing more. When the failure page's process ends too, the title bar says
// what the page said, under the window's title; its close button, clicked as a player would, closes the
// window.
TEST(GtkShellWindow, PageProcessEndingRepeatedlyShowsTheFailurePage) {
  Fixture f;
  GtkShell& shell = f.shell;
  struct Seen {
    std::set<pid_t> ended;
    std::vector<std::string> failures;
    json page;
    bool failure_page_ended = false;
    std::string title, subtitle;
    bool clicked = false;
  } seen;
  int hellos = 0;
  shell.set_command_handler([&](Call& call) -> bool {
    if (call.name != "hello") return false;
    ++hellos;
    call.reply->resolve(nullptr);
    if (std::string failed = end_page_process(seen.ended); !failed.empty()) {
      seen.failures.push_back(failed);
      shell.exit(98);
    }
    if (hellos > 1) return true;
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto& s = *static_cast<Seen*>(data);
      GtkWindow* main = toplevel_titled("Corvane");
      if (main == nullptr) return G_SOURCE_REMOVE;
      if (s.page.is_null()) {
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(main)));
        std::string text = evaluate(view,
            "(() => { const h = document.querySelector('h1'); const p = document.querySelector('p');"
            " if (!h || !p) return '';"
            " return JSON.stringify({heading: h.textContent, failure: p.textContent,"
            " shell: typeof window.shell, url: location.href}); })()");
        if (text.empty()) return G_SOURCE_CONTINUE;
        s.page = json::parse(text);
      }
      GtkWidget* bar = gtk_window_get_titlebar(main);
      if (!GTK_IS_HEADER_BAR(bar)) {
        s.failures.push_back("the failure page came without a title bar");
        gtk_window_close(main);
        return G_SOURCE_REMOVE;
      }
      if (!s.failure_page_ended) {
        if (std::string failed = end_page_process(s.ended); !failed.empty()) {
          s.failures.push_back("the failure page's process: " + failed);
          gtk_window_close(main);
          return G_SOURCE_REMOVE;
        }
        s.failure_page_ended = true;
        return G_SOURCE_CONTINUE;
      }
      const char* subtitle = gtk_header_bar_get_subtitle(GTK_HEADER_BAR(bar));
      if (subtitle == nullptr) return G_SOURCE_CONTINUE;
      s.title = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
      s.subtitle = subtitle;
      GtkWidget* close = title_button(bar, "close");
      if (close == nullptr || !gtk_widget_get_mapped(close) || gtk_widget_get_allocated_width(close) < 2)
        return G_SOURCE_CONTINUE;
      int x = 0, y = 0, left = 0, top = 0;
      gtk_widget_translate_coordinates(close, GTK_WIDGET(main), gtk_widget_get_allocated_width(close) / 2,
                                       gtk_widget_get_allocated_height(close) / 2, &x, &y);
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &left, &top);
      std::string click = "xdotool mousemove --sync " + std::to_string(left + x) + " " +
                          std::to_string(top + y) + " click 1";
      s.clicked = g_spawn_command_line_async(click.c_str(), nullptr);
      return G_SOURCE_REMOVE;
    }, &seen);
    return true;
  });
  shell.set_window_event_handler(&main_window_event_handler);

  auto status = run_watched(shell, restart_context());
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_TRUE(seen.failures.empty()) << seen.failures.front();
  ASSERT_EQ(*status, 0) << "the window was not closed by its close button; page seen: " << seen.page.dump();
  EXPECT_TRUE(seen.clicked);
  EXPECT_EQ(hellos, PageRestarts::kMostEnds) << "the page was loaded again after it was given up";
  const std::string text =
      "Процесс страницы трижды за минуту завершился аварийно. Закройте окно и запустите лаунчер снова.";
  EXPECT_EQ(seen.page["heading"], "Страница лаунчера не работает");
  EXPECT_EQ(seen.page["failure"], text);
  EXPECT_EQ(seen.page["shell"], "undefined");
  EXPECT_EQ(seen.page["url"], "about:blank");
  EXPECT_EQ(seen.title, "Corvane");
  EXPECT_EQ(seen.subtitle, "Страница лаунчера не работает. " + text);
}

// The map window's page process ends: the map is loaded again, twice; the
// third end within a minute leaves the window's failure page, and the map is
// not asked for again. "main" is left alone throughout.
TEST(GtkShellWindow, MapWindowPageProcessEnding) {
  test::TestCa ca;
  test::HttpsServer site(ca, [](const httplib::Request& request, httplib::Response& response) {
    if (request.path != "/map") {
      response.status = 404;
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content("<!doctype html><title>map</title><p>map</p>", "text/html");
  });
  Fixture f(ShellOptions{.automation = true, .tls_leaf_file = ca.cert_file().string()});
  GtkShell& shell = f.shell;
  struct Run {
    GtkShell* shell;
    test::HttpsServer* site;
    std::set<pid_t> known;  // "main"'s page process, and each map process once ended
    int ends = 0;
    std::vector<std::string> failures;
    json page;
    int hellos = 0;
  } run{&shell, &site};
  shell.set_command_handler([&](Call& call) -> bool {
    if (call.name != "hello") return false;
    call.reply->resolve(nullptr);
    if (++run.hellos > 1) return true;  // "main" came back: see below
    for (pid_t pid : own_page_processes({})) run.known.insert(pid);
    auto spec = map_window(SiteConfig{site.origin()}, "#page-loader", {});
    auto opened = spec ? shell.open_window(std::move(*spec)) : std::unexpected(std::string("no window"));
    if (!opened) {
      run.failures.push_back(opened.error());
      shell.exit(98);
      return true;
    }
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto& r = *static_cast<Run*>(data);
      if (r.ends < PageRestarts::kMostEnds) {
        // Ended once the map has been asked for again since the last end.
        if (r.site->requests() != r.ends + 1) return G_SOURCE_CONTINUE;
        auto found = own_page_processes(r.known);
        if (found.size() != 1) return G_SOURCE_CONTINUE;
        if (kill(found.front(), SIGKILL) != 0) {
          r.failures.push_back("kill failed");
          r.shell->exit(98);
          return G_SOURCE_REMOVE;
        }
        r.known.insert(found.front());
        ++r.ends;
        return G_SOURCE_CONTINUE;
      }
      GtkWindow* map = toplevel_titled("Corvane: карта");
      if (map == nullptr) return G_SOURCE_REMOVE;
      std::string text = evaluate(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(map))),
          "(() => { const h = document.querySelector('h1');"
          " return h ? JSON.stringify({heading: h.textContent,"
          " failure: document.querySelector('p').textContent}) : ''; })()");
      if (text.empty()) return G_SOURCE_CONTINUE;
      r.page = json::parse(text);
      if (GtkWindow* main = toplevel_titled("Corvane")) gtk_window_close(main);
      return G_SOURCE_REMOVE;
    }, &run);
    return true;
  });
  shell.set_window_event_handler(&main_window_event_handler);

  auto status = run_watched(shell, restart_context());
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_TRUE(run.failures.empty()) << run.failures.front();
  ASSERT_EQ(*status, 0) << "the map window did not show its failure page; ends: " << run.ends
                        << ", map requests: " << site.requests();
  EXPECT_EQ(site.requests(), PageRestarts::kMostEnds);
  EXPECT_EQ(run.page["heading"], "Не удалось открыть карту");
  EXPECT_EQ(run.page["failure"],
            "Процесс страницы трижды за минуту завершился аварийно. Закройте окно и откройте его снова.");
  EXPECT_EQ(run.hellos, 1) << "\"main\" was loaded again";
}

}  // namespace
}  // namespace corvane
