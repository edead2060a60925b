/*
 * Holds the main window at its minimum size and saves the sizes it is given later. Start-up
 * applies the minimum, then a delayed task reads back what the window really got and opens the way
 * for saving. From then on each resize corrects a window that is too small and starts a delayed
 * save, which a newer resize makes obsolete. The start-up size, the ready flag and the save
 * counter are shared between the GUI thread and the tasks, so they sit behind a mutex or are
 * atomic.
 */
#include "app/window_min_size.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "app_state/app_state.hpp"
#include "config/shared_config.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/ui_thread.hpp"

namespace orvel::app::window_min_size {
namespace {

constexpr std::string_view kTarget = "orvel_voice::window_min_size";
constexpr double kSmallestScale = 0.01;
constexpr double kScaleMargin = 0.08;
constexpr double kScaleLimit = 1.08;
constexpr double kTolerance = 0.5;
constexpr double kSmallestChange = 8;
constexpr auto kSettleDelay = std::chrono::milliseconds(750);
constexpr auto kSaveDelay = std::chrono::milliseconds(400);

std::mutex g_startup_mutex;
std::optional<Size> g_startup_inner;          // STARTUP_INNER
// False from apply_startup_size until the settle step ends, so the resizes of start-up itself are
// not saved.
std::atomic<bool> g_size_ready{false};        // SIZE_READY
// Raised by each resize that may be saved; a waiting save gives up when the number is no longer
// its own.
std::atomic<std::uint64_t> g_persist_gen{0};  // PERSIST_GEN

std::optional<Size> startup_inner() {
    std::lock_guard lock(g_startup_mutex);
    return g_startup_inner;
}
void set_startup_inner(Size s) {
    std::lock_guard lock(g_startup_mutex);
    g_startup_inner = s;
}

// Rejects a missing, infinite, NaN, zero or negative scale, which keeps the division in
// logical_size valid.
bool usable(std::optional<double> scale) {
    return scale && std::isfinite(*scale) && *scale > kSmallestScale;
}

// Prefers the monitor the window is on, then the primary one, then the first. A window not yet
// realized has no GdkWindow and goes straight to the fallbacks; null means no display or no
// monitor.
GdkMonitor* monitor_of(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    if (!display) return nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(window))
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk)) return m;
    if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return m;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Size minimum_for(GtkWidget* window) {
    std::optional<Size> area;
    if (GdkMonitor* m = monitor_of(window)) {
        GdkRectangle r{};
        gdk_monitor_get_workarea(m, &r);
        // An empty work area counts as unknown, which leaves the full minimum in force.
        if (r.width > 0 && r.height > 0) area = Size{double(r.width), double(r.height)};
    }
    return effective_minimum(area);
}

