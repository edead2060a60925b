#include "app/x11_window_shape.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "common/xlib_words_off.hpp"
#undef True
#undef False
#undef Success
#undef CurrentTime

#include <vector>

namespace orvel::app {

bool set_x11_window_shape(GtkWidget* window, std::optional<std::span<const overlay::Rect>> rects) {
    GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) return false;
    const Window xid = gdk_x11_window_get_xid(gdk);
    const int scale = gdk_window_get_scale_factor(gdk);
    if (!rects) {
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, 0L, ShapeSet);
        XFlush(display);
        return true;
    }
    std::vector<XRectangle> xrects;
    xrects.reserve(rects->size());
    for (const auto& r : *rects) {
        if (r.empty()) continue;
        xrects.push_back(XRectangle{static_cast<short>(r.left * scale),
                                    static_cast<short>(r.top * scale),
                                    static_cast<unsigned short>((r.right - r.left) * scale),
                                    static_cast<unsigned short>((r.bottom - r.top) * scale)});
    }
    // Input too, though X already keeps it inside the bounding shape: a
    // window manager copies both onto its frame, and a copy of the input
    // shape taken before the bounding one changed would keep the old outline.
    for (int kind : {ShapeBounding, ShapeInput})
        XShapeCombineRectangles(display, xid, kind, 0, 0, xrects.data(),
                                static_cast<int>(xrects.size()), ShapeSet, Unsorted);
    XFlush(display);
    return true;
}

}  // namespace orvel::app
