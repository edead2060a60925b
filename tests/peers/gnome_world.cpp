#include "peers/gnome_world.hpp"

#include <fmt/format.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the pointer rests: the lower right corner, where no window opens
// and no hot corner is.
constexpr std::pair<int, int> kPointerRest{1270, 790};

constexpr const char* kUnsafeUuid = "orvel-unsafe@orvel.test";

// GNOME 45 and later load extensions as modules; 43 and 44 call init().
constexpr const char* kUnsafeLegacyJs = R"JS(function init() {
    return {
        enable() { global.context.unsafe_mode = true; },
        disable() { global.context.unsafe_mode = false; },
    };
}
)JS";
constexpr const char* kUnsafeModuleJs = R"JS(export default class UnsafeMode {
    constructor(metadata) { this.metadata = metadata; }
    enable() { global.context.unsafe_mode = true; }
    disable() { global.context.unsafe_mode = false; }
}
)JS";

// An accessible object on the accessibility bus.
struct A11yObject {
    std::string bus_name;
    std::string path;
};

std::vector<A11yObject> a11y_children(WorldBus& a11y, const A11yObject& of) {
    std::vector<A11yObject> out;
    auto reply =
        a11y.call(of.bus_name, of.path, "org.a11y.atspi.Accessible", "GetChildren", {}, 2s);
    if (!reply || sd_bus_message_enter_container(reply->get(), 'a', "(so)") < 0) return out;
    while (sd_bus_message_enter_container(reply->get(), 'r', "so") > 0) {
        const char* name = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(reply->get(), "so", &name, &path) >= 0 && name && path)
            out.push_back({name, path});
        sd_bus_message_exit_container(reply->get());
    }
    return out;
}

// AT-SPI's state bits (AtspiStateType), as GetState gives them in two words.
constexpr int kStateFocused = 12;
constexpr int kStateSensitive = 24;
constexpr int kStateShowing = 25;
constexpr int kStateChecked = 4;

std::uint64_t a11y_states(WorldBus& a11y, const A11yObject& object) {
    auto reply =
        a11y.call(object.bus_name, object.path, "org.a11y.atspi.Accessible", "GetState", {}, 2s);
    if (!reply || sd_bus_message_enter_container(reply->get(), 'a', "u") < 0) return 0;
    std::uint32_t low = 0, high = 0;
    if (sd_bus_message_read(reply->get(), "u", &low) <= 0) return 0;
    if (sd_bus_message_read(reply->get(), "u", &high) <= 0) high = 0;
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool a11y_has(std::uint64_t states, int state) {
    return (states >> state) & 1u;
}

bool a11y_focused(WorldBus& a11y, const A11yObject& object) {
    return a11y_has(a11y_states(a11y, object), kStateFocused);
}

std::string a11y_role(WorldBus& a11y, const A11yObject& object) {
    auto reply =
        a11y.call(object.bus_name, object.path, "org.a11y.atspi.Accessible", "GetRoleName", {}, 2s);
    const char* role = nullptr;
    if (!reply || sd_bus_message_read(reply->get(), "s", &role) < 0 || !role) return {};
    return role;
}

std::string a11y_name(WorldBus& a11y, const A11yObject& object) {
    auto reply = a11y.call(
        object.bus_name, object.path, "org.freedesktop.DBus.Properties", "Get",
        [](sd_bus_message* m) {
            sd_bus_message_append(m, "ss", "org.a11y.atspi.Accessible", "Name");
        },
        2s);
    const char* name = nullptr;
    if (!reply || sd_bus_message_read(reply->get(), "v", "s", &name) < 0 || !name) return {};
    return name;
}

// AT-SPI's coordinate types: GTK on Wayland knows only the window's.
constexpr std::uint32_t kCoordsWindow = 1;

std::optional<WorldFrame> a11y_extents(WorldBus& a11y, const A11yObject& object,
                                       std::uint32_t coords) {
    auto reply = a11y.call(
        object.bus_name, object.path, "org.a11y.atspi.Component", "GetExtents",
        [&](sd_bus_message* m) { sd_bus_message_append(m, "u", coords); }, 2s);
    WorldFrame f;
    if (!reply || sd_bus_message_read(reply->get(), "(iiii)", &f.x, &f.y, &f.width, &f.height) < 0)
        return std::nullopt;
    return f;
}

bool a11y_holds_focus(WorldBus& a11y, const A11yObject& object, int depth) {
    if (a11y_focused(a11y, object)) return true;
    if (depth == 0) return false;
    for (const auto& child : a11y_children(a11y, object))
        if (a11y_holds_focus(a11y, child, depth - 1)) return true;
    return false;
}

// The accessibility bus's address, asked of the session bus; empty on a
// desktop without one.
std::string a11y_address(const std::string& session_address) {
    WorldBus session(session_address);
    auto address = session.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    const char* text = nullptr;
    if (!address || sd_bus_message_read(address->get(), "s", &text) < 0 || !text) return {};
    return text;
}

// The accessible application of the process `pid`, if it speaks to the bus.
std::optional<A11yObject> a11y_app_of(WorldBus& a11y, pid_t pid) {
    const A11yObject root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (const auto& app : a11y_children(a11y, root)) {
        auto owner = a11y.call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID",
            [&](sd_bus_message* m) { sd_bus_message_append(m, "s", app.bus_name.c_str()); });
        std::uint32_t owner_pid = 0;
        if (owner && sd_bus_message_read(owner->get(), "u", &owner_pid) >= 0 &&
            static_cast<pid_t>(owner_pid) == pid)
            return app;
    }
    return std::nullopt;
}

