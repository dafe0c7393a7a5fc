#include "app/launcher_main.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/commands.hpp"
#include "app/desktop.hpp"
#include "core/build_config.hpp"
#include "core/dispatcher.hpp"
#include "core/endpoints.hpp"
#include "core/file_size_signal.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "game/folder.hpp"
#include "game/version.hpp"
#include "model/app_state.hpp"
#include "model/catalog.hpp"
#include "model/server_access.hpp"
#include "model/settings.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"
#include "update/installer.hpp"

namespace corvane {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// The start of the error line when the server list cannot be read.
constexpr std::string_view kBuiltInCatalog = "servers.json собран вместе с лаунчером: ";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The built-in server list; a test build may name another file.
std::string server_list_text(const LaunchOptions& options) {
  if (options.test_build)
    if (const char* path = std::getenv("CORVANE_TEST_SERVERS_JSON"); path && *path) {
      auto text = read_file(path);
      if (!text) fail(std::string(kBuiltInCatalog) + error_text(text.error()));
      return *text;
    }
  return std::string(build::kServersJson);
}

struct ContextJob {
  AssetTable assets;
  const Endpoints* endpoints = nullptr;
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->context = build_app_context(job->assets, *job->endpoints);
  return nullptr;
}

// What an install killed together with its cleaning process left beside the
// AppImage (the old AppImage's last name among it), removed on a thread of its
// own: the window never waits for the disk.
void start_install_sweep() {
  try {
    std::thread(&update::sweep_install_folders).detach();
  } catch (const std::system_error&) {
    // No thread now: the next install sweeps them.
  }
}

}  // namespace

void main_window_event_handler(Shell& shell, std::string_view label, WindowEvent event) {
  if (label == "main" && event == WindowEvent::destroyed) shell.exit(0);
}

void launcher_main(const LaunchOptions& options) {
  // The test build's peers come from its environment; the product reads no
  // configuration but its settings file.
  const Endpoints endpoints = options.test_build ? endpoints_from_environment() : built_in_endpoints();
  // Before anything is written: under a file-size limit a write fails instead.
  catch_file_size_signal();

  // 1. Desktop entry and icon (best effort).
  write_desktop_integration();

  // 2. Server catalog.
  auto catalog = parse_server_catalog(server_list_text(options));
  if (!catalog) fail(std::string(kBuiltInCatalog) + catalog.error());

  // 3-5. Settings, normalised in memory only.
  Settings settings = load_settings(settings_path());
  normalise_selected_server(settings, *catalog);
  normalise_game_path(settings);

  // 6-8. Shell, state, command handler, window rule.
  GtkShell shell(ShellOptions{.automation = options.test_build, .tls_leaf_file = endpoints.tls_leaf_file});
  const std::optional<std::string> game_path = settings.gamePath;
  auto state = std::make_unique<AppState>(std::move(*catalog), std::move(settings));
  // The game's version is read from the start, not once the page has loaded and
  // asked: the first state finds it read, or waits on the cache lock for the
  // query under way. The state lives until the process ends.
  if (game_path)
    if (auto query = start_game_version_query(state->gameVersionCache, *game_path)) query->detach();
  start_install_sweep();
  auto runtime = std::make_unique<Runtime>();
  auto services = std::make_unique<Services>(Services{*state, shell, *runtime, endpoints});
  const CommandTable table = build_command_table();
  shell.set_services(services.get());
  shell.set_command_handler([&table](Call& call) { return dispatch_command(table, call); });
  shell.set_window_event_handler(&main_window_event_handler);

  // 9. The application context, on a thread with an 8 MiB stack.
  ContextJob job{page_assets(), &endpoints, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail("unable to create thread with 8MiB stack: " + errno_text(rc));
  pthread_join(thread, nullptr);

  // 10. The shell's event loop until the window "main" goes.
  auto status = shell.run(*job.context);
  if (!status) fail("не удалось запустить лаунчер: " + status.error());
  // Nothing is stopped at exit: commands still running are cut off here.
  std::fflush(nullptr);
  _exit(*status);
}

}  // namespace corvane
