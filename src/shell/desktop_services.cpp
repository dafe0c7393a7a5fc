// Desktop services: the opener for addresses and files, the folder and file
// choosers, and restarting the program.

#include "shell/gtk_shell_impl.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/build_config.hpp"
#include "core/os_error.hpp"

namespace corvane {

namespace fs = std::filesystem;

std::expected<void, std::string> GtkShell::restart() {
  return impl_->call_on_main([]() -> std::expected<void, std::string> {
    // The same program again: an AppImage that updated itself is started from
    // its file, not from its old mounted image. That file and no other: when the
    // system refuses to run it (a noexec mount, no execute permission), the
    // restart fails with that reason, so that the old file goes back.
    std::string program = "/proc/self/exe";
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && appimage[0] == '/') program = appimage;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
      std::size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      args.emplace_back(raw, start, end - start);
      start = end + 1;
    }
    if (args.empty()) args.emplace_back(build::kProgramId);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(program.c_str(), argv.data());
    return std::unexpected("restart failed: " + errno_text(errno));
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
  auto chosen = impl_->choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {});
  if (!chosen) return std::nullopt;
  return *chosen;
}

GtkShell::Impl::Choice GtkShell::choose_file(std::string_view title,
                                             const std::vector<FileFilter>& filters) {
  return impl_->choose(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters);
}

namespace {

// The chosen item as a local path, or a text naming what was chosen instead.
GtkShell::Impl::Choice local_choice(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::nullopt;
  char* path = g_file_get_path(file);
  GtkShell::Impl::Choice choice;
  if (path != nullptr) {
    choice = fs::path(path);
    g_free(path);
  } else {
    char* uri = g_file_get_uri(file);
    choice = std::unexpected("Выбранный файл не лежит на этом компьютере: " +
                             std::string(uri != nullptr ? uri : ""));
    g_free(uri);
  }
  g_object_unref(file);
  return choice;
}

}  // namespace

GtkShell::Impl::Choice GtkShell::Impl::choose(GtkFileChooserAction action, std::string_view title,
                                              const std::vector<FileFilter>& filters) {
  struct Pending {
    std::promise<Choice> promise;
    GMainLoop* nested = nullptr;
  };
  auto pending = std::make_shared<Pending>();
  auto future = pending->promise.get_future();
  std::string title_text(title);
  bool nested = on_main_thread();
  if (nested) pending->nested = g_main_loop_new(nullptr, FALSE);

  auto show = [this, pending, action, title_text, filters] {
    GtkWindow* parent = main ? GTK_WINDOW(main->window) : nullptr;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title_text.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // A file may be picked from a remote location too; such a choice is answered
    // with a text naming it rather than lost.
    if (action == GTK_FILE_CHOOSER_ACTION_OPEN)
      gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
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
          // Escape answers DELETE_EVENT: everything but ACCEPT is a cancel.
          Choice chosen = std::nullopt;
          if (response == GTK_RESPONSE_ACCEPT) chosen = local_choice(GTK_FILE_CHOOSER(dialog));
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

}  // namespace corvane