// The objects below `of` (itself too) whose role is one of `roles` and, when
// `name` is given, whose name it is; in tree order, so a control comes
// before the parts it is made of.
void a11y_find(WorldBus& a11y, const A11yObject& of, const std::vector<std::string>& roles,
               const std::string& name, int depth, std::vector<A11yObject>& out) {
    const auto role = a11y_role(a11y, of);
    if (std::find(roles.begin(), roles.end(), role) != roles.end() &&
        (name.empty() || a11y_name(a11y, of) == name))
        out.push_back(of);
    if (depth == 0) return;
    for (const auto& child : a11y_children(a11y, of))
        a11y_find(a11y, child, roles, name, depth - 1, out);
}

// The top-level accessible window named `title`, of whichever application:
// mutter gives a portal's window the shell's own PID (the portal reaches
// the compositor through the shell), so the PID finds no application.
std::optional<A11yObject> a11y_window_titled(WorldBus& a11y, const std::string& title) {
    const A11yObject root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (const auto& app : a11y_children(a11y, root))
        for (const auto& window : a11y_children(a11y, app))
            if (a11y_name(a11y, window) == title) return window;
    return std::nullopt;
}

// GNOME 48's Remote Desktop consent: the "Allow Remote Interaction" row's
// own switch and the header bar's Share button.
struct DialogControls {
    A11yObject toggle;
    A11yObject share;
};

std::optional<DialogControls> remote_desktop_controls(WorldBus& a11y, const std::string& title) {
    auto window = a11y_window_titled(a11y, title);
    if (!window) return std::nullopt;
    std::vector<A11yObject> switches, shares;
    // The row is a switch too; the switch widget inside it is the last.
    a11y_find(a11y, *window, {"switch", "toggle button"}, "", 30, switches);
    a11y_find(a11y, *window, {"button", "push button"}, "Share", 30, shares);
    if (switches.empty() || shares.empty()) return std::nullopt;
    return DialogControls{switches.back(), shares.front()};
}

