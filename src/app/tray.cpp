/*
 * Builds the tray icon and its menu, runs what a click asks for, and keeps labels, title and
 * visibility in step with the dictation setting and session state. Widget updates reach the GTK
 * objects in g_tray through closures posted to the GUI thread, and each closure skips objects that
 * setup has not created yet. Session state flows from refresh_tray_menu_state, which reads it
 * under its lock, to apply_tray_menu_state, which works out the texts on the calling thread and
 * posts them. A mutex-guarded snapshot mirrors what was applied, so other threads can look at it
 * without touching GTK.
 */
#include "app/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <mutex>

#include "app/app_icon.hpp"
#include "app/settings_edits.hpp"
#include "app/window_min_size.hpp"
#include "app_state/app_state.hpp"
#include "commands/updates.hpp"
#include "diagnostics/permission_status.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "panel_bus/flags.hpp"
#include "shell/shell.hpp"
#include "shell/ui_thread.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {
namespace {

// Set by the panel bus once an attached applet confirmed its menu.

// The tray's GTK objects, touched only on the GUI thread. The two item
// handles are set once by the first successful setup.
struct TrayObjects {
    AppIndicator* indicator = nullptr;  // the tray icon "main"
    // Setup takes an extra reference on this item and the next, so the pointers stay valid for
    // posted updates whatever happens to the menu.
    GtkWidget* dictation_item = nullptr;
    GtkWidget* permissions_item = nullptr;
    GtkWidget* menu = nullptr;
};
TrayObjects g_tray;

// Guards g_snapshot alone: it is written from the GUI thread and may be read from another one.
std::mutex g_snapshot_mutex;
TraySnapshot g_snapshot;

// The callback runs with the mutex held, and std::mutex is not recursive, so it must not call
// tray_snapshot or update_snapshot again.
void update_snapshot(const std::function<void(TraySnapshot&)>& fn) {
    std::lock_guard lock(g_snapshot_mutex);
    fn(g_snapshot);
}

// Reads one setting without waiting for the configuration lock.
template <class F>
std::optional<bool> try_setting(ipc::AppHandle& app, F read) {
    // An empty result means either that there is no state yet or that the configuration is locked
    // right now. Callers cannot tell the two apart and pick their own fallback: dictation counts
    // as on, missing permissions as not needed.
    auto state = app.state();
    if (!state) return std::nullopt;
    auto guard = state->config->try_lock();
    if (!guard) return std::nullopt;
    return read((*guard)->config());
}

// Declared ahead because make_item connects it to each item.
void on_menu_item(GtkMenuItem*, gpointer data);

// The payload of one menu item's signal. The shell is a plain pointer, not owned, so it must
// outlive the menu.
struct ItemRef {
    shell::Shell* shell;
    std::string id;
};

GtkWidget* make_item(shell::Shell& shell, const char* id, std::string_view label, bool enabled) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(label).c_str());
    gtk_widget_set_sensitive(item, enabled);
    // The connection owns the ItemRef: GTK calls the delete lambda when the closure goes away, so
    // the payload lives exactly as long as the handler that reads it.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_menu_item), new ItemRef{&shell, id},
        [](gpointer p, GClosure*) { delete static_cast<ItemRef*>(p); },
        static_cast<GConnectFlags>(0));
    // GTK 3 widgets start hidden; without this the entry would be missing from the menu.
    gtk_widget_show(item);
    return item;
}

GtkWidget* make_separator() {
    GtkWidget* item = gtk_separator_menu_item_new();
    gtk_widget_show(item);
    return item;
}

// Dispatches on the id given to make_item, so an id changed in setup must change here too; an
// unknown id does nothing.
void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    ipc::AppHandle& app = *ref->shell;
    const std::string& id = ref->id;
    // Logs a failure here, as a signal handler has nobody to return it to, and reports success so
    // that a follow-up event can depend on it.
    auto show = [&](std::string_view page, std::string_view what) {
        auto r = show_window(app, page);
        if (!r) log::error(kTrayTarget, "{}{}", what, r.error().message());
        return r.has_value();
    };
    if (id == "open") {
        show("main", "Failed to open main window: ");
    } else if (id == "history") {
        show("history", "Failed to show history: ");
    } else if (id == "settings") {
        show("settings", "Failed to show settings: ");
    } else if (id == "permissions_needed") {
        if (show("settings", "Failed to show settings: ")) {
            // The code is worked out again at the click, not taken from the item's enabled state.
            // If the microphone has turned up since, settings still open but no fix is requested.
            if (auto code = permissions_needed_health_code(app))
                app.emit("open-health-fix", {{"code", *code}, {"mode_id", ""}});
        }
    } else if (id == "toggle_dictation") {
        // Queued with the panel applets' edits: two quick clicks are two
        // flips of the live value, never two saves of one stale copy.
        toggle_dictation_from_tray(app);
    } else if (id == "check_updates") {
        auto* handle = &app;
        // The lambda captures nothing and takes the pointer as a parameter, which is copied into
        // the coroutine frame. A capture would live in the temporary lambda, gone once this
        // statement ends while the check is still suspended.
        runtime::spawn(
            [](ipc::AppHandle* a) -> runtime::Task<void> {
                auto checking = commands::run_update_check_user_initiated(*a);
                auto checked = co_await std::move(checking);
                if (!checked)
                    log::warn(kTrayTarget, "Update check failed: {}", checked.error().to_string());
            }(handle),
            "tray update check");
    } else if (id == "quit") {
        app.exit(0);
    }
}

}  // namespace