bool maximised_or_fullscreen(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return false;
    auto state = gdk_window_get_state(gdk);
    return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

// Re-applied on every resize; setting unchanged hints again would only queue
// another resize, so an unchanged minimum is left alone.
void hold_minimum(GtkWidget* window, Size min) {
    // Remembers one window only and has no lock, so it relies on being called on the GUI thread.
    static GtkWidget* last_window = nullptr;
    static Size last_min{};
    if (window == last_window && min == last_min) return;
    last_window = window;
    last_min = min;
    gtk_widget_set_size_request(window, static_cast<int>(min.width), static_cast<int>(min.height));
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(min.width);
    geometry.min_height = static_cast<int>(min.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void set_size(GtkWidget* window, Size s) {
    gtk_window_resize(GTK_WINDOW(window), static_cast<int>(std::lround(s.width)),
                      static_cast<int>(std::lround(s.height)));
}

Size logical_size(GtkWidget* window, double pw, double ph) {
    double scale = main_window_live_scale(window);
    return {pw / scale, ph / scale};
}

runtime::Task<void> schedule_startup_settle(shell::Shell* shell, std::string label, Size size) {
    co_await runtime::sleep_for(kSettleDelay);
    // GTK may only be touched on the GUI thread, and the sleep above does not end there. The
    // values are captured by copy because the task may finish before the posted step runs.
    shell::post_to_ui([shell, label, size] {
        GtkWidget* window = shell->gtk_window(label);
        if (!window || maximised_or_fullscreen(window)) {
            // A maximised or missing window skips the measuring but must still set the flag, or no
            // later size would ever be saved.
            g_size_ready.store(true);
            return;
        }
        set_size(window, size);
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        int factor = gtk_widget_get_scale_factor(window);
        if (w > 0 && h > 0) {
            Size logical = logical_size(window, double(w) * factor, double(h) * factor);
            // A reading below the minimum is not kept; the start-up size set by apply_startup_size
            // then stays.
            if (at_least_minimum(logical, minimum_for(window))) set_startup_inner(logical);
        }
        g_size_ready.store(true);
    });
}

runtime::Task<void> remember_inner_size_debounced(shell::Shell* shell, std::uint64_t generation,
                                                  Size size) {
    co_await runtime::sleep_for(kSaveDelay);
    // Of a burst of resizes less than 400 ms apart, only the last still matches the counter here
    // and goes on to save.
    if (g_persist_gen.load() != generation) co_return;
    auto state = shell->state();
    if (!state) co_return;
    auto inner = startup_inner();
    if (!inner) co_return;
    // The guard lives to the end of the task, so the settings stay locked from the copy through
    // the save and no other change can slip in and be overwritten.
    auto guard = co_await state->config->lock();
    config::AppConfig copy = guard->config();
    const bool holds = copy.window_width && copy.window_height;
    if (!should_persist(holds, size, *inner)) co_return;
    copy.window_width = size.width;
    copy.window_height = size.height;
    // Capturing by reference works because the guard and the copy live in this coroutine's frame,
    // which stays suspended until the work is done.
    auto work = [&] { return guard->save(std::move(copy), config::SaveCause::upkeep); };
    auto saved = co_await runtime::blocking(std::move(work));
    if (!saved)
        log::warn(kTarget, "Failed to persist main window size: {}", saved.error().message());
}

}  // namespace

// An unusable window scale counts as 1, and an unusable monitor scale as the window's. Window 1
// with monitor 2 gives 2; window 2 with monitor 1 stays 2; window 1 with monitor 1.05 stays 1, as
// the gap is within the margin.
double choose_live_scale(std::optional<double> window_scale, std::optional<double> monitor_scale) {
    double w = usable(window_scale) ? *window_scale : 1.0;
    double m = usable(monitor_scale) ? *monitor_scale : w;
    return (w < kScaleLimit && m > w + kScaleMargin) ? m : w;
}

double main_window_live_scale(GtkWidget* window) {
    std::optional<double> w, m;
    if (window) w = gtk_widget_get_scale_factor(window);
    if (window)
        if (GdkMonitor* mon = monitor_of(window)) m = gdk_monitor_get_scale_factor(mon);
    return choose_live_scale(w, m);
}

Size effective_minimum(std::optional<Size> work_area) {
    Size min{kMinWidth, kMinHeight};
    if (work_area) {
        // Each axis is clamped alone: a work area of 1920 x 700 gives a minimum of 1075 x 700.
        if (work_area->width > 0) min.width = std::min(min.width, work_area->width);
        if (work_area->height > 0) min.height = std::min(min.height, work_area->height);
    }
    return min;
}

// Against a minimum width of 1075, a width of 1074.8 is left alone and 1070 is pushed to 1075. An
// axis already above the minimum keeps its size even when the other is corrected.
std::optional<Size> resize_target(Size logical, Size minimum) {
    Size target{std::max(logical.width, minimum.width), std::max(logical.height, minimum.height)};
    if (std::abs(target.width - logical.width) >= kTolerance ||
        std::abs(target.height - logical.height) >= kTolerance)
        return target;
    return std::nullopt;
}

bool at_least_minimum(Size logical, Size minimum) {
    return logical.width + kTolerance >= minimum.width &&
           logical.height + kTolerance >= minimum.height;
}

// Once the settings hold a size, each new one is saved, so going back to the start-up size is
// recorded too. Before that, one axis must differ by 8 or more: from 1075, 1080 is not saved and
// 1083 is.
bool should_persist(bool settings_hold_size, Size new_size, Size startup_inner) {
    return settings_hold_size ||
           std::abs(new_size.width - startup_inner.width) >= kSmallestChange ||
           std::abs(new_size.height - startup_inner.height) >= kSmallestChange;
}

void apply_to_webview(shell::Shell& shell, std::string_view label) {
    if (label != "main") return;
    GtkWidget* window = shell.gtk_window(label);
    if (!window) return;
    hold_minimum(window, minimum_for(window));
}

// The window opens at its minimum whatever size was stored, so the two stored values have no names
// here.
void apply_startup_size(shell::Shell& shell, std::string_view label, std::optional<double>,
                        std::optional<double>) {
    apply_to_webview(shell, label);
    if (label != "main") return;
    GtkWidget* window = shell.gtk_window(label);
    if (!window) return;
    Size size = minimum_for(window);
    set_size(window, size);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    set_startup_inner(size);
    // Cleared before the settle task starts, as that task is what sets it again.
    g_size_ready.store(false);
    runtime::spawn(schedule_startup_settle(&shell, std::string(label), size), "main window settle");
}

void reassert_applied_inner_size(shell::Shell& shell, std::string_view label) {
    apply_to_webview(shell, label);
    GtkWidget* window = shell.gtk_window(label);
    if (!window) return;
    if (auto inner = startup_inner()) set_size(window, *inner);
}

void on_main_window_resized(shell::Shell& shell, std::string_view label, std::uint32_t width,
                            std::uint32_t height) {
    if (label != "main") return;
    GtkWidget* window = shell.gtk_window(label);
    if (!window || maximised_or_fullscreen(window)) return;
    const Size min = minimum_for(window);
    hold_minimum(window, min);
    const Size logical = logical_size(window, width, height);
    // The correction can cause another resize event; the chain ends once the size is within
    // tolerance and no target comes back.
    if (auto target = resize_target(logical, min)) set_size(window, *target);
    // A size below the minimum is never saved, only corrected above.
    if (!g_size_ready.load() || !at_least_minimum(logical, min)) return;
    const std::uint64_t generation = ++g_persist_gen;
    runtime::spawn(remember_inner_size_debounced(&shell, generation, logical),
                   "main window size save");
}

}  // namespace orvel::app::window_min_size