// mutter's own remote-desktop session: no portal and no dialog; its keys
// go through the compositor's virtual keyboard device.
class MutterKeyboard : public WorldKeyboard {
public:
    explicit MutterKeyboard(const std::string& address) : bus_(address) {
        auto created =
            bus_.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                      "org.gnome.Mutter.RemoteDesktop", "CreateSession");
        const char* path = nullptr;
        if (!created || sd_bus_message_read(created->get(), "o", &path) < 0 || !path)
            throw std::runtime_error(
                "mutter refused a remote-desktop session: " +
                (created ? std::string("no path") : created.error().to_string()));
        session_ = path;
        auto started = bus_.call("org.gnome.Mutter.RemoteDesktop", session_,
                                 "org.gnome.Mutter.RemoteDesktop.Session", "Start");
        if (!started)
            throw std::runtime_error("mutter's remote-desktop session did not start: " +
                                     started.error().to_string());
    }

    Result<void> key(int evdev_code, bool down) override {
        auto r = bus_.call("org.gnome.Mutter.RemoteDesktop", session_,
                           "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode",
                           [&](sd_bus_message* m) {
                               sd_bus_message_append(
                                   m, "ub", static_cast<std::uint32_t>(evdev_code), down ? 1 : 0);
                           });
        if (!r) return fail(r.error());
        return {};
    }

    // The session's pointer: relative motion needs no screen-cast stream.
    Result<void> pointer_motion(double dx, double dy) {
        auto r = bus_.call("org.gnome.Mutter.RemoteDesktop", session_,
                           "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
                           [&](sd_bus_message* m) { sd_bus_message_append(m, "dd", dx, dy); });
        if (!r) return fail(r.error());
        return {};
    }
    Result<void> pointer_button(int evdev_code, bool down) {
        auto r = bus_.call(
            "org.gnome.Mutter.RemoteDesktop", session_, "org.gnome.Mutter.RemoteDesktop.Session",
            "NotifyPointerButton", [&](sd_bus_message* m) {
                sd_bus_message_append(m, "ib", static_cast<std::int32_t>(evdev_code), down ? 1 : 0);
            });
        if (!r) return fail(r.error());
        return {};
    }

private:
    WorldBus bus_;
    std::string session_;
};

std::optional<fs::file_time_type> modified_at(const fs::path& file) {
    std::error_code ec;
    auto t = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return t;
}

// gnome-text-editor on a file of its own. Its window does not show unsaved
// changes, so reading back saves with Ctrl+S and waits for the file to be
// written; GtkSourceView adds a final newline on saving (and drops it on
// loading), so one is taken off again.
class GnomeTextEditorTarget : public WorldTarget {
public:
    GnomeTextEditorTarget(GnomeWorld& world)
        : WorldTarget(world, Kind::NativeEditor), gnome_(world) {}

    void start(PeerProcess process, fs::path file) {
        process_ = std::move(process);
        file_ = std::move(file);
    }

    Result<std::string> read_back() override {
        if (auto r = activate(); !r) return fail(r.error());
        const auto before = modified_at(file_);
        if (auto r = gnome_.keyboard().tap("ctrl+s"); !r) return fail(r.error());
        // An unchanged document is not written again: then the file holds it.
        wait_until([&] { return modified_at(file_) != before; }, 5s, 50ms);
        std::string text;
        // The save may still be writing: the same bytes twice in a row.
        wait_until(
            [&] {
                auto now = read_file(file_);
                const bool same = now == text;
                text = std::move(now);
                return same;
            },
            5s, 100ms);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    GnomeWorld& gnome_;
};

std::string js_string(const std::string& s) {
    return nlohmann::json(s).dump();
}

}  // namespace

GnomeWorld::GnomeWorld(DebianRelease debian)
    : DesktopWorld(debian, fmt::format("orvel-gnome{}", debian_number(debian))) {
    auto& e = env();
    set_session_env("XDG_CURRENT_DESKTOP", "GNOME");
    set_session_env("XDG_SESSION_TYPE", "wayland");
    set_session_env("XDG_SESSION_DESKTOP", "gnome");
    set_session_env("DESKTOP_SESSION", "gnome");
    wayland_display_ = "wayland-gnome";
    set_session_env("WAYLAND_DISPLAY", wayland_display_);
    // The program here reads GNOME's own settings schemas, not this machine's.
    if (debian == DebianRelease::Trixie)
        set_session_env("GSETTINGS_SCHEMA_DIR",
                        desktop_path("/usr/share/glib-2.0/schemas").string());
    write_file(e.config_home() / "xdg-desktop-portal/gnome-portals.conf",
               "[preferred]\ndefault=gnome;gtk;\n");
    const auto ext = e.data_home() / "gnome-shell/extensions" / kUnsafeUuid;
    write_file(ext / "metadata.json",
               nlohmann::json{{"uuid", kUnsafeUuid},
                              {"name", "Unsafe mode for tests"},
                              {"description", "Lets the world's tests call Shell.Eval"},
                              {"shell-version", {"43", "44", "45", "46", "47", "48"}}}
                   .dump());
    write_file(ext / "extension.js",
               debian == DebianRelease::Bookworm ? kUnsafeLegacyJs : kUnsafeModuleJs);
    try {
        install_portals();
        start_system_bus();
        start_bus_and_sound();
        start_shell();
        start_portals();
        set_keyboard(std::make_unique<MutterKeyboard>(bus().address()));
        check_keyboard();
        check_pointer();
    } catch (...) {
        end_world();
        throw;
    }
}