// The label names what a click will do, not the current state: with dictation on it reads "Turn
// Dictation Off".
std::string_view dictation_item_label(bool enabled) {
    return enabled ? "Turn Dictation Off" : "Turn Dictation On";
}

// Dictation off wins over everything, and missing permissions show only when idle. So (true, 0,
// true) gives "Orvel - Permissions needed", (true, 2, true) gives "Orvel - Recording...", and
// (false, 2, true) gives "Orvel - Dictation off".
std::string_view tray_tooltip(bool enabled, std::uint8_t audio_state, bool needed) {
    if (!enabled) return "Orvel - Dictation off";
    switch (audio_state) {
        case 0: return needed ? "Orvel - Permissions needed" : "Orvel - Ready";
        case 1: return "Orvel - Starting...";
        case 2: return "Orvel - Recording...";
        case 3: return "Orvel - Processing...";
        default: return "Orvel - Ready";
    }
}

void refresh_tray_menu_state(ipc::AppHandle& app, std::optional<bool> dictation_enabled) {
    auto state = app.state();
    // Without application state there is no session to read, so the tray is set as idle, with
    // dictation on unless the caller says otherwise.
    if (!state) {
        (void)apply_tray_menu_state(app, dictation_enabled.value_or(true), 0);
        return;
    }
    // The guard lives to the end of this block, so the update is posted before a take can change
    // the state that was just read.
    if (auto guard = state->audio_state->try_lock()) {
        (void)apply_tray_menu_state(app, dictation_enabled.value_or(current_dictation_enabled(app)),
                                    static_cast<std::uint8_t>(**guard));
        return;
    }
    // A take (or a short reader) holds the state: its own updates come with
    // it, and this one follows once it lets go.
    auto* handle = &app;
    // The coroutine takes its own shared pointer, which keeps the state and its lock alive during
    // the wait. A setting the caller left open is read only after the lock is gained, so it is as
    // fresh as the session state.
    runtime::spawn(
        [](ipc::AppHandle* a, std::shared_ptr<app_state::AppState> st,
           std::optional<bool> enabled) -> runtime::Task<void> {
            auto guard = co_await st->audio_state->lock();
            (void)apply_tray_menu_state(*a, enabled.value_or(current_dictation_enabled(*a)),
                                        static_cast<std::uint8_t>(*guard));
        }(handle, std::move(state), dictation_enabled),
        "tray refresh");
}

bool current_dictation_enabled(ipc::AppHandle& app) {
    return try_setting(app, [](const config::AppConfig& c) { return c.dictation_enabled; })
        .value_or(true);
}

namespace {

// Only the microphone can block here. Its presence is the one the microphone
// watcher last found: asking the sound server on this road would hold up
// every state change of a take. Unknown (before the first look) blocks nothing.
diagnostics::StartupPermissionBlocks known_blocks(app_state::AppState& state) {
    // Only a look that found no device counts as missing; the other values are treated as granted.
    const bool missing = app_state::input_devices_seen(state) == app_state::InputDevicesSeen::none;
    return diagnostics::startup_permission_blocks("linux", missing ? "needs_action" : "granted", "",
                                                  "");
}

}  // namespace

bool tray_permissions_needed(ipc::AppHandle& app) {
    auto wanted = try_setting(app, [](const config::AppConfig& c) {
        return c.onboarding_complete && c.dictation_enabled;
    });
    // Nothing is flagged during onboarding, with dictation off, or when the setting could not be
    // read at once. Since apply_tray_menu_state may run under the session lock, this must not wait
    // for the configuration lock.
    if (!wanted || !*wanted) return false;
    auto state = app.state();
    return state && known_blocks(*state).any();
}

std::optional<std::string> permissions_needed_health_code(ipc::AppHandle& app) {
    if (!tray_permissions_needed(app)) return std::nullopt;
    auto state = app.state();
    // Blocks are looked up afresh, and a code is given only for the microphone, the one block that
    // has a fix page here.
    if (!state || !known_blocks(*state).microphone) return std::nullopt;
    return std::string("permissions_voice");
}

