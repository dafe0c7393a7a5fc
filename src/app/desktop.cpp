#include "app/desktop.hpp"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/build_config.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/resources.hpp"
#include "core/spawn.hpp"
#include "core/try.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// "APPIMAGE" when set, whatever it holds; else the running executable.
std::optional<fs::path> program_path() {
  if (const char* appimage = std::getenv("APPIMAGE")) return fs::path(appimage);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// A line break inside a value would end the line and start a new key; the entry
// format writes it as an escape sequence instead.
std::string escape_line_breaks(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string desktop_entry(const fs::path& program, const fs::path& icon) {
  std::string id(build::kProgramId);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Corvane\n"
         "Comment=Лаунчер Corvane\n"
         "Exec=" + escape_line_breaks(desktop_exec_value(program)) + "\n"
         "Icon=" + escape_line_breaks(path_text(icon)) + "\n"
         "Terminal=false\n"
         "Categories=Game;\n"
         "StartupWMClass=" + id + "\n";
}

// Starts the tool by name through the search path, its output discarded.
std::optional<pid_t> start_tool(const char* name) {
  SpawnOptions options;
  options.program = name;
  options.search_path = true;
  auto child = spawn_process(options);
  if (!child) return std::nullopt;
  return child->pid;
}

// Gives the menu-cache tool up to 5 s; it is never killed and not waited for
// after that.
void refresh_menu_cache() {
  auto pid = start_tool("kbuildsycoca6");
  if (!pid) pid = start_tool("kbuildsycoca5");
  if (!pid) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    int status = 0;
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done != 0) return;  // exited, or the question failed
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string desktop_exec_value(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : path_text(program)) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::expected<bool, std::error_code> write_if_changed(const fs::path& path,
                                                      std::string_view bytes) {
  if (auto existing = read_file(path); existing && *existing == bytes) return false;
  if (path.has_parent_path())
    CORVANE_TRY(create_dirs(path.parent_path()));
  if (auto written = write_file_in_place(path, bytes); !written)
    return std::unexpected(written.error().error_code());
  return true;
}

void write_desktop_integration() {
  auto program = program_path();
  auto data = xdg_data_dir();
  if (!program || !data) return;

  const std::string id(build::kProgramId);
  const fs::path icon = *data / "icons/hicolor/512x512/apps" / (id + ".png");
  const fs::path entry = *data / "applications" / (id + ".desktop");

  auto png = resources::desktop_icon_png();
  auto icon_written =
      write_if_changed(icon, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (!icon_written) return;
  auto entry_written = write_if_changed(entry, desktop_entry(*program, icon));
  if (!entry_written) return;
  if (!*icon_written && !*entry_written) return;
  refresh_menu_cache();
}

}  // namespace corvane
