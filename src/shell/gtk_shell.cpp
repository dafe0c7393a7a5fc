// Starting and stopping the shell: GTK, the web context with its schemes, the
// window "main" and the event loop.

#include "shell/gtk_shell.hpp"

#include <sodium.h>

#include "core/build_config.hpp"
#include "core/paths.hpp"
#include "core/try.hpp"
#include "shell/gtk_shell_impl.hpp"

namespace corvane {

namespace {

std::string random_secret() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Every window's icon, from the context's picture.
void set_default_icons(const RgbaImage& image) {
  if (image.pixels.empty()) return;
  auto* pixels = new std::vector<std::uint8_t>(image.pixels);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
  // X11 window icons are limited to 64K pixels in all: hand the window system
  // scaled copies of the 512 x 512 picture, averaged over areas (what the
  // bilinear filter does when reducing; the slower ones add start-up time).
  GList* list = nullptr;
  for (int size : {128, 64, 48, 32, 16})
    list = g_list_append(list, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
  g_object_unref(icon);
}

}  // namespace

GtkShell::GtkShell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->options = options;
}

GtkShell::~GtkShell() { impl_->shut_down(); }

void GtkShell::set_services(Services* services) { impl_->services = services; }
void GtkShell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}
void GtkShell::set_window_event_handler(WindowEventHandler handler) {
  impl_->window_event_handler = std::move(handler);
}

std::expected<int, std::string> GtkShell::run(const AppContext& context) {
  Impl& s = *impl_;
  s.main_thread = std::this_thread::get_id();
  s.context = &context;
  CORVANE_TRY(s.start_gtk());
  set_default_icons(context.icon);
  Impl::install_frame_style();
  s.create_web_context();
  CORVANE_TRY(s.create_main());
  return s.run_loop();
}

std::expected<void, std::string> GtkShell::Impl::start_gtk() {
  if (sodium_init() < 0) return std::unexpected(std::string("no source of random bytes"));
  secret = random_secret();
  file_token = random_secret();
  render_policy = choose_acceleration_policy();

  g_set_prgname(std::string(build::kProgramId).c_str());
  g_set_application_name(context->product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display"));
  gdk_set_program_class(std::string(build::kProgramId).c_str());  // after GTK has set its own
  // The open list of a page's drop-down is a GTK pop-up in the process's theme:
  // its dark variant matches the page's one dark look.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return {};
}

void GtkShell::Impl::create_web_context() {
  // The web view's own stores (cookies of the map window, caches) are kept
  // under the application identifier.
  std::string data_dir = (xdg_data_dir().value_or(app_data_dir()) / context->identifier).string();
  std::string cache_dir = (xdg_cache_dir().value_or(app_data_dir()) / context->identifier).string();
  WebKitWebsiteDataManager* stores = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", stores, nullptr));
  g_object_unref(stores);
  webkit_web_context_register_uri_scheme(web_context, std::string(build::kPageScheme).c_str(),
                                         &Impl::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, std::string(build::kFileScheme).c_str(),
                                         &Impl::on_file_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(build::kPageScheme).c_str());
  if (options.automation) allow_automation();
  g_signal_connect(web_context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
}

int GtkShell::Impl::run_loop() {
  loop = g_main_loop_new(nullptr, FALSE);
  running = true;
  {
    std::lock_guard lock(event_mutex);
    if (!event_queue.empty() && !event_flush_posted) {
      event_flush_posted = true;
      post_while_alive([this] { flush_events(); });
    }
  }
  g_main_loop_run(loop);
  running = false;
  g_main_loop_unref(loop);
  loop = nullptr;
  return exit_status;
}

void GtkShell::exit(int status) {
  impl_->post_while_alive([s = impl_.get(), status] {
    s->exit_status = status;
    if (s->loop) g_main_loop_quit(s->loop);
  });
}

// --- automation (test build) -------------------------------------------------

void GtkShell::Impl::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
  // The loopback site's throwaway certificate, accepted for 127.0.0.1 only.
  const std::string& leaf = options.tls_leaf_file;
  if (GTlsCertificate* cert = leaf.empty() ? nullptr : g_tls_certificate_new_from_file(leaf.c_str(), nullptr)) {
    webkit_web_context_allow_tls_certificate_for_host(web_context, cert, "127.0.0.1");
    g_object_unref(cert);
  }
}

WebKitWebView* GtkShell::Impl::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  return self->main ? self->main->view : nullptr;
}

void GtkShell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer data) {
  auto* self = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(build::kProgramId).c_str());
  webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor,
                                      build::kVersionMicro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
  self->automation = session;
  g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&self->automation));
}

}  // namespace corvane