GnomeWorld::~GnomeWorld() {
    end_world();
}

fs::path GnomeWorld::shell_log() const {
    return env().logs_dir() / "gnome-shell.log";
}

void GnomeWorld::start_system_bus() {
    auto& e = env();
    const auto socket = e.runtime_dir() / "system_bus";
    const auto config = e.root() / "system-bus.conf";
    // A bus of the system's kind that anyone may use: only this world's
    // processes reach its socket.
    write_file(
        config,
        fmt::format(
            R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)XML",
            socket.string()));
    SpawnOptions options;
    options.log = e.logs_dir() / "system-bus.log";
    options.pipe_stdout = true;
    peers_.emplace_back(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(),
                                                 "--nofork", "--nopidfile", "--print-address=1"},
                        options);
    auto line = peers_.back().read_line(30s);
    if (!line || line->empty())
        throw std::runtime_error("the system bus did not start: " + log_tail(options.log));
    system_bus_ = *line;
    set_session_env("DBUS_SYSTEM_BUS_ADDRESS", system_bus_);
    if (debian() == DebianRelease::Bookworm) {
        // GNOME 43 asks the login manager for its session and seat.
        for (const char* tmpl : {"logind", "upower"}) {
            SpawnOptions mock;
            mock.log = e.logs_dir() / fmt::format("dbusmock-{}.log", tmpl);
            peers_.emplace_back(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock",
                                                         "--system", "--template", tmpl},
                                mock);
        }
        WorldBus sys(system_bus_);
        const bool up = wait_until(
            [&] {
                return sys.name_has_owner("org.freedesktop.login1") &&
                       sys.name_has_owner("org.freedesktop.UPower");
            },
            60s, 50ms);
        if (!up) throw std::runtime_error("the stand-in login and power managers did not start");
    }
}

void GnomeWorld::start_shell() {
    auto& e = env();
    // Before the shell starts: it reads its extensions once.
    auto set = spawn_desktop({"gsettings", "set", "org.gnome.shell", "enabled-extensions",
                              fmt::format("['{}']", kUnsafeUuid)},
                             "gsettings.log");
    if (auto status = set.wait_exit(60s); !status || !status->ok())
        throw std::runtime_error("gsettings could not enable the test extension: " +
                                 log_tail(e.logs_dir() / "gsettings.log"));
    auto calm = spawn_desktop(
        {"gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"},
        "gsettings.log");
    (void)calm.wait_exit(60s);
    peers_.push_back(spawn_desktop({"gnome-shell", "--headless", "--wayland", "--wayland-display",
                                    wayland_display_, "--virtual-monitor", "1280x800"},
                                   "gnome-shell.log"));
    auto& shell = peers_.back();
    // Up once Eval answers: the extension has switched unsafe mode on.
    const bool up = wait_until(
        [&] {
            if (!shell.running()) return true;
            auto r = eval("1");
            return r && *r == "1";
        },
        180s, 200ms);
    if (!up || !shell.running())
        throw std::runtime_error("gnome-shell did not come up: " + log_tail(shell_log(), 4000));
    // The shell opens in its overview; the desktop's windows are what the tests want.
    (void)eval("Main.overview.hide(); true");
    // mutter names its X display in its log once Xwayland runs.
    const bool x = wait_until(
        [&] {
            const auto log = read_file(shell_log());
            const std::string key = "Using public X11 display ";
            auto at = log.find(key);
            if (at == std::string::npos) return false;
            auto end = log.find_first_of(", \n", at + key.size());
            x_display_ = log.substr(at + key.size(), end - at - key.size());
            return true;
        },
        120s, 100ms);
    if (!x) throw std::runtime_error("gnome-shell started no Xwayland: " + log_tail(shell_log()));
    for (const auto& entry : fs::directory_iterator(e.runtime_dir())) {
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
            x_authority_ = entry.path().string();
    }
    set_session_env("DISPLAY", x_display_);
    if (!x_authority_.empty()) set_session_env("XAUTHORITY", x_authority_);
    WorldBus b(bus().address());
    (void)b.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "UpdateActivationEnvironment", [&](sd_bus_message* m) {
                     sd_bus_message_append(m, "a{ss}", 2, "DISPLAY", x_display_.c_str(),
                                           "XAUTHORITY", x_authority_.c_str());
                 });
}

