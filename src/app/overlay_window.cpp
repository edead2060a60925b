#include "app/overlay_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <chrono>
#include <cmath>
#include <future>

#include "app/app_icon.hpp"
#include "app/window_min_size.hpp"
#include "app/x11_window_shape.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "overlay/pointer_probe.hpp"
#include "runtime/x11_display.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "shell/ui_thread.hpp"

namespace orvel::app {
namespace {

using overlay::Monitor;
using overlay::Point;
using overlay::Rect;
using overlay::Size;
using overlay::WindowFacts;

constexpr std::string_view kTarget = "orvel_voice::overlay_core";
constexpr auto kQueryTimeout = std::chrono::seconds(1);
const std::string kLabel(overlay::kOverlayLabel);

// Runs `fn` on the GTK thread and waits for its value; none when the GTK
// thread does not answer in time (it may be busy or shutting down).
template <class F>
auto on_ui(F fn) -> std::optional<decltype(fn())> {
    using T = decltype(fn());
    if (shell::on_ui_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    shell::post_to_ui([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    if (future.wait_for(kQueryTimeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

Monitor monitor_record(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(m, &r);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    Monitor out;
    out.work_area = {
        r.x * scale, r.y * scale,
        static_cast<std::uint32_t>(std::max(0, r.width)) * static_cast<std::uint32_t>(scale),
        static_cast<std::uint32_t>(std::max(0, r.height)) * static_cast<std::uint32_t>(scale)};
    out.scale = scale;
    return out;
}

bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

// The drawn parts the page last reported, kept on the window itself so the
// signal handlers below need nothing else. Until the page's first report
// the window keeps its whole rectangle.
struct OverlayShape {
    std::optional<std::vector<overlay::ShapeBox>> boxes;
    int width = -1, height = -1;
    bool shaped = false;
    std::vector<Rect> applied;  // the window's parts while shaped
};
constexpr const char* kOverlayShapeKey = "orvel-overlay-shape";

OverlayShape& overlay_shape_of(GtkWidget* win) {
    auto* shape = static_cast<OverlayShape*>(g_object_get_data(G_OBJECT(win), kOverlayShapeKey));
    if (!shape) {
        shape = new OverlayShape();
        g_object_set_data_full(G_OBJECT(win), kOverlayShapeKey, shape,
                               [](gpointer p) { delete static_cast<OverlayShape*>(p); });
    }
    return *shape;
}

// A whole new frame of the page. After KWin had suspended its compositing,
// the main window drew the area the pill left with GTK's grey, however often
// it was exposed or invalidated, until its page sent a new frame. A change of
// the background colour, undone at once, makes the page draw all of itself.
void redraw_page(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) return;
    auto* view = WEBKIT_WEB_VIEW(child);
    GdkRGBA colour{};
    webkit_web_view_get_background_color(view, &colour);
    GdkRGBA other = colour;
    other.red = colour.red > 0.5 ? colour.red - 0.01 : colour.red + 0.01;
    webkit_web_view_set_background_color(view, &other);
    webkit_web_view_set_background_color(view, &colour);
}

// The X server asks the windows below to draw what a shrinking shape no
// longer covers; the program's own windows there are asked as well, so one
// that drew only what it had been told to keeps no leftover of the pill.
void repaint_own_windows_below(GtkWidget* overlay, std::span<const Rect> left) {
    GdkWindow* over = gtk_widget_get_window(overlay);
    if (!over || left.empty()) return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(over, &ox, &oy);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWidget* window = GTK_WIDGET(l->data);
        if (window == overlay || !gtk_widget_get_mapped(window)) continue;
        GdkWindow* below = gtk_widget_get_window(window);
        if (!below) continue;
        int wx = 0, wy = 0;
        gdk_window_get_origin(below, &wx, &wy);
        const GdkRectangle whole{0, 0, gdk_window_get_width(below), gdk_window_get_height(below)};
        bool under = false;
        for (const auto& r : left) {
            if (r.empty()) continue;
            GdkRectangle area{ox + r.left - wx, oy + r.top - wy, r.right - r.left,
                              r.bottom - r.top};
            if (!gdk_rectangle_intersect(&area, &whole, nullptr)) continue;
            gdk_window_invalidate_rect(below, &area, TRUE);
            under = true;
        }
        // Only a window the pill lay over draws its page anew.
        if (under) redraw_page(window);
    }
    g_list_free(toplevels);
}

// Where a compositing manager blends the window, its transparent pixels
// already show what is below and the window stays a rectangle. Without one
// (openbox, i3, Xfce with compositing off) they would paint black: the
// window's bounding shape, which clicks follow too, is cut to the parts.
void apply_overlay_shape(GtkWidget* win, int w, int h) {
    auto& shape = overlay_shape_of(win);
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (!shape.boxes || !screen || gdk_screen_is_composited(screen) ||
        is_wayland(gtk_widget_get_display(win))) {
        if (shape.shaped) set_x11_window_shape(win, std::nullopt);
        shape.shaped = false;
        shape.applied.clear();
        return;
    }
    // What the window covered until now: its last parts, or all of it when
    // it was a whole rectangle (a compositor that has just quit).
    const std::vector<Rect> before = shape.shaped ? shape.applied : std::vector{Rect{0, 0, w, h}};
    shape.width = w;
    shape.height = h;
    const auto rects = overlay::shape_rects(*shape.boxes, w, h);
    shape.shaped = set_x11_window_shape(win, std::span<const Rect>(rects));
    shape.applied = shape.shaped ? rects : std::vector<Rect>{};
    if (shape.shaped && before != rects && gtk_widget_get_mapped(win))
        repaint_own_windows_below(win, before);
}

void apply_overlay_shape(GtkWidget* win) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(win), &w, &h);
    apply_overlay_shape(win, w, h);
}

// The canvas follows the window's size, and so do the parts on it.
void on_overlay_size_allocate(GtkWidget* win, GdkRectangle* size, gpointer) {
    const auto& shape = overlay_shape_of(win);
    if (size && (size->width != shape.width || size->height != shape.height))
        apply_overlay_shape(win, size->width, size->height);
}

void on_overlay_composited_changed(GdkScreen*, gpointer win) {
    apply_overlay_shape(GTK_WIDGET(win));
}

class GtkOverlayWindow final : public overlay::WindowPort, public overlay::PointerProbing {
public:
    GtkOverlayWindow(shell::Shell& shell, bool wayland_session) : shell_(shell) {
        wayland_ = is_wayland(gdk_display_get_default());
        // XWayland moves its pointer only while the pointer is over an X
        // window: over a native window it stays where it left, and a poll
        // would keep a pill above that window unclickable.
        region_only_ = wayland_ || wayland_session;
    }

    WindowFacts facts() override {
        auto got = on_ui([this] { return read_facts(); });
        if (!got) {
            // The window exists as far as the shell knows; its facts are unknown.
            WindowFacts f;
            f.exists = shell_.has_window(kLabel);
            return f;
        }
        return *got;
    }

    std::optional<Point> pointer_position() override {
        if (region_only_) return std::nullopt;
        auto got = on_ui([this] { return read_pointer(shell_.gtk_window(kLabel)); });
        return got ? *got : std::nullopt;
    }

    overlay::PointerProbe probe_pointer() override {
        // The loop asks ten times a second while idle. On X11 it is answered
        // without the GTK thread: the visibility the shell keeps, and the
        // pointer from a connection that is told of its motions, so a resting
        // pointer costs no trip to the server.
        if (!region_only_) {
            overlay::PointerProbe p;
            std::lock_guard lock(pointer_mutex_);
            const auto visible = shell_.window_visible(kLabel);
            if (!visible || !*visible) pointer_.rest();
            if (!visible) return p;
            p.exists = true;
            p.visible = *visible;
            if (!*visible) return p;
            if (auto pointer = pointer_.position()) {
                p.pointer = Point{pointer->first, pointer->second};
                return p;
            }
        }
        auto got = on_ui([this] {
            overlay::PointerProbe p;
            GtkWidget* win = shell_.gtk_window(kLabel);
            if (!win) return p;
            p.exists = true;
            p.visible = gtk_widget_get_visible(win) != FALSE;
            if (*p.visible && !region_only_) p.pointer = read_pointer(win);
            return p;
        });
        if (!got) {
            overlay::PointerProbe p;
            p.exists = shell_.has_window(kLabel);
            return p;
        }
        return *got;
    }

    bool input_region_only() const override { return region_only_; }

    Result<void> set_position(Point p) override {
        return request([p](GtkWidget* win, WebKitWebView*) {
            const int scale = std::max(1, gtk_widget_get_scale_factor(win));
            gtk_window_move(GTK_WINDOW(win), p.x / scale, p.y / scale);
        });
    }

    Result<void> set_size(Size s) override {
        return request([s](GtkWidget* win, WebKitWebView*) {
            const int scale = std::max(1, gtk_widget_get_scale_factor(win));
            const int w = std::max(1, static_cast<int>(s.width) / scale);
            const int h = std::max(1, static_cast<int>(s.height) / scale);
            // The window is not resizable by the user: its size follows the request.
            gtk_widget_set_size_request(win, w, h);
            gtk_window_resize(GTK_WINDOW(win), w, h);
        });
    }

    Result<void> set_always_on_top(bool on) override {
        return request([on](GtkWidget* win, WebKitWebView*) {
            gtk_window_set_keep_above(GTK_WINDOW(win), on ? TRUE : FALSE);
        });
    }

    Result<void> set_transparent_background() override {
        return request([](GtkWidget*, WebKitWebView* view) {
            GdkRGBA clear{0, 0, 0, 0};
            if (view) webkit_web_view_set_background_color(view, &clear);
        });
    }

    Result<void> set_ignore_cursor_events(bool ignore) override {
        return request([ignore](GtkWidget* win, WebKitWebView*) {
            if (ignore) {
                cairo_region_t* none = cairo_region_create();
                gtk_widget_input_shape_combine_region(win, none);
                cairo_region_destroy(none);
            } else {
                gtk_widget_input_shape_combine_region(win, nullptr);
            }
        });
    }

    Result<void> set_input_region(std::optional<Rect> screen) override {
        return request([screen](GtkWidget* win, WebKitWebView*) {
            if (!screen) {
                gtk_widget_input_shape_combine_region(win, nullptr);
                return;
            }
            const int scale = std::max(1, gtk_widget_get_scale_factor(win));
            int ox = 0, oy = 0;
            if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_get_origin(gdk, &ox, &oy);
            cairo_rectangle_int_t r{screen->left / scale - ox, screen->top / scale - oy,
                                    std::max(0, (screen->right - screen->left) / scale),
                                    std::max(0, (screen->bottom - screen->top) / scale)};
            cairo_region_t* region = cairo_region_create_rectangle(&r);
            gtk_widget_input_shape_combine_region(win, region);
            cairo_region_destroy(region);
        });
    }

    Result<void> set_shape(std::vector<overlay::ShapeBox> boxes) override {
        return request([boxes = std::move(boxes)](GtkWidget* win, WebKitWebView*) {
            auto& shape = overlay_shape_of(win);
            if (shape.boxes && *shape.boxes == boxes) return;
            shape.boxes = boxes;
            apply_overlay_shape(win);
        });
    }

    Result<void> show() override {
        return request([](GtkWidget* win, WebKitWebView*) {
            // Shown without taking the focus from the window being dictated into.
            gtk_widget_show(win);
        });
    }

    Result<void> hide() override {
        return request([](GtkWidget* win, WebKitWebView*) { gtk_widget_hide(win); });
    }

    Result<void> evaluate_script(const std::string& script) override {
        return request([script](GtkWidget*, WebKitWebView* view) {
            if (!view) return;
            webkit_web_view_evaluate_javascript(view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

private:
    // Posts a window request; it fails only when the window is gone.
    template <class F>
    Result<void> request(F fn) {
        if (!shell_.has_window(kLabel)) return fail("Overlay window not found");
        shell::post_to_ui([this, fn = std::move(fn)] {
            GtkWidget* win = shell_.gtk_window(kLabel);
            if (!win) return;
            fn(win, shell_.web_view(kLabel));
        });
        return {};
    }

    // On the GTK thread; `win` may be null (the pointer is then unscaled).
    static std::optional<Point> read_pointer(GtkWidget* win) {
        GdkDisplay* display = win ? gtk_widget_get_display(win) : gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        const int scale = win ? std::max(1, gtk_widget_get_scale_factor(win)) : 1;
        return Point{x * scale, y * scale};
    }

    WindowFacts read_facts() {
        WindowFacts f;
        GtkWidget* win = shell_.gtk_window(kLabel);
        if (!win) return f;
        f.exists = true;
        f.visible = gtk_widget_get_visible(win) != FALSE;
        const int scale = std::max(1, gtk_widget_get_scale_factor(win));
        f.scale_factor = scale;
        GdkDisplay* display = gtk_widget_get_display(win);
        if (display) {
            std::vector<Monitor> list;
            const int n = gdk_display_get_n_monitors(display);
            for (int i = 0; i < n; ++i)
                if (GdkMonitor* m = gdk_display_get_monitor(display, i))
                    list.push_back(monitor_record(m));
            f.monitors = std::move(list);
            if (GdkMonitor* p = gdk_display_get_primary_monitor(display))
                f.primary_monitor = monitor_record(p);
            if (GdkWindow* gdk = gtk_widget_get_window(win))
                if (GdkMonitor* c = gdk_display_get_monitor_at_window(display, gdk))
                    f.current_monitor = monitor_record(c);
        }
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(GTK_WINDOW(win), &x, &y);
        f.outer_position = Point{x * scale, y * scale};
        gtk_window_get_size(GTK_WINDOW(win), &w, &h);
        f.inner_size = Size{static_cast<std::uint32_t>(std::max(0, w * scale)),
                            static_cast<std::uint32_t>(std::max(0, h * scale))};
        if (GdkWindow* gdk = gtk_widget_get_window(win); gdk && gtk_widget_get_realized(win)) {
            int ox = 0, oy = 0;
            gdk_window_get_origin(gdk, &ox, &oy);
            f.inner_position = Point{ox * scale, oy * scale};
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            f.outer_size = Size{static_cast<std::uint32_t>(std::max(0, frame.width * scale)),
                                static_cast<std::uint32_t>(std::max(0, frame.height * scale))};
        }
        return f;
    }

    shell::Shell& shell_;
    bool wayland_ = false;
    bool region_only_ = false;
    std::mutex pointer_mutex_;  // the watch serves one thread at a time
    runtime::X11PointerWatch pointer_;
};

}  // namespace

shell::WindowConfig overlay_window_config() {
    shell::WindowConfig o;
    o.label = kLabel;
    o.url = "overlay.html";
    o.title = "Orvel Overlay";
    o.width = overlay::kCanvasWidth;
    o.height = overlay::kCanvasHeight;
    o.visible = false;
    o.create_at_start = false;
    o.resizable = false;
    o.maximizable = false;
    o.minimizable = false;
    o.closable = false;
    o.decorations = false;
    o.focus = false;
    o.focusable = false;
    o.transparent = true;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.drag_drop_enabled = false;
    return o;
}

Result<void> create_overlay_window(shell::Shell& shell) {
    if (shell.has_window(kLabel)) return {};
    const auto config = overlay_window_config();
    if (auto r = shell.create_window(config); !r) return r;
    GtkWidget* win = shell.gtk_window(kLabel);
    if (!win) return fail("the overlay window vanished after its creation");
    auto* gwin = GTK_WINDOW(win);
    // A floating helper the window manager keeps above, never in a task bar.
    gtk_window_set_type_hint(gwin, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_widget_set_size_request(win, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    // The program's icon wherever the window manager shows the overlay; the
    // task bar still leaves it out.
    if (auto r = set_window_icon(win); !r)
        log::warn(kTarget, "Failed to set the overlay window's icon: {}", r.error().message());
    g_signal_connect(win, "size-allocate", G_CALLBACK(on_overlay_size_allocate), nullptr);
    if (GdkScreen* screen = gtk_widget_get_screen(win))
        g_signal_connect_object(screen, "composited-changed",
                                G_CALLBACK(on_overlay_composited_changed), win,
                                static_cast<GConnectFlags>(0));
    gtk_widget_realize(win);
    log::debug(kTarget, "overlay window created");
    return {};
}

std::shared_ptr<overlay::WindowPort> make_overlay_window_port(
    shell::Shell& shell, const platform::DesktopSession& session) {
    return std::make_shared<GtkOverlayWindow>(shell, session.wayland);
}

void focus_main_window(shell::Shell& shell) {
    shell::post_to_ui([&shell] {
        GtkWidget* win = shell.gtk_window("main");
        if (!win) return;
        gtk_window_deiconify(GTK_WINDOW(win));
        gtk_widget_show(win);
        window_min_size::apply_to_webview(shell, "main");
        gtk_window_present(GTK_WINDOW(win));
    });
}

}  // namespace orvel::app
