#pragma once
// The shape of a GTK toplevel's X window (what it shows and what takes
// clicks), set with the X Shape extension on the window itself. GDK's own
// shape call also keeps its drawing to what it believes is shaped, and a
// web view's frames then never reached the screen; set here, GDK draws the
// whole window and X clips it.
#include <optional>
#include <span>

#include "overlay_model/geometry.hpp"

typedef struct _GtkWidget GtkWidget;

namespace orvel::app {

// Cuts the realized X11 window of `window` to `rects` (window pixels), what
// it shows and what takes clicks; none gives it back its whole rectangle to
// show (clicks stay as they were until the next input shape). False when
// it is no realized X11 window or the server has no Shape extension. On the
// GTK thread.
bool set_x11_window_shape(GtkWidget* window, std::optional<std::span<const overlay::Rect>> rects);

}  // namespace orvel::app