void GnomeWorld::install_portals() {
    install_service("org.freedesktop.impl.portal.desktop.gnome",
                    {"/usr/libexec/xdg-desktop-portal-gnome"}, {},
                    "org.freedesktop.impl.portal.desktop.gnome.log");
    install_service("org.freedesktop.portal.Desktop", {"/usr/libexec/xdg-desktop-portal"},
                    {{"XDG_DESKTOP_PORTAL_DIR", portal_dir({"gnome", "gnome-shell", "gtk"})}},
                    "org.freedesktop.portal.Desktop.log");
}

void GnomeWorld::start_portals() {
    start_service("org.freedesktop.impl.portal.desktop.gnome");
    start_service("org.freedesktop.portal.Desktop");
}

void GnomeWorld::check_keyboard() {
    // A fresh virtual keyboard drops its first keys: type into a probe
    // terminal until a key arrives, so the tests' first keys count.
    auto probe = open_xterm();
    if (!probe)
        throw std::runtime_error("the keyboard probe did not open: " + probe.error().to_string());
    const bool live = wait_until(
        [&] {
            (void)keyboard().tap("x");
            auto got = (*probe)->read_back();
            return got && !got->empty();
        },
        60s, 200ms);
    if (!live) throw std::runtime_error("mutter's virtual keyboard typed nothing");
}

void GnomeWorld::check_pointer() {
    // mutter adds the session's pointer to the seat at its first event; a
    // client learns of it only then and misses the events until it has
    // bound it (a consent dialog's clicks went nowhere). A user's pointer
    // is there before any window: moved once now.
    if (auto moved = move_pointer(kPointerRest.first, kPointerRest.second); !moved)
        throw std::runtime_error("mutter's virtual pointer did not move: " +
                                 moved.error().to_string());
}

Result<std::string> GnomeWorld::eval(const std::string& script) {
    WorldBus b(bus().address());
    auto reply = b.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                        [&](sd_bus_message* m) { sd_bus_message_append(m, "s", script.c_str()); });
    if (!reply) return fail(reply.error());
    int ok = 0;
    const char* result = nullptr;
    if (sd_bus_message_read(reply->get(), "bs", &ok, &result) < 0)
        return fail("Shell.Eval gave no answer");
    if (!ok) return fail(fmt::format("Shell.Eval failed: {}", result ? result : ""));
    return std::string(result ? result : "");
}

Result<std::vector<WorldWindow>> GnomeWorld::windows() {
    auto r = eval(
        "JSON.stringify(global.get_window_actors().map(a => a.meta_window)"
        ".filter(w => w.get_window_type() !== Meta.WindowType.DESKTOP)"
        ".map(w => [w.get_pid(), w.has_focus(), w.get_wm_class() || w.get_gtk_application_id() || "
        "'',"
        " w.get_title() || '']))");
    if (!r) return fail(r.error());
    // Eval gives the stringified result as a JSON string.
    auto outer = nlohmann::json::parse(*r, nullptr, false);
    if (outer.is_string()) outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    if (!outer.is_array()) return fail("the shell listed no windows: " + *r);
    std::vector<WorldWindow> out;
    for (const auto& row : outer) {
        if (!row.is_array() || row.size() != 4) continue;
        WorldWindow w;
        w.pid = row[0].get<pid_t>();
        w.active = row[1].get<bool>();
        w.app = row[2].is_string() ? row[2].get<std::string>() : "";
        w.title = row[3].is_string() ? row[3].get<std::string>() : "";
        out.push_back(std::move(w));
    }
    return out;
}

Result<void> GnomeWorld::activate(pid_t pid) {
    // The process's normal window, else its dialog (a portal's consent).
    auto r = eval(fmt::format(
        "(() => {{ const ws = global.get_window_actors().map(a => a.meta_window)"
        ".filter(w => w.get_pid() === {});"
        " const w = ws.find(w => w.get_window_type() === Meta.WindowType.NORMAL) ||"
        " ws.find(w => [Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG]"
        ".includes(w.get_window_type()));"
        " if (!w) return 'none ' + JSON.stringify(global.get_window_actors().map(a =>"
        " [a.meta_window.get_pid(), a.meta_window.get_window_type(), a.meta_window.get_title()]));"
        " Main.overview.hide(); Main.activateWindow(w); return 'activated'; }})()",
        pid));
    if (!r) return fail(r.error());
    if (r->find("activated") == std::string::npos)
        return fail(fmt::format("the shell has no window of pid {}: {}", pid, *r));
    return {};
}

