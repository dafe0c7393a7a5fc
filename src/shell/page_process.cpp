// When a view's page process ends (a crash, the memory limit, the system's
// out-of-memory killer, a file-size limit): the view would keep its last frame
// for ever, so the page is loaded again, which starts a new process. A page
// whose process keeps ending gets the shell's failure page instead.
//
// Answers still owed to the ended page go nowhere: each reply belongs to the
// ended process's channel, never to the page loaded after it.

#include "shell/gtk_shell_impl.hpp"

#include "shell/failure_page.hpp"

namespace corvane {

namespace {

constexpr char kMainFailedHeading[] = "Страница лаунчера не работает";

// How often is told by the very limits that decide when to give up.
std::string process_ended_text(WebKitWebProcessTerminationReason reason, bool main) {
  std::string text = "Процесс страницы " + ends_within_words(PageRestarts::kMostEnds, PageRestarts::kSpan) +
                     (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? " превысил предел памяти."
                                                                          : " завершился аварийно.");
  return text + (main ? " Закройте окно и запустите лаунчер снова." : " Закройте окно и откройте его снова.");
}

}  // namespace

void GtkShell::Impl::on_process_ended(WebKitWebView* web_view,
                                      WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  View* view = self->find_view(web_view);
  if (view == nullptr) return;
  ++view->ended_pages;  // answers owed to the ended page will go nowhere
  view->ready = false;  // events wait for the page that comes next
  view->shown = false;
  if (view->gave_up) {
    // The failure page's own process ended too (a limit that every page
    // process meets at once): nothing more is loaded.
    if (view == self->main) self->show_main_failure_in_title_bar();
    return;
  }
  if (view->restarts.note_end(PageRestarts::Clock::now())) {
    if (view == self->main) {
      self->load_page();
    } else if (const char* uri = webkit_web_view_get_uri(web_view); uri != nullptr && *uri != '\0') {
      webkit_web_view_load_uri(web_view, uri);
    }
    return;
  }
  view->gave_up = true;
  if (view == self->main) {
    self->show_main_failure(reason);
  } else if (!view->load_failed_heading.empty()) {
    // As for a load that failed.
    std::string page = load_failure_page(view->load_failed_heading, process_ended_text(reason, false));
    const char* uri = webkit_web_view_get_uri(web_view);
    webkit_web_view_load_alternate_html(web_view, page.c_str(), uri ? uri : "about:blank", nullptr);
  }
}

// The page drew the window's only controls (it has no frame of the window
// manager's): a GTK title bar with a close button that needs no page process
// gives the player a way out, whether or not the failure page can be shown.
void GtkShell::Impl::show_main_failure(WebKitWebProcessTerminationReason reason) {
  main->bridge = false;  // the failure page has no script interface to send events to
  main->pending.clear();
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(GTK_WINDOW(main->window)));
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(main->window), bar);
  gtk_widget_show(bar);
  main->failure_text = process_ended_text(reason, true);
  std::string page = load_failure_page(kMainFailedHeading, main->failure_text);
  webkit_web_view_load_html(main->view, page.c_str(), nullptr);
}

// Under the window's title, which the header bar's title would replace.
void GtkShell::Impl::show_main_failure_in_title_bar() {
  GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(main->window));
  if (!GTK_IS_HEADER_BAR(bar)) return;
  std::string line = std::string(kMainFailedHeading) + ". " + main->failure_text;
  gtk_header_bar_set_subtitle(GTK_HEADER_BAR(bar), line.c_str());
}

}  // namespace corvane
