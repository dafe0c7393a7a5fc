#pragma once
// The window shell on GTK and WebKitGTK: the window "main" with the page, the
// command bridge, events, the second window, choosers and the desktop opener.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/shell_api.hpp"
#include "shell/app_context.hpp"

namespace corvane {

enum class WindowEvent { close_requested, destroyed };

// The shell's own event to the page: the answer to a command of an earlier page
// of the window (one whose process ended before the answer came) went nowhere.
// Payload: {"command": the command's name}. What that command changed, the page
// loaded since has not heard of.
inline constexpr std::string_view kAnswerLostEvent = "answer-lost";

struct ShellOptions {
  // Test build only: lets a WebDriver session take over the window "main", and
  // accepts this PEM certificate for 127.0.0.1 (Endpoints::tls_leaf_file).
  bool automation = false;
  std::string tls_leaf_file;
};

class GtkShell final : public Shell {
 public:
  // Answers true when it took the call over; false leaves it for the shell's
  // not-found answer. Runs on the main thread.
  using CommandHandler = std::function<bool(Call&)>;
  // Runs on the main thread for every event of every window.
  using WindowEventHandler =
      std::function<void(Shell& shell, std::string_view label, WindowEvent event)>;

  explicit GtkShell(ShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_services(Services* services);
  void set_command_handler(CommandHandler handler);
  void set_window_event_handler(WindowEventHandler handler);

  // Creates the window "main" from the context, loads the page and runs the
  // event loop on the calling thread until exit(); answers the exit status.
  std::expected<int, std::string> run(const AppContext& context);

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void minimize_main() override;
  void unminimize_main() override;
  void focus_main() override;
  void exit(int status) override;
  std::expected<void, std::string> restart() override;
  std::expected<void, std::string> open_external(std::string_view target) override;
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override;
  std::expected<std::optional<std::filesystem::path>, std::string> choose_file(
      std::string_view title, const std::vector<FileFilter>& filters) override;
  std::expected<void, std::string> open_window(SecondWindow spec) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