Result<std::unique_ptr<WorldTarget>> GnomeWorld::open_editor() {
    static int count = 0;
    const auto file = env().root() / fmt::format("editor-{}.txt", ++count);
    write_file(file, "");
    std::string last_error;
    // Headless mutter 48 now and then drops a freshly mapped editor window
    // ("has_last_sent_configuration" in its log): a window that does not
    // stay listed is replaced by a new editor.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto target = std::make_unique<GnomeTextEditorTarget>(*this);
        // --standalone: its own process, so its window carries its own PID.
        target->start(spawn_desktop({"gnome-text-editor", "--standalone", file.string()},
                                    fmt::format("gnome-text-editor-{}-{}.log", count, attempt)),
                      file);
        const auto pid = target->pid();
        auto window = wait_window(file.filename().string(), 90s);
        if (!window) return fail(window.error());
        auto active = target->activate();
        int seen = 0;
        const bool stays = active && wait_until(
                                         [&] {
                                             auto list = windows();
                                             bool listed = false;
                                             if (list)
                                                 for (const auto& w : *list)
                                                     listed = listed || w.pid == pid;
                                             seen = listed ? seen + 1 : 0;
                                             return seen >= 5;
                                         },
                                         30s, 200ms);
        auto ready = stays ? editor_ready(*target) : Result<void>(fail("its window went away"));
        if (ready) return std::unique_ptr<WorldTarget>(std::move(target));
        last_error = active ? ready.error().to_string() : active.error().to_string();
    }
    return fail("gnome-text-editor did not keep a window: " + last_error);
}

