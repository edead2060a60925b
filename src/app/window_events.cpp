/*
 * Connects the shell's GTK windows to the main-window sizing and to the close-to-tray behaviour.
 * Each signal connection owns a small record naming its shell and window label, and GTK frees it
 * with the connection. Size signals are forwarded for all connected windows, and the sizing code
 * ignores labels other than main. A close request hides the main window, and the first one also
 * starts a background notice.
 */
#include "app/window_events.hpp"

#include <gtk/gtk.h>

#include <string>

#include "app/window_min_size.hpp"
#include "app_state/app_state.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace orvel::app {
namespace {

struct WindowRef {
    shell::Shell* shell;
    std::string label;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    // The event carries GTK's scaled units while the sizing code takes physical pixels: a width of
    // 1075 at factor 2 is passed on as 2150.
    const int factor = gtk_widget_get_scale_factor(widget);
    window_min_size::on_main_window_resized(*ref->shell, ref->label,
                                            static_cast<std::uint32_t>(event->width * factor),
                                            static_cast<std::uint32_t>(event->height * factor));
    // FALSE lets the other handlers of this event run.
    return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    if (ref->shell->web_view(ref->label))
        window_min_size::apply_to_webview(*ref->shell, ref->label);
}

void free_ref(gpointer p, GClosure*) {
    delete static_cast<WindowRef*>(p);
}

}  // namespace

void on_main_close_requested(shell::Shell& shell) {
    if (auto state = shell.state()) {
        // The exchange sets the flag and reads its old value in one step, so only the first close
        // sends the notice.
        if (!state->close_notice_shown->exchange(true)) {
            // Shown off the GUI thread: the notification service is a bus round trip.
            auto notifications = state->notifications;
            runtime::spawn(
                [](std::shared_ptr<app_state::NotificationSink> n) -> runtime::Task<void> {
                    // The sink comes in as a parameter, not a capture, because the coroutine frame
                    // keeps parameters after the lambda object is gone.
                    auto body = std::string(kCloseToTrayNotice);
                    auto work = [n, body] { (void)n->show(body); };
                    co_await runtime::blocking(std::move(work));
                }(std::move(notifications)),
                "close-to-tray notice");
        }
    }
    if (GtkWidget* window = shell.gtk_window("main")) gtk_widget_hide(window);
}

void install_window_event_handler(shell::Shell& shell) {
    // The handler holds the shell by reference, so the shell must outlive it.
    shell.set_close_handler("main", [&shell] { on_main_close_requested(shell); });
    for (const auto& label : shell.window_labels()) {
        GtkWidget* window = shell.gtk_window(label);
        if (!window) continue;
        // Each connection gets its own record, since free_ref deletes it once per closure; a
        // shared one would be deleted twice.
        g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure),
                              new WindowRef{&shell, label}, free_ref,
                              static_cast<GConnectFlags>(0));
        g_signal_connect_data(window, "notify::scale-factor", G_CALLBACK(on_scale_changed),
                              new WindowRef{&shell, label}, free_ref,
                              static_cast<GConnectFlags>(0));
    }
}

}  // namespace orvel::app
