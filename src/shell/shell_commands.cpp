// The shell's own commands ("plugin:<group>|<name>"): events, application
// and window queries, paths, the URL opener, notifications, autostart and
// deep links. Permission checks happen before any of these runs.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>

#include "config/paths.hpp"
#include "ipc/args.hpp"
#include "runtime/runtime.hpp"
#include "shell/autostart.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"
#include "shell/window_record.hpp"

namespace orvel::shell {
namespace {

using ipc::Answer;
using ipc::Reply;
using json = nlohmann::json;

// An empty HOME counts as unset, and both cases fall through to GLib's own lookup.
std::string home_dir() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : g_get_home_dir();
}

// The fallback is relative to the home directory and has no leading slash. With HOME=/home/u and
// XDG_CONFIG_HOME unset or empty, ".config" gives /home/u/.config. A non-empty variable is used
// unchanged.
std::string xdg_dir(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    return v && *v ? std::string(v) : home_dir() + "/" + fallback;
}

// GDK reports geometry in application pixels, while pages get device pixels, so position and size
// are multiplied by the scale: 1920x1080 at scale 2 is reported as 3840x2160. A null monitor
// becomes JSON null, which lets callers pass a GDK lookup's result straight in.
json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geo;
    gdk_monitor_get_geometry(monitor, &geo);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // The model name can be null, and building a JSON string from a null pointer is undefined, so
    // that case is mapped to JSON null.
    return json{{"name", model ? json(model) : json(nullptr)},
                {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
                {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
                {"scaleFactor", scale}};
}

}  // namespace

// Fills the command table through register_shell_command. Most bodies go through the sync wrapper
// and answer before they return; the notify command registers itself directly because it answers
// later from another thread. Bodies reach the shell through their Shell& parameter. The local
// helpers are used only while registering, so whatever a stored lambda needs from them is captured
// by value.
void Shell::register_builtin_commands() {
    // Reads a JSON argument of a shell command, answering its error.
    auto reader = [](const std::string& command, const ipc::Payload& payload) {
        return ipc::ArgReader(command, payload);
    };
    auto sync = [this](std::string name,
                       std::function<Answer(Shell&, Window&, const ipc::ArgReader&)> body) {
        // Adapts a body that returns an Answer to the responder form of ShellCommand. A body
        // reports failure by returning std::unexpected with a text. Name and body are copied into
        // the stored lambda because it outlives this call.
        register_shell_command(
            name, [name, body](Shell& shell, std::string_view label, const ipc::Payload& payload,
                               ipc::Responder responder) {
                // The caller is known by label only, so its window is looked up anew on each call.
                // If it has been removed in the meantime the command fails here, and bodies can
                // rely on a valid Window&.
                auto* window = shell.find(label);
                if (!window) {
                    responder.fail("the calling window is gone");
                    return;
                }
                responder.answer(body(shell, *window, ipc::ArgReader(name, payload)));
            });
    };
    (void)reader;

    // Events.
    sync("plugin:event|listen", [](Shell&, Window& w, const ipc::ArgReader& args) -> Answer {
        ORVEL_ARG(event, args.required<std::string>("event"));
        ORVEL_ARG(target, args.optional<std::string>("target"));
        ORVEL_ARG(handler, args.required<std::int64_t>("handler"));
        // The handler number is the key in the calling window's own listener map, so listening
        // again with the same number replaces the earlier entry. The number is also the answer,
        // and is what unlisten expects as eventId.
        w.listeners[handler] = {event, target.value_or("")};
        return Reply::value(json(handler));
    });
    sync("plugin:event|unlisten", [](Shell&, Window& w, const ipc::ArgReader& args) -> Answer {
        ORVEL_ARG(event, args.required<std::string>("event"));
        ORVEL_ARG(id, args.required<std::int64_t>("eventId"));
        auto it = w.listeners.find(id);
        // Id and event name must both match: if id 7 was registered for "a", a request naming "b"
        // leaves it in place. An unknown id is ignored and the answer is null either way, so
        // repeating the call does no harm.
        if (it != w.listeners.end() && it->second.event == event) w.listeners.erase(it);
        return Reply::null();
    });
    sync("plugin:event|emit", [](Shell& shell, Window& w, const ipc::ArgReader& args) -> Answer {
        ORVEL_ARG(event, args.required<std::string>("event"));
        ORVEL_ARG(payload, args.optional<json>("payload"));
        // A missing payload is delivered as JSON null, to pages and native listeners alike.
        auto value = payload.value_or(nullptr);
        shell.emit(event, value);
        auto range = shell.page_listeners_.equal_range(event);
        // Several native listeners may share an event name; the multimap keeps them in the order
        // they were added. They run right here, before the page gets its answer, so a slow
        // listener delays both the reply and the GTK thread.
        for (auto it = range.first; it != range.second; ++it) it->second(w.label, value);
        return Reply::null();
    });
    sync("plugin:event|emit_to", [](Shell& shell, Window& w, const ipc::ArgReader& args) -> Answer {
        ORVEL_ARG(target, args.required<std::string>("target"));
        ORVEL_ARG(event, args.required<std::string>("event"));
        ORVEL_ARG(payload, args.optional<json>("payload"));
        // Unlike the emit command, this body does not walk page_listeners_, so native code
        // registered with on_page_event is not called from here.
        shell.emit_to(target, event, payload.value_or(nullptr));
        (void)w;
        return Reply::null();
    });

    // Application queries.
    sync("plugin:app|version", [](Shell& shell, Window&, const ipc::ArgReader&) -> Answer {
        return Reply::value(json(shell.context_.package.version_text));
    });
    sync("plugin:app|name", [](Shell& shell, Window&, const ipc::ArgReader&) -> Answer {
        return Reply::value(json(shell.context_.package.name));
    });
    sync("plugin:app|identifier", [](Shell& shell, Window&, const ipc::ArgReader&) -> Answer {
        return Reply::value(json(shell.context_.config.identifier));
    });
    sync("plugin:app|bundle_type", [](Shell&, Window&, const ipc::ArgReader&) -> Answer {
        // The AppImage runtime sets APPIMAGE for the program it starts. Without it the answer is
        // "deb", however the program was really installed.
        const char* appimage = std::getenv("APPIMAGE");
        return Reply::value(json(appimage && *appimage ? "appimage" : "deb"));
    });
    sync("plugin:app|shell_version", [](Shell&, Window&, const ipc::ArgReader&) -> Answer {
        // These calls report the library loaded at run time, which may be newer than the headers
        // the program was built with.
        return Reply::value(
            json(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                             webkit_get_minor_version(), webkit_get_micro_version())));
    });

