// The bare window the benchmarks compare the launcher with: GTK and WebKitGTK,
// the launcher's window size, ground colour and rendering mode (no hardware
// acceleration when the machine has no render node), and an empty page.
#include <glob.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 780);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget *view = webkit_web_view_new();
  glob_t nodes;
  if (glob("/dev/dri/renderD*", 0, NULL, &nodes) != 0)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else
    globfree(&nodes);
  GdkRGBA ground = {0x14 / 255.0, 0x0b / 255.0, 0x0d / 255.0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &ground);
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #140b0d; }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
      "<!doctype html><html><body style=\"background:#2a6b3c\"></body></html>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
