#include "app/shell/webkitgtk_internal.hpp"

namespace rillo::shell {

void WebKitGtkShell::BeginWindowDrag() {
  Dispatch([this] {
    // GTK 3 has no CSS drag marker: the page asks on a press inside its drag
    // region, and the move starts from that press.
    if (window_ == nullptr || !press_.valid) {
      return;
    }
    press_.valid = false;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), press_.x,
                               press_.y, press_.time);
  });
}

gboolean WebKitGtkShell::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& press = static_cast<WebKitGtkShell*>(self)->press_;
  press.valid = event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY;
  press.button = event->button;
  press.x = static_cast<gint>(event->x_root);
  press.y = static_cast<gint>(event->y_root);
  press.time = event->time;
  return FALSE;
}

} // namespace rillo::shell
