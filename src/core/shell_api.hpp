#pragma once
// What the launcher's own code asks of the window shell. The GTK implementation
// lives in src/shell; tests use a recording stand-in.
//
// Every method may be called from any thread. Methods that need the GTK main
// thread hop to it; those that wait for the player (the choosers) block the
// calling worker thread and must not be called from the main thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

struct FileFilter {
  std::string name;                   // shown to the player
  std::vector<std::string> patterns;  // e.g. "*.zip"
};

// A navigation or new-window request of a second window.
struct Navigation {
  std::string url;
  bool new_window = false;
  bool user_gesture = false;  // started by the player (a click, a key)
};

// A second web-view window without the command bridge (the map window).
struct SecondWindow {
  std::string label;
  std::string title;
  std::string url;
  int width = 1200;
  int height = 800;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  std::string init_script;  // injected into the top frame at document start
  // When a page of the window fails to load, the shell shows its own page with
  // this heading over the failure text; empty: the web view's own error page.
  std::string load_failed_heading;
  // Called on the main thread for every navigation and new-window request of the
  // window; true lets it load, false stops it.
  std::function<bool(const Navigation& navigation)> on_navigation;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every web view, in order; queued until the page is ready.
  // The payload's members keep the order they were written in.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  virtual void minimize_main() = 0;
  virtual void unminimize_main() = 0;
  virtual void focus_main() = 0;
  virtual void exit(int status) = 0;
  // Starts the program again from its file ("APPIMAGE" when set) in place of this
  // one; returns only when that failed, with the reason.
  virtual std::expected<void, std::string> restart() = 0;

  // The desktop opener for an address or a folder; the opener's error text on failure.
  virtual std::expected<void, std::string> open_external(std::string_view target) = 0;

  // Native choosers; nullopt when the player cancels.
  virtual std::optional<std::filesystem::path> choose_folder(std::string_view title) = 0;
  // One existing file. A choice that is no local path answers a text naming it.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> choose_file(
      std::string_view title, const std::vector<FileFilter>& filters) = 0;

  // Opens (or focuses, when one with the label exists) a second window.
  virtual std::expected<void, std::string> open_window(SecondWindow spec) = 0;
};

}  // namespace corvane