// Runs on the GUI thread, since it creates widgets and writes g_tray directly.
Result<void> TrayManager::setup(shell::Shell& shell) {
    const bool enabled = current_dictation_enabled(shell);
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* dictation =
        make_item(shell, "toggle_dictation", dictation_item_label(enabled), true);
    // Starts greyed out; a later apply_tray_menu_state enables it if something is blocked.
    GtkWidget* permissions = make_item(shell, "permissions_needed", "Permissions needed", false);
    // The array order is the menu order from top to bottom. The two items that change later are
    // made beforehand so their pointers can be kept.
    GtkWidget* entries[] = {make_item(shell, "open", "Open Orvel", true),
                            dictation,
                            make_separator(),
                            make_item(shell, "history", "History", true),
                            make_separator(),
                            make_item(shell, "settings", "Settings", true),
                            permissions,
                            make_item(shell, "check_updates", "Check for Updates", true),
                            make_separator(),
                            make_item(shell, "quit", "Quit Orvel", true)};
    for (GtkWidget* e : entries) gtk_menu_shell_append(GTK_MENU_SHELL(menu), e);
    if (!g_tray.dictation_item) {
        g_tray.dictation_item = GTK_WIDGET(g_object_ref(dictation));
        g_tray.permissions_item = GTK_WIDGET(g_object_ref(permissions));
    }

    auto icon_dir = app_icon_folder("orvel-voice-tray");
    // Returning here, or when the indicator cannot be created, leaves the current indicator and
    // the snapshot as they were.
    if (!icon_dir) return fail(icon_dir.error());
    const std::string tooltip(enabled ? "Orvel - Ready" : "Orvel - Dictation off");
    AppIndicator* indicator =
        app_indicator_new_with_path("orvel-voice", "orvel-voice-tray",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str());
    if (!indicator) return fail("the tray icon could not be created");
    // The indicator library has no tooltip call, so the title carries that text.
    app_indicator_set_title(indicator, tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // A new indicator is passive, which means hidden, until it is set active.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The old icon is released only once its replacement is complete and active.
    if (g_tray.indicator) g_object_unref(g_tray.indicator);
    g_tray.indicator = indicator;
    g_tray.menu = menu;
    update_snapshot([&](TraySnapshot& s) {
        s.built = true;
        s.visible = true;
        s.dictation_label = std::string(dictation_item_label(enabled));
        s.permissions_enabled = false;
        s.tooltip = tooltip;
    });

    // An applet may have confirmed its menu before the icon existed, when set_applet_connected
    // finds no indicator and does nothing. The flag is therefore checked again here to hide the
    // new icon.
    if (panel_bus::applet_menu_ready_flag().load()) (void)set_applet_connected(shell, true);
    return {};
}

Result<void> TrayManager::set_applet_connected(ipc::AppHandle&, bool connected) {
    shell::post_to_ui([connected] {
        // Tested inside the closure because g_tray belongs to the GUI thread.
        if (!g_tray.indicator) return;
        app_indicator_set_status(g_tray.indicator, connected ? APP_INDICATOR_STATUS_PASSIVE
                                                             : APP_INDICATOR_STATUS_ACTIVE);
        update_snapshot([&](TraySnapshot& s) { s.visible = !connected; });
    });
    return {};
}

Result<void> apply_tray_menu_state(ipc::AppHandle& app, bool dictation_enabled,
                                   std::uint8_t audio_state) {
    // Reads the saved setting, not the dictation_enabled argument.
    const bool needed = tray_permissions_needed(app);
    const std::string label(dictation_item_label(dictation_enabled));
    const std::string tooltip(tray_tooltip(dictation_enabled, audio_state, needed));
    // Captures by value, as the closure may run after this function has returned. Success
    // therefore means the update was queued, not that it is visible.
    shell::post_to_ui([label, tooltip, needed] {
        if (g_tray.dictation_item)
            gtk_menu_item_set_label(GTK_MENU_ITEM(g_tray.dictation_item), label.c_str());
        if (g_tray.permissions_item) {
            gtk_widget_set_sensitive(g_tray.permissions_item, needed);
            gtk_menu_item_set_label(GTK_MENU_ITEM(g_tray.permissions_item), "Permissions needed");
        }
        if (g_tray.indicator) app_indicator_set_title(g_tray.indicator, tooltip.c_str());
        // Each field is recorded only if its widget exists, so an update that arrives before setup
        // does not make the snapshot report something never shown.
        update_snapshot([&](TraySnapshot& s) {
            if (g_tray.dictation_item) s.dictation_label = label;
            if (g_tray.permissions_item) s.permissions_enabled = needed;
            if (g_tray.indicator) s.tooltip = tooltip;
        });
    });
    return {};
}

Result<void> show_window(ipc::AppHandle& app, std::string_view page) {
    auto* shell = dynamic_cast<shell::Shell*>(&app);
    // Having no main window counts as success, but it also skips the navigate event below.
    if (!shell || !shell->has_window("main")) return {};
    if (GtkWidget* win = shell->gtk_window("main")) {
        // A minimised window has to be restored and shown before it can be presented with focus.
        gtk_window_deiconify(GTK_WINDOW(win));
        gtk_widget_show(win);
        window_min_size::apply_to_webview(*shell, "main");
        gtk_window_present(GTK_WINDOW(win));
    }
    // Sent after the window is brought up. For the permissions item this puts "tray-navigate"
    // ahead of "open-health-fix".
    if (page != "main") app.emit("tray-navigate", nlohmann::json(std::string(page)));
    return {};
}

// Returns a copy made under the lock, so the caller can keep it while later updates go on.
TraySnapshot tray_snapshot() {
    std::lock_guard lock(g_snapshot_mutex);
    return g_snapshot;
}

}  // namespace orvel::app
