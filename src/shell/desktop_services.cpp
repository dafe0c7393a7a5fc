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

namespace corvane {

namespace fs = std::filesystem;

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

std::vector<fs::path> GtkShell::Impl::choose(GtkFileChooserAction action, std::string_view title,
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

}  // namespace corvane
