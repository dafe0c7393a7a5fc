// What may be done to the window "main": the page's shell operations (minimise,
// maximise, close, drag, version) and the program's own minimise and focus.

#include "shell/gtk_shell_impl.hpp"

namespace corvane {

// The shell operations the page may call; every other one is refused.
void GtkShell::Impl::window_operation(const std::string& name, Responder& responder) {
  GtkWindow* window = GTK_WINDOW(main->window);
  if (name == "minimize") {
    gtk_window_iconify(window);
  } else if (name == "toggleMaximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  } else if (name == "close") {
    responder.resolve(nullptr);
    auto* widget = GTK_WIDGET(g_object_ref(main->window));
    post_to_main([widget] {
      gtk_window_close(GTK_WINDOW(widget));
      g_object_unref(widget);
    });
    return;
  } else if (name == "startDragging") {
    if (last_press != nullptr) {
      const GdkEventButton& press = last_press->button;
      gtk_window_begin_move_drag(window, static_cast<gint>(press.button),
                                 static_cast<gint>(press.x_root),
                                 static_cast<gint>(press.y_root), press.time);
    }
  } else if (name == "getVersion") {
    responder.resolve(context->version);
    return;
  } else {
    responder.refuse("shell operation " + name + " not allowed");
    return;
  }
  responder.resolve(nullptr);
}

// The last press is what a drag started by the page moves the window from.
gboolean GtkShell::Impl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->last_press != nullptr) gdk_event_free(self->last_press);
  self->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;  // WebKit still gets the press
}

void GtkShell::minimize_main() {
  impl_->post_while_alive([s = impl_.get()] {
    if (s->main) gtk_window_iconify(GTK_WINDOW(s->main->window));
  });
}

void GtkShell::unminimize_main() {
  impl_->post_while_alive([s = impl_.get()] {
    if (s->main) gtk_window_deiconify(GTK_WINDOW(s->main->window));
  });
}

void GtkShell::focus_main() {
  impl_->post_while_alive([s = impl_.get()] {
    if (s->main) gtk_window_present(GTK_WINDOW(s->main->window));
  });
}

}  // namespace corvane
