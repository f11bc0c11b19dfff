#include "platform/gtk/GtkToolkit.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

extern "C" GResource* humvolt_gtk_get_resource(void);

namespace humvolt {

void InitializeGtkExtras() {
  static bool done = false;
  if (done) return;
  done = true;
  Gtk::init_gtkmm_internals();
  adw_init();
  // Referencing the bundle links it in; its constructor registers it.
  humvolt_gtk_get_resource();
}

bool InitializeGtkToolkit(std::string* whyNot) {
  static int state = 0;  // 0 not tried, 1 up, -1 no display
  if (state == 0) state = gtk_init_check() ? 1 : -1;
  if (state < 0) {
    if (whyNot)
      *whyNot = "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set? xvfb-run gives one)";
    return false;
  }
  InitializeGtkExtras();
  return true;
}

}  // namespace humvolt