Result<fs::path> GnomeWorld::screenshot(const std::string& name) {
    const auto dir = fs::path(ORVEL_BINARY_DIR) / "test-artifacts";
    fs::create_directories(dir);
    // The shell writes the file itself, as the root's processes see it.
    const auto shot = env().root() / ("shot-" + name);
    WorldBus b(bus().address());
    auto reply = b.call("org.gnome.Shell", "/org/gnome/Shell/Screenshot",
                        "org.gnome.Shell.Screenshot", "Screenshot", [&](sd_bus_message* m) {
                            sd_bus_message_append(m, "bbs", 0, 0, shot.c_str());
                        });
    if (!reply) return fail(reply.error());
    int ok = 0;
    const char* used = nullptr;
    if (sd_bus_message_read(reply->get(), "bs", &ok, &used) < 0 || !ok)
        return fail("the shell took no screenshot");
    std::error_code ec;
    fs::copy_file(shot, dir / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(fmt::format("the screenshot was not written: {}", ec.message()));
    fs::remove(shot, ec);
    return dir / name;
}

Result<void> GnomeWorld::answer_dialog(const std::string& title,
                                       const std::vector<std::string>& chords,
                                       std::chrono::milliseconds timeout) {
    auto window = wait_window(title, timeout);
    if (!window) return fail(window.error());
    auto r = eval(
        fmt::format("(() => {{ const w = global.get_window_actors().map(a => a.meta_window)"
                    ".find(w => (w.get_title() || '').includes({}));"
                    " if (!w) return 'none'; Main.activateWindow(w); return 'activated'; }})()",
                    js_string(title)));
    if (!r) return fail(r.error());
    if (auto a = wait_active(window->pid); !a) return a;
    if (auto settled = wait_dialog_focus(window->pid, timeout); !settled) return settled;
    for (const auto& chord : chords)
        if (auto k = keyboard().tap(chord); !k) return k;
    // Answered once the dialog has gone.
    if (!wait_until([&] { return !dialog_open(title); }, 10s, 200ms))
        return fail(fmt::format("the dialog \"{}\" stayed open after its keys", title));
    return {};
}

bool GnomeWorld::dialog_open(const std::string& title) {
    auto r =
        eval(fmt::format("global.get_window_actors().map(a => a.meta_window)"
                         ".some(w => (w.get_title() || '').includes({})) ? 'open' : 'gone'",
                         js_string(title)));
    return !r || r->find("gone") == std::string::npos;
}

Result<void> GnomeWorld::accept_remote_desktop_remembered(std::chrono::milliseconds timeout) {
    // With the pointer, as a user does: a key that comes before the dialog
    // takes keys, or goes astray on a busy machine, can move the focus onto
    // Cancel, and a Return there refuses the session for the whole run. A
    // click lands on its widget wherever the focus is. The controls are found
    // and read on the accessibility bus, so the switch is only turned while
    // it shows off, and Share is only pressed once it takes presses.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    auto window = wait_window("Remote", timeout);
    if (!window) return fail(window.error());
    const auto address = a11y_address(bus().address());
    if (address.empty())
        return fail("this world has no accessibility bus to find the dialog's controls");
    WorldBus a11y(address);
    // Listed before it is laid out and before GTK has made its widgets:
    // until both controls are on the screen.
    std::optional<DialogControls> controls;
    const bool shown = wait_until(
        [&] {
            if (!dialog_open("Remote")) return true;
            controls = remote_desktop_controls(a11y, window->title);
            return controls && a11y_has(a11y_states(a11y, controls->toggle), kStateShowing) &&
                   a11y_has(a11y_states(a11y, controls->share), kStateShowing);
        },
        left(), 200ms);
    if (!dialog_open("Remote")) return {};
    if (!shown || !controls)
        return fail("the Remote Desktop dialog never showed its switch and Share button");
    // A control's middle on the screen: its place in the window (the
    // accessibility bus knows no screen places on Wayland) from the window's
    // frame once that stays put.
    const auto middle = [&](const A11yObject& control) -> Result<std::pair<int, int>> {
        std::optional<WorldFrame> last;
        WorldFrame f;
        const bool placed = wait_until(
            [&] {
                auto now = window_frame(window->title);
                if (!now) {
                    last.reset();
                    return !dialog_open("Remote");
                }
                if (now->width < 200 || now->height < 200) {
                    last.reset();
                    return false;
                }
                const bool same = last && last->x == now->x && last->y == now->y &&
                                  last->width == now->width && last->height == now->height;
                last = *now;
                f = *now;
                return same;
            },
            left(), 200ms);
        if (!dialog_open("Remote")) return fail("the Remote Desktop dialog has gone");
        if (!placed) return fail("the Remote Desktop dialog was never laid out on the screen");
        // GTK's window places are the frame's, shadows left out.
        auto box = a11y_extents(a11y, control, kCoordsWindow);
        if (!box || box->width <= 0 || box->height <= 0)
            return fail("a control of the Remote Desktop dialog has no place in its window");
        return std::pair{f.x + box->x + box->width / 2, f.y + box->y + box->height / 2};
    };
    const auto checked = [&] {
        return a11y_has(a11y_states(a11y, controls->toggle), kStateChecked);
    };
    const auto takes_presses = [&] {
        return a11y_has(a11y_states(a11y, controls->share), kStateSensitive);
    };
    // A click that fails because the dialog has just gone is no failure.
    const auto click_on = [&](const A11yObject& control) -> Result<void> {
        auto at = middle(control);
        auto clicked = at ? click_at(at->first, at->second) : Result<void>(fail(at.error()));
        if (!clicked && !dialog_open("Remote")) return {};
        return clicked;
    };
    int missed = 0;
    while (left() > 0ms) {
        if (!dialog_open("Remote")) return {};
        if (!checked()) {
            if (auto c = click_on(controls->toggle); !c) return c;
            if (wait_until([&] { return checked() || !dialog_open("Remote"); }, 10s, 100ms))
                continue;
        } else if (!takes_presses()) {
            if (wait_until([&] { return takes_presses() || !dialog_open("Remote"); }, 10s, 100ms))
                continue;
        } else {
            if (auto c = click_on(controls->share); !c) return c;
            if (wait_until([&] { return !dialog_open("Remote"); }, 10s, 200ms)) return {};
        }
        ++missed;
        // mutter sends a client nothing while the pointer stays on the
        // surface it entered before the client bound its pointer: off the
        // dialog and back makes it enter again.
        (void)move_pointer(kPointerRest.first, kPointerRest.second);
        (void)screenshot(fmt::format("remote-desktop-round-{}.png", missed));
        std::cerr << "the Remote Desktop dialog took no click in round " << missed << " (switch "
                  << (checked() ? "on" : "off") << ", Share "
                  << (takes_presses() ? "enabled" : "greyed") << ")\n";
    }
    if (!dialog_open("Remote")) return {};
    return fail(
        fmt::format("the Remote Desktop dialog stayed open under the pointer's clicks "
                    "(switch {}, Share {})",
                    checked() ? "on" : "off", takes_presses() ? "enabled" : "greyed"));
}

Result<void> GnomeWorld::wait_dialog_focus(pid_t pid, std::chrono::milliseconds timeout) {
    const auto address = a11y_address(bus().address());
    // A desktop without the accessibility bus: the keys go at once.
    if (address.empty()) return {};
    WorldBus a11y(address);
    // GTK speaks to the bus from its start, before its window maps: an
    // application of the dialog's process that is not there never will be.
    const auto dialog = a11y_app_of(a11y, pid);
    if (!dialog) return {};
    const bool focused =
        wait_until([&] { return a11y_holds_focus(a11y, *dialog, 12); }, timeout, 100ms);
    if (!focused)
        return fail(fmt::format("the dialog of pid {} gave no control the keyboard focus", pid));
    return {};
}

Result<std::pair<int, int>> GnomeWorld::pointer_position() {
    auto r = eval("global.get_pointer().slice(0, 2).join(',')");
    if (!r) return fail(r.error());
    std::string text = *r;
    std::erase(text, '"');
    int x = 0, y = 0;
    if (std::sscanf(text.c_str(), "%d,%d", &x, &y) != 2)
        return fail("the shell gave no pointer position: " + *r);
    return std::pair{x, y};
}

Result<void> GnomeWorld::move_pointer(int x, int y) {
    auto* mutter = dynamic_cast<MutterKeyboard*>(&keyboard());
    if (!mutter) return fail("this world's input is not mutter's remote-desktop session");
    // Relative steps until the shell reports the pointer there: the
    // compositor clamps and may scale a step, so it is measured each time.
    std::pair<int, int> at{-1, -1};
    const bool arrived = wait_until(
        [&] {
            auto now = pointer_position();
            if (!now) return false;
            at = *now;
            if (at == std::pair{x, y}) return true;
            (void)mutter->pointer_motion(x - at.first, y - at.second);
            return false;
        },
        30s, 50ms);
    if (!arrived)
        return fail(
            fmt::format("the pointer stayed at {},{} instead of {},{}", at.first, at.second, x, y));
    return {};
}

Result<void> GnomeWorld::click_at(int x, int y) {
    if (auto moved = move_pointer(x, y); !moved) return moved;
    auto* mutter = dynamic_cast<MutterKeyboard*>(&keyboard());
    if (auto r = mutter->pointer_button(BTN_LEFT, true); !r) return r;
    return mutter->pointer_button(BTN_LEFT, false);
}

Result<WorldFrame> GnomeWorld::window_frame(const std::string& title) {
    auto r =
        eval(fmt::format("(() => {{ const w = global.get_window_actors().map(a => a.meta_window)"
                         ".find(w => w.get_title() === {});"
                         " if (!w) return 'none'; const f = w.get_frame_rect();"
                         " return [f.x, f.y, f.width, f.height].join(','); }})()",
                         js_string(title)));
    if (!r) return fail(r.error());
    std::string text = *r;
    std::erase(text, '"');
    WorldFrame f;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &f.x, &f.y, &f.width, &f.height) != 4)
        return fail("no window titled " + title + " (" + *r + ")");
    return f;
}

Result<void> GnomeWorld::place_window(pid_t pid, const WorldFrame& frame) {
    auto r = eval(fmt::format(
        "(() => {{ const w = global.get_window_actors().map(a => a.meta_window)"
        ".find(w => w.get_pid() === {});"
        " if (!w) return 'none'; w.move_resize_frame(true, {}, {}, {}, {}); return 'placed'; }})()",
        pid, frame.x, frame.y, frame.width, frame.height));
    if (!r) return fail(r.error());
    if (r->find("placed") == std::string::npos) return fail("no window of pid to place: " + *r);
    return {};
}

}  // namespace orvel::test