    // Window queries; "label" names another window, else the calling one.
    auto window_query = [sync](std::string name,
                               std::function<json(GtkWindow*, GdkWindow*)> query) {
        // Builds on sync, so the calling window must still exist even when "label" names another
        // one. The query gets the GTK window and its GDK window; the latter is null until the
        // widget is realized, which is why queries that use it test it first.
        sync(std::move(name),
             [query](Shell& shell, Window& w, const ipc::ArgReader& args) -> Answer {
                 ORVEL_ARG(label, args.optional<std::string>("label"));
                 // Only an absent label means the calling window. A label that matches nothing is
                 // an error and does not fall back to the caller.
                 auto* target = label ? shell.find(*label) : &w;
                 if (!target) return std::unexpected(std::string("window not found"));
                 auto* gwin = GTK_WINDOW(target->window);
                 return Reply::value(query(gwin, gtk_widget_get_window(target->window)));
             });
    };
    window_query("plugin:window|title", [](GtkWindow* g, GdkWindow*) {
        // GTK returns null for a window whose title was never set.
        const char* t = gtk_window_get_title(g);
        return json(t ? t : "");
    });
    window_query("plugin:window|inner_size", [](GtkWindow* g, GdkWindow*) {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(g));
        // The content size is taken from the child's allocation, which leaves out the title bar
        // and borders. An 800x600 child at scale 2 is reported as 1600x1200; without a child both
        // values are 0.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(g));
        int width = child ? gtk_widget_get_allocated_width(child) : 0;
        int height = child ? gtk_widget_get_allocated_height(child) : 0;
        return json{{"width", width * scale}, {"height", height * scale}};
    });
    window_query("plugin:window|outer_size", [](GtkWindow* g, GdkWindow* gdk) {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(g));
        GdkRectangle r{0, 0, 0, 0};
        // Frame extents include the window manager's decorations. Before the window is realized
        // the rectangle keeps its zeros.
        if (gdk) gdk_window_get_frame_extents(gdk, &r);
        return json{{"width", r.width * scale}, {"height", r.height * scale}};
    });
    auto position = [](GtkWindow* g, GdkWindow*) {
        int x = 0, y = 0;
        gtk_window_get_position(g, &x, &y);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(g));
        return json{{"x", x * scale}, {"y", y * scale}};
    };
    window_query("plugin:window|inner_position", position);
    window_query("plugin:window|outer_position", position);
    window_query("plugin:window|scale_factor", [](GtkWindow* g, GdkWindow*) {
        return json(double(gtk_widget_get_scale_factor(GTK_WIDGET(g))));
    });
    window_query("plugin:window|is_visible", [](GtkWindow* g, GdkWindow*) {
        // This is the widget's visible flag, not whether the user can see the window: a minimized
        // or covered window still counts as visible.
        return json(bool(gtk_widget_get_visible(GTK_WIDGET(g))));
    });
    window_query("plugin:window|is_maximized",
                 [](GtkWindow* g, GdkWindow*) { return json(bool(gtk_window_is_maximized(g))); });
    window_query("plugin:window|is_minimized", [](GtkWindow*, GdkWindow* gdk) {
        // The && turns the masked state bits into a bool, so the page gets true or false and not a
        // number. An unrealized window counts as not minimized.
        return json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
    });
    window_query("plugin:window|is_fullscreen", [](GtkWindow*, GdkWindow* gdk) {
        return json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN));
    });
    window_query("plugin:window|is_focused",
                 [](GtkWindow* g, GdkWindow*) { return json(bool(gtk_window_is_active(g))); });
    window_query("plugin:window|is_decorated",
                 [](GtkWindow* g, GdkWindow*) { return json(bool(gtk_window_get_decorated(g))); });
    window_query("plugin:window|is_resizable",
                 [](GtkWindow* g, GdkWindow*) { return json(bool(gtk_window_get_resizable(g))); });
    window_query("plugin:window|theme", [](GtkWindow*, GdkWindow*) {
        // Must be a gboolean, which is an int: g_object_get writes a whole int through the
        // pointer, and a C++ bool would be overrun.
        gboolean dark = FALSE;
        if (auto* settings = gtk_settings_get_default()) {
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        }
        return json(dark ? "dark" : "light");
    });
    window_query("plugin:window|current_monitor", [](GtkWindow*, GdkWindow* gdk) {
        // For a window that spans monitors, GDK picks the one holding its largest part.
        return gdk ? monitor_json(
                         gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk))
                   : json(nullptr);
    });
    window_query("plugin:window|primary_monitor", [](GtkWindow*, GdkWindow*) {
        auto* display = gdk_display_get_default();
        return display ? monitor_json(gdk_display_get_primary_monitor(display)) : json(nullptr);
    });
    window_query("plugin:window|available_monitors", [](GtkWindow*, GdkWindow*) {
        // Starts as an explicit array so that having no display or no monitors yields [] and not
        // null.
        json out = json::array();
        if (auto* display = gdk_display_get_default()) {
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
            }
        }
        return out;
    });
    // Uses the query wrapper for its label handling, although it changes the window. GTK only asks
    // the window manager for the change, so is_maximized may still report the old state right
    // after this answers.
    window_query("plugin:window|toggle_maximize", [](GtkWindow* g, GdkWindow*) {
        if (gtk_window_is_maximized(g))
            gtk_window_unmaximize(g);
        else
            gtk_window_maximize(g);
        return json(nullptr);
    });
    sync("plugin:window|get_all_windows",
         [](Shell& shell, Window&, const ipc::ArgReader&) -> Answer {
             return Reply::value(json(shell.window_labels()));
         });
    sync("plugin:webview|get_all_webviews",
         [](Shell& shell, Window&, const ipc::ArgReader&) -> Answer {
             json out = json::array();
             for (const auto& label : shell.window_labels())
                 out.push_back({{"label", label}, {"windowLabel", label}});
             return Reply::value(out);
         });
    sync("plugin:webview|internal_toggle_devtools",
         [](Shell& shell, Window& w, const ipc::ArgReader&) -> Answer {
             // With developer tools off the command does nothing but still succeeds, so a page
             // cannot tell the difference from the answer.
             if (!shell.options_.developer_tools) return Reply::null();
             auto* inspector = webkit_web_view_get_inspector(w.view);
             // The inspector has a web view of its own only while it is loaded, which makes this
             // the test for "already open".
             if (webkit_web_inspector_get_web_view(inspector))
                 webkit_web_inspector_close(inspector);
             else
                 webkit_web_inspector_show(inspector);
             return Reply::null();
         });

    // Paths.
    sync("plugin:path|resolve_directory",
         [](Shell& shell, Window&, const ipc::ArgReader& args) -> Answer {
             // The plain names give the user's base directories; the app names, except appData,
             // append the program's identifier. With HOME=/home/u, identifier "a.b" and no XDG
             // variables, appLog is /home/u/.local/share/a.b/logs. An unknown name is an error.
             ORVEL_ARG(directory, args.required<std::string>("directory"));
             const auto& id = shell.context_.config.identifier;
             std::string path;
             if (directory == "home")
                 path = home_dir();
             else if (directory == "data" || directory == "localData")
                 path = xdg_dir("XDG_DATA_HOME", ".local/share");
             else if (directory == "config")
                 path = xdg_dir("XDG_CONFIG_HOME", ".config");
             else if (directory == "cache")
                 path = xdg_dir("XDG_CACHE_HOME", ".cache");
             else if (directory == "temp")
                 path = g_get_tmp_dir();
             else if (directory == "appData") {
                 // appData comes from the native configuration code and not from XDG_DATA_HOME
                 // plus the identifier, so the two must not be assumed equal. It is also the one
                 // known name whose lookup can fail.
                 auto dir = config::get_orvel_dir();
                 if (!dir) return std::unexpected(dir.error().message());
                 path = dir->string();
             } else if (directory == "appConfig")
                 path = xdg_dir("XDG_CONFIG_HOME", ".config") + "/" + id;
             else if (directory == "appCache")
                 path = xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + id;
             else if (directory == "appLog")
                 path = xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + id + "/logs";
             else
                 return std::unexpected(fmt::format("unknown directory: {}", directory));
             return Reply::value(json(path));
         });
    sync("plugin:path|join", [](Shell&, Window&, const ipc::ArgReader& args) -> Answer {
        ORVEL_ARG(paths, args.required<std::vector<std::string>>("paths"));
        std::filesystem::path out;
        // An absolute element discards everything before it: "/a", "b", "/c" gives "/c".
        for (const auto& p : paths) out /= p;
        // Normalizing works on the text alone: "/a", "b", "../c" gives "/a/c" without reading the
        // disk or following symbolic links.
        return Reply::value(json(out.lexically_normal().string()));
    });
    sync("plugin:path|basename", [](Shell&, Window&, const ipc::ArgReader& args) -> Answer {
        ORVEL_ARG(path, args.required<std::string>("path"));
        // A trailing slash means an empty name: "/a/b.txt" gives "b.txt", but "/a/b/" gives an
        // empty string.
        return Reply::value(json(std::filesystem::path(path).filename().string()));
    });
    sync("plugin:path|dirname", [](Shell&, Window&, const ipc::ArgReader& args) -> Answer {
        ORVEL_ARG(path, args.required<std::string>("path"));
        // Drops only what follows the last separator: "/a/b.txt" gives "/a", while "/a/b/" gives
        // "/a/b".
        return Reply::value(json(std::filesystem::path(path).parent_path().string()));
    });

    // URL opener and the process launcher's "open": the allow-list decides.
    auto open_with_scope = [](Shell& shell, const std::string& url) -> Answer {
        // The check has to come before launch_uri, which hands the URL to another program. Both
        // open commands go through this lambda so that they obey one list.
        if (!shell.context_.permissions.url_allowed(url)) {
            return std::unexpected(fmt::format("Not allowed to open {}", url));
        }
        if (auto r = launch_uri(url); !r) return std::unexpected(r.error().message());
        return Reply::null();
    };
    sync("plugin:opener|open_url",
         [open_with_scope](Shell& shell, Window&, const ipc::ArgReader& args) -> Answer {
             ORVEL_ARG(url, args.required<std::string>("url"));
             return open_with_scope(shell, url);
         });
    sync("plugin:shell|open",
         [open_with_scope](Shell& shell, Window&, const ipc::ArgReader& args) -> Answer {
             // The argument is called "path" but is checked against the same URL list as
             // open_url's "url".
             ORVEL_ARG(path, args.required<std::string>("path"));
             return open_with_scope(shell, path);
         });

    // Notifications: shown off the GTK thread (a D-Bus round trip).
    sync("plugin:notification|is_permission_granted",
         [](Shell&, Window&, const ipc::ArgReader&) -> Answer { return Reply::value(json(true)); });
    // Both permission commands answer with constants; neither prompts the user nor contacts the
    // notification service.
    sync("plugin:notification|request_permission",
         [](Shell&, Window&, const ipc::ArgReader&) -> Answer {
             return Reply::value(json("granted"));
         });
    // Registered without sync because the answer comes after this body has returned. The calling
    // window is not looked up, so a notification is still shown if that window has gone.
    register_shell_command(
        "plugin:notification|notify",
        [](Shell& shell, std::string_view, const ipc::Payload& payload, ipc::Responder responder) {
            ipc::ArgReader args("plugin:notification|notify", payload);
            // Arguments are read before posting, so a badly typed one fails at once and no work is
            // queued. The payload is only a reference here; the task gets its own copies of the
            // texts.
            auto title = args.optional<std::string>("title");
            auto body = args.optional<std::string>("body");
            if (!title) return responder.fail(title.error());
            if (!body) return responder.fail(body.error());
            std::string t = title->value_or(shell.context_.package.name);
            std::string b = body->value_or("");
            // Everything is captured by value because the task may run after this body has
            // returned. It touches neither the Shell nor a Window, which belong to the GTK thread,
            // and it answers the responder from the pool thread.
            boost::asio::post(runtime::blocking_pool(), [t, b, responder] {
                if (!notify_is_initted()) notify_init("Orvel");
                NotifyNotification* n = notify_notification_new(
                    t.c_str(), b.empty() ? nullptr : b.c_str(), "orvel-voice");
                GError* error = nullptr;
                bool ok = notify_notification_show(n, &error);
                // The message belongs to the GError, so it is copied before g_clear_error frees
                // it.
                std::string text = error ? error->message : "";
                g_clear_error(&error);
                g_object_unref(n);
                // Exactly one of the two answers is sent. The fixed text covers a failure that
                // came without a message.
                if (ok)
                    responder.ok(Reply::null());
                else
                    responder.fail(text.empty() ? "notification failed" : text);
            });
        });

    // Login autostart.
    sync("plugin:autostart|enable", [](Shell&, Window&, const ipc::ArgReader&) -> Answer {
        // The underlying failure's message is passed to the page; success carries no value.
        if (auto r = enable_autostart(); !r) return std::unexpected(r.error().message());
        return Reply::null();
    });
    sync("plugin:autostart|disable", [](Shell&, Window&, const ipc::ArgReader&) -> Answer {
        if (auto r = disable_autostart(); !r) return std::unexpected(r.error().message());
        return Reply::null();
    });
    sync("plugin:autostart|is_enabled", [](Shell&, Window&, const ipc::ArgReader&) -> Answer {
        return Reply::value(json(is_autostart_enabled()));
    });

    // Deep links the program was started with.
    sync("plugin:deep-link|get_current",
         [](Shell& shell, Window&, const ipc::ArgReader&) -> Answer {
             // No start-up links gives null, not an empty array. The list is read at call time, so
             // links set after registration are seen, and it is not cleared here, so a reloaded
             // page can ask again.
             if (shell.startup_deep_links_.empty()) return Reply::null();
             return Reply::value(json(shell.startup_deep_links_));
         });
}

}  // namespace orvel::shell
