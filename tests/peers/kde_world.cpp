/*
 * Brings up a KDE Plasma session for tests: KWin on a virtual output with Xwayland, the desktop
 * portals and, when asked for, a tray. The constructor writes the environment and settings first,
 * then starts the bus, KWin, the portals, the tray and last the keyboard, which needs a running
 * portal. Windows are listed and activated by scripts loaded into KWin, whose printed lines are
 * read back from KWin's log. Keys go through a RemoteDesktop portal session, and an editor's text
 * is read from the file it saves. The Debian release decides between the Plasma 5 and Plasma 6
 * ways where they differ.
 */
#include "peers/kde_world.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The world's own keyboard: a RemoteDesktop portal session asking for the
// keyboard only, which the KDE portal grants without a dialog; KWin feeds
// its keys through a virtual input device, as a user's.
class KdePortalKeyboard : public WorldKeyboard {
public:
    // The registration, the desktop file's name and the entry in the permission store all use this
    // id; if one of them differed, the stored "yes" would not apply to this keyboard.
    static constexpr const char* kAppId = "org.orvel.WorldKeyboard";

    // Plasma 6 asks before it grants a session unless the permission store
    // holds the app's "yes"; the portal knows a host app by its registered
    // id (the registry wants its desktop file). 5.27 asks nothing.
    KdePortalKeyboard(const std::string& address, bool register_app) : bus_(address) {
        // The portal ties the registered id to the calling bus connection. Registering therefore
        // comes before the first portal request, and the session is asked for over the same bus_.
        if (register_app) {
            auto r = bus_.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.host.portal.Registry", "Register",
                               [](sd_bus_message* m) {
                                   sd_bus_message_append(m, "s", kAppId);
                                   append_dict(m, {});
                               });
            if (!r)
                throw std::runtime_error("the portal did not register the world's keyboard: " +
                                         r.error().to_string());
        }
        // Plasma 5.27 now and then answers Start with 2 while another
        // world's KWin starts beside it: a fresh session is asked for then.
        std::string last;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            if (auto r = start_session(attempt); r)
                return;
            else
                last = r.error().to_string();
        }
        throw std::runtime_error("the world's RemoteDesktop session did not start: " + last);
    }

    // Runs the three portal requests in the order the interface demands: create the session,
    // select its devices, start it. A response code other than 0 ends the attempt. The session
    // handle from the first answer names the session in the later requests and in key().
    Result<void> start_session(int attempt) {
        // Gives every request of every attempt a token of its own, because the portal builds
        // object paths from them. In attempt 2 the session gets orvelkbd0x2 and the requests
        // orvelkbd1x2 to orvelkbd3x2. Letters and digits are used since an object path takes no
        // dash or dot.
        const auto token = [attempt](int step) {
            return fmt::format("orvelkbd{}x{}", step, attempt);
        };
        auto created = bus_.request(
            "org.freedesktop.portal.RemoteDesktop", "CreateSession", token(1),
            [&](sd_bus_message* m) {
                append_dict(m, {{"handle_token", DictValue::str(token(1))},
                                {"session_handle_token", DictValue::str(token(0))}});
            },
            120s);
        if (!created || created->code != 0)
            return fail("refused: " + (created ? fmt::format("response {}", created->code)
                                               : created.error().to_string()));
        session_ = created->results["session_handle"];
        auto selected = bus_.request(
            "org.freedesktop.portal.RemoteDesktop", "SelectDevices", token(2),
            [&](sd_bus_message* m) {
                sd_bus_message_append(m, "o", session_.c_str());
                // The types value is a bit mask in which 1 is the keyboard; pointer and touch
                // screen have bits of their own and are left out.
                append_dict(
                    m, {{"handle_token", DictValue::str(token(2))}, {"types", DictValue::u32(1)}});
            },
            120s);
        if (!selected || selected->code != 0) return fail("the keyboard was not selected");
        auto started = bus_.request(
            "org.freedesktop.portal.RemoteDesktop", "Start", token(3),
            [&](sd_bus_message* m) {
                sd_bus_message_append(m, "os", session_.c_str(), "");
                append_dict(m, {{"handle_token", DictValue::str(token(3))}});
            },
            // The portal's answer waits for KWin's virtual input device,
            // which a busy machine brings up slowly.
            120s);
        if (!started || started->code != 0)
            return fail(started ? fmt::format("response {}", started->code)
                                : started.error().to_string());
        return {};
    }

    // Takes a raw evdev code, without the offset of 8 that X keycodes carry. KEY_A is 30, so a
    // press sends 30 and 1 and the release 30 and 0. A key pressed here stays down until a second
    // call releases it.
    Result<void> key(int evdev_code, bool down) override {
        auto r = bus_.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeycode",
                           [&](sd_bus_message* m) {
                               sd_bus_message_append(m, "o", session_.c_str());
                               append_dict(m, {});
                               sd_bus_message_append(m, "iu", evdev_code, down ? 1u : 0u);
                           });
        if (!r) return fail(r.error());
        return {};
    }

private:
    // The portal closes a session when the connection that made it leaves the bus, so this
    // connection has to last as long as the keyboard.
    WorldBus bus_;
    std::string session_;
};

// kwrite on a file of its own; its document is read back by saving it
// with Ctrl+S once its title shows unsaved changes.
class KwriteTarget : public WorldTarget {
public:
    KwriteTarget(KdeWorld& world) : WorldTarget(world, Kind::NativeEditor), kde_(world) {}

    // The file must be the one the process was opened on, since read_back() reads the text from
    // that path and not from the window.
    void start(PeerProcess process, fs::path file) {
        process_ = std::move(process);
        file_ = std::move(file);
    }

    // Focus and keyboard are touched only when there is something to save; an unchanged document
    // is read straight from disk. An error comes back when the window is gone, cannot be activated
    // or still shows unsaved changes after 30 seconds.
    Result<std::string> read_back() override {
        // Finds the window by its pid, because the title is the very thing that changes. Every
        // call lists KWin's windows anew.
        auto unsaved = [&]() -> Result<bool> {
            auto list = kde_.windows();
            if (!list) return fail(list.error());
            for (const auto& w : *list)
                if (w.pid == pid()) return w.title.find(" * ") != std::string::npos;
            return fail("the editor's window is gone");
        };
        auto dirty = unsaved();
        if (!dirty) return fail(dirty.error());
        if (*dirty) {
            // The keys go to whichever window has the focus, so the editor needs it before Ctrl+S
            // is tapped.
            if (auto r = activate(); !r) return fail(r.error());
            if (auto r = kde_.keyboard().tap("ctrl+s"); !r) return fail(r.error());
            bool saved = wait_until(
                [&] {
                    // A listing that fails here counts as "not saved yet" and is tried again until
                    // the time runs out, unlike the first look above, which reports its error.
                    auto d = unsaved();
                    return d && !*d;
                },
                30s, 100ms);
            if (!saved) return fail("the editor did not save its document");
        }
        return read_file(file_);
    }

private:
    KdeWorld& kde_;
};

// KTextEditor as a plain typing surface: no closing brackets, completion,
// indentation, space trimming or final newline of its own.
constexpr const char* kKwriteSettings = R"INI([KTextEditor Document]
Auto Detect Indent=false
Indentation Mode=none
Newline at End of File=false
Remove Spaces=0
Show Spaces=0

[KTextEditor View]
Auto Brackets=false
Auto Completion=false
Keyword Completion=false
Word Completion=false
Input Mode=0

[KTextEditor Renderer]
Word Wrap=false
)INI";

// Eight hex digits from one random value, padded with zeros: 255 becomes 000000ff. They tell one
// script's lines in KWin's log from those of scripts that ran before it.
std::string script_nonce() {
    std::random_device rd;
    return fmt::format("{:08x}", rd());
}

}  // namespace

KdeWorld::KdeWorld(DebianRelease debian, KdeWorldOptions options)
    : DesktopWorld(debian, fmt::format("orvel-kde{}", debian_number(debian))), options_(options) {
    auto& e = env();
    set_session_env("XDG_CURRENT_DESKTOP", "KDE");
    set_session_env("XDG_SESSION_TYPE", "wayland");
    set_session_env("XDG_SESSION_DESKTOP", "KDE");
    set_session_env("DESKTOP_SESSION", "plasma");
    set_session_env("KDE_FULL_SESSION", "true");
    set_session_env("KDE_SESSION_VERSION", debian == DebianRelease::Bookworm ? "5" : "6");
    // Known before the bus starts: the portals it may start inherit it.
    wayland_display_ = "wayland-kde";
    // start_kwin() passes this same name to KWin as its socket, so programs that got the variable
    // earlier find the compositor once it is up.
    set_session_env("WAYLAND_DISPLAY", wayland_display_);
    e.set("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1");
    e.set("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1");
    // A portal that reads such files picks them by the desktop's name in lower case, so this
    // file's name goes with the XDG_CURRENT_DESKTOP set above.
    write_file(e.config_home() / "xdg-desktop-portal/kde-portals.conf",
               "[preferred]\ndefault=kde\n");
    write_file(e.config_home() / "katerc", kKwriteSettings);
    // No first-start tips or session restore in the editor.
    write_file(
        e.config_home() / "kwriterc",
        std::string(kKwriteSettings) + "\n[General]\nShow welcome view for new window=false\n");
    try {
        install_portals();
        start_bus_and_sound();
        start_kwin();
        start_portals();
        if (options_.tray) start_tray();
        // The grant has to be stored before the keyboard is made, since its constructor asks the
        // portal for a session at once.
        if (debian == DebianRelease::Trixie) grant_keyboard();
        set_keyboard(
            std::make_unique<KdePortalKeyboard>(bus().address(), debian == DebianRelease::Trixie));
    } catch (...) {
        // A constructor that throws gets no call of its own class's destructor, so whatever was
        // started up to here is ended by hand before the error goes on.
        end_world();
        throw;
    }
}

KdeWorld::~KdeWorld() {
    end_world();
}

fs::path KdeWorld::kwin_log() const {
    return env().logs_dir() / "kwin_wayland.log";
}

// Returns once Xwayland's display is known and KWin owns its bus name; a failure on the way
// throws. The display number is KWin's choice, so it is learned from the environment of a small
// script that KWin launches.
void KdeWorld::start_kwin() {
    auto& e = env();
    std::string kwin = "/usr/bin/kwin_wayland";
    if (debian() == DebianRelease::Bookworm) {
        // Debian 12's binary carries a file capability this sandbox's
        // bounding set lacks (exec fails with EPERM); a copy has none.
        const auto copy = e.make_dir("kwin") / "kwin_wayland";
        fs::copy_file(kwin, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
        kwin = copy.string();
    }
    // KWin starts this once Xwayland is up: its environment tells DISPLAY.
    const auto started = e.root() / "kwin-session.env";
    const auto app = e.root() / "kwin-session.sh";
    // The environment is written under another name and then renamed, so the poll below sees
    // either no file or a whole one, never half a list. The sleep then takes the shell's place and
    // keeps the session's program running.
    write_file(app, fmt::format(
                        "#!/bin/sh\nenv > '{0}.part' && mv '{0}.part' '{0}'\nexec sleep infinity\n",
                        started.string()));
    fs::permissions(app, fs::perms(0755));
    std::vector<std::pair<std::string, std::optional<std::string>>> kwin_env = {
        // A nested compositor otherwise.
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt},
    };
    if (debian() == DebianRelease::Trixie) {
        // KWin 6 crashes at start with these two.
        kwin_env.emplace_back("KDE_FULL_SESSION", std::nullopt);
        kwin_env.emplace_back("KDE_SESSION_VERSION", std::nullopt);
    }
    peers_.push_back(
        spawn_desktop({kwin, "--virtual", "--xwayland", "--socket", wayland_display_, "--width",
                       "1280", "--height", "800", "--no-lockscreen", app.string()},
                      "kwin_wayland.log", kwin_env));
    auto& process = peers_.back();
    std::string text;
    const bool up = wait_until(
        [&] {
            // A KWin that has exited ends the wait at once instead of after 120 seconds. The text
            // is still empty then, so the check below throws with the end of the log.
            if (!process.running()) return true;
            text = read_file(started);
            return !text.empty();
        },
        120s, 50ms);
    if (!up || text.empty())
        throw std::runtime_error("kwin_wayland did not start Xwayland: " + log_tail(kwin_log()));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Matches at the start of the line only: "DISPLAY=:1" gives ":1", while
        // "WAYLAND_DISPLAY=wayland-kde" is passed over. The 8 is the length of "DISPLAY=", and the
        // 11 below that of "XAUTHORITY=".
        if (line.rfind("DISPLAY=", 0) == 0) x_display_ = line.substr(8);
        if (line.rfind("XAUTHORITY=", 0) == 0) x_authority_ = line.substr(11);
    }
    if (x_display_.empty()) throw std::runtime_error("kwin_wayland's session has no DISPLAY");
    set_session_env("DISPLAY", x_display_);
    if (!x_authority_.empty()) set_session_env("XAUTHORITY", x_authority_);
    // Services the bus starts from now on reach the X server too.
    WorldBus b(bus().address());
    (void)b.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "UpdateActivationEnvironment", [&](sd_bus_message* m) {
                     sd_bus_message_append(m, "a{ss}", 1, "DISPLAY", x_display_.c_str());
                 });
    // The scripts and screenshots call KWin by this name, so nothing after this function has to
    // wait for it again.
    if (!bus().wait_for_name("org.kde.KWin", 60s))
        throw std::runtime_error("kwin_wayland took no bus name: " + log_tail(kwin_log()));
}

void KdeWorld::install_portals() {
    std::string backend = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
    // The back end lives in one of two folders. The check goes through desktop_path(), but the
    // service is given the plain path.
    if (!fs::exists(desktop_path(backend))) backend = "/usr/libexec/xdg-desktop-portal-kde";
    std::vector<std::pair<std::string, std::string>> backend_env;
    if (debian() == DebianRelease::Bookworm) backend_env.emplace_back("QT_QPA_PLATFORM", "wayland");
    install_service("org.freedesktop.impl.portal.desktop.kde", {backend}, backend_env,
                    "org.freedesktop.impl.portal.desktop.kde.log");
    // The variable makes the portal read its back ends' descriptions from the folder portal_dir()
    // returns instead of the system's own.
    install_service("org.freedesktop.portal.Desktop", {"/usr/libexec/xdg-desktop-portal"},
                    {{"XDG_DESKTOP_PORTAL_DIR", portal_dir({"kde"})}},
                    "org.freedesktop.portal.Desktop.log");
}

void KdeWorld::start_portals() {
    // The back end first: the portal looks for its back ends once, at its start.
    start_service("org.freedesktop.impl.portal.desktop.kde");
    start_service("org.freedesktop.portal.Desktop");
}

// Lays down both things the keyboard's registration and session need: a desktop file named after
// the app id in the applications folder of XDG_DATA_HOME, and the stored permission. The entry is
// hidden from menus, and its command does nothing.
void KdeWorld::grant_keyboard() {
    write_file(
        env().data_home() / "applications" / (std::string(KdePortalKeyboard::kAppId) + ".desktop"),
        "[Desktop Entry]\nType=Application\nName=World keyboard\nExec=/bin/true\n"
        "NoDisplay=true\n");
    if (auto r = grant_remote_desktop(KdePortalKeyboard::kAppId); !r)
        throw std::runtime_error(r.error().to_string());
}

Result<void> KdeWorld::grant_remote_desktop(const std::string& app_id) {
    WorldBus b(bus().address());
    auto r = b.call(
        "org.freedesktop.impl.portal.PermissionStore",
        "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "SetPermission", [&](sd_bus_message* m) {
            // The arguments are the table, whether to create it, the entry and the app. The 1 lets
            // the store make the table when it does not exist yet, as in a fresh home.
            sd_bus_message_append(m, "sbss", "kde-authorized", 1, "remote-desktop", app_id.c_str());
            const char* yes[] = {"yes", nullptr};
            // The call wants a list ended by a null pointer and takes it as non-const, though it
            // only copies the strings into the message; hence the cast.
            sd_bus_message_append_strv(m, const_cast<char**>(yes));
        });
    if (!r)
        return fail(
            fmt::format("the permission store refused the grant: {}", r.error().to_string()));
    return {};
}

// Starts kded first, since it offers the watcher that tray icons and plasmashell's tray both look
// for, and plasmashell after it. Returns once the shell's own windows are there.
void KdeWorld::start_tray() {
    const std::string kded = debian() == DebianRelease::Bookworm ? "kded5" : "kded6";
    peers_.push_back(spawn_desktop({kded}, "kded.log", {{"QT_QPA_PLATFORM", "wayland"}}));
    if (!bus().wait_for_name("org.kde.StatusNotifierWatcher", 60s))
        throw std::runtime_error(
            kded + " offers no StatusNotifierWatcher: " + log_tail(env().logs_dir() / "kded.log"));
    peers_.push_back(spawn_desktop({"plasmashell", "--no-respawn"}, "plasmashell.log",
                                   {{"QT_QPA_PLATFORM", "wayland"}}));
    if (!bus().wait_for_name("org.kde.plasmashell", 90s))
        throw std::runtime_error("plasmashell did not start: " +
                                 log_tail(env().logs_dir() / "plasmashell.log"));
    // Its desktop and panel map a while after it takes its name, and KWin
    // gives the newest window the focus: the tests' windows come after.
    const auto shell = bus().name_owner_pid("org.kde.plasmashell");
    // Counts the windows that belong to plasmashell's pid and waits for two, the desktop and the
    // panel. A listing that fails is tried again; an unknown pid lets the wait run out and ends in
    // the error below.
    const bool mapped = wait_until(
        [&] {
            auto list = windows();
            if (!list || !shell) return false;
            int count = 0;
            for (const auto& w : *list) count += w.pid == *shell ? 1 : 0;
            return count >= 2;
        },
        90s, 200ms);
    if (!mapped) throw std::runtime_error("plasmashell mapped no desktop and panel");
}

// Runs JavaScript inside KWin and returns the text of its out() calls in order. KWin's run call
// hands back no values, so the script is written to a file, loaded and run, and its output is
// picked out of KWin's log. The body goes in as it is; braces in it need no doubling here.
Result<std::vector<std::string>> KdeWorld::run_script(const std::string& body) {
    const auto nonce = script_nonce();
    // The same name loads and later unloads the script. The counter keeps names apart within one
    // world, so a new script never meets one that KWin still knows.
    const auto name = fmt::format("orvel-script-{}-{}", ++scripts_, nonce);
    const auto file = env().make_dir("kwin-scripts") / (name + ".js");
    // print() lands in KWin's output as "js: ..."; each line carries the
    // nonce, and an end line says the script ran to its end.
    write_file(file, fmt::format(R"JS(
function out(text) {{ print("ORVEL-{0} " + text); }}
try {{
{1}
}} catch (e) {{ out("error " + e); }}
print("ORVEL-{0}-END");
)JS",
                                 nonce, body));
    WorldBus b(bus().address());
    auto loaded = b.call(
        "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
        [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", file.c_str(), name.c_str()); });
    if (!loaded) return fail(loaded.error());
    // The id starts out negative and KWin answers a refused script with a negative one, so a
    // single test covers both an unreadable reply and a refusal.
    std::int32_t id = -1;
    if (sd_bus_message_read(loaded->get(), "i", &id) < 0 || id < 0)
        return fail("KWin did not load the script");
    // Plasma 6 names the script's object under /Scripting, 5.27 at the top.
    auto ran = b.call("org.kde.KWin", fmt::format("/Scripting/Script{}", id), "org.kde.kwin.Script",
                      "run");
    // For id 3 the first try went to /Scripting/Script3 and this one goes to /3. When both fail,
    // the error reported is that of this second try.
    if (!ran) ran = b.call("org.kde.KWin", fmt::format("/{}", id), "org.kde.kwin.Script", "run");
    std::vector<std::string> lines;
    bool ended = false;
    if (ran) {
        // The prefix ends in a space and the end mark goes on with a dash, so the end line is
        // never taken for output of the script.
        const std::string prefix = fmt::format("ORVEL-{} ", nonce);
        const std::string end = fmt::format("ORVEL-{}-END", nonce);
        ended = wait_until(
            [&] {
                const auto log = read_file(kwin_log());
                // Nothing is collected before the end mark is in the log, so a caller never gets
                // part of the output. The script prints the mark outside its try block, so it also
                // comes after an exception.
                if (log.find(end) == std::string::npos) return false;
                std::istringstream in(log);
                std::string line;
                lines.clear();
                while (std::getline(in, line)) {
                    auto at = line.find(prefix);
                    // Drops whatever stands before the text: with the nonce 0000a1b2, "js:
                    // ORVEL-0000a1b2 activated" becomes "activated".
                    if (at != std::string::npos) lines.push_back(line.substr(at + prefix.size()));
                }
                return true;
            },
            30s, 50ms);
    }
    (void)b.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                 [&](sd_bus_message* m) { sd_bus_message_append(m, "s", name.c_str()); });
    // The outcome is looked at only after the unload call, so a script that failed or did not
    // finish is taken out of KWin too.
    if (!ran) return fail(ran.error());
    if (!ended) return fail("the KWin script did not finish: " + log_tail(kwin_log()));
    // The catch block in the script reports an exception as a line starting with "error ". A
    // script body must therefore not begin a normal line that way, or its whole result is taken
    // for a failure.
    for (const auto& l : lines)
        if (l.rfind("error ", 0) == 0) return fail("the KWin script failed: " + l);
    return lines;
}

namespace {

// Both generations of KWin's script names: windows and the active one.
constexpr const char* kKwinWindowsJs = R"JS(
var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
var active = ("activeWindow" in workspace) ? workspace.activeWindow : workspace.activeClient;
for (var i = 0; i < list.length; i++) {
  var w = list[i];
  out([w.pid, w === active ? 1 : 0, w.resourceClass, w.caption].join("\t"));
}
)JS";

}  // namespace

// Each line carries pid, active flag, class and caption, parted by tabs, with the caption last
// because it is free text. A line of 412, 1, kwrite and "notes.txt" becomes an active window of
// pid 412 with the app kwrite and that title.
Result<std::vector<WorldWindow>> KdeWorld::windows() {
    auto lines = run_script(kKwinWindowsJs);
    if (!lines) return fail(lines.error());
    std::vector<WorldWindow> out;
    for (const auto& line : *lines) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        // Cuts at the first three tabs only. Afterwards start is at the caption's first character,
        // so tabs inside the caption stay in the title.
        for (int i = 0; i < 3; ++i) {
            auto tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            parts.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        // A line with fewer than three tabs is left out instead of making the whole listing fail.
        if (parts.size() != 3) continue;
        WorldWindow w;
        w.pid = static_cast<pid_t>(std::atoi(parts[0].c_str()));
        w.active = parts[1] == "1";
        w.app = parts[2];
        w.title = line.substr(start);
        out.push_back(std::move(w));
    }
    return out;
}

// Gives the focus to the first normal window or dialog of the process, so its menus, tooltips and
// panels are passed over. A minimized window is brought back before it is made active. The doubled
// braces in the script are format escapes; {0} is the pid.
Result<void> KdeWorld::activate(pid_t pid) {
    auto lines = run_script(fmt::format(R"JS(
var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
var done = false;
for (var i = 0; i < list.length && !done; i++) {{
  var w = list[i];
  if (w.pid === {0} && (w.normalWindow || w.dialog)) {{
    if (w.minimized) w.minimized = false;
    if ("activeWindow" in workspace) workspace.activeWindow = w; else workspace.activeClient = w;
    done = true;
  }}
}}
out(done ? "activated" : "none");
)JS",
                                        pid));
    if (!lines) return fail(lines.error());
    // The script prints one line, "activated" or "none". The first says that KWin was told to
    // switch, not that the program has already reacted to its new focus.
    if (lines->empty() || lines->front() != "activated")
        return fail(fmt::format("KWin has no window of pid {}", pid));
    return {};
}

// Hands out an editor that is ready for typing: its window is there, has the focus and has passed
// editor_ready(). On an early error the target goes out of scope together with the process it took
// over.
Result<std::unique_ptr<WorldTarget>> KdeWorld::open_editor() {
    // Shared by all worlds of the test program, so names do not repeat: the second editor gets
    // editor-2.txt and kwrite-2.log, whichever world opens it.
    static int count = 0;
    const auto file = env().root() / fmt::format("editor-{}.txt", ++count);
    // An existing, empty file: kwrite opens it without asking anything.
    write_file(file, "");
    std::vector<std::pair<std::string, std::optional<std::string>>> qt_env;
    if (debian() == DebianRelease::Bookworm) qt_env.emplace_back("QT_QPA_PLATFORM", "wayland");
    auto target = std::make_unique<KwriteTarget>(*this);
    target->start(
        spawn_desktop({"kwrite", file.string()}, fmt::format("kwrite-{}.log", count), qt_env),
        file);
    // The file's name serves as the title to look for, which the counter keeps different from one
    // editor to the next.
    auto window = wait_window(file.filename().string(), 90s);
    if (!window) return fail(window.error());
    if (auto r = target->activate(); !r) return fail(r.error());
    if (auto r = editor_ready(*target); !r) return fail(r.error());
    return std::unique_ptr<WorldTarget>(std::move(target));
}

// KWin answers with the picture's measures and sends its raw pixels through a pipe. The rows are
// then packed without padding, and ImageMagick's convert makes the picture file, its format
// following the ending of the given name.
Result<fs::path> KdeWorld::screenshot(const std::string& name) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe2 failed");
    WorldBus b(bus().address());
    auto reply = b.call("org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                        "CaptureActiveScreen", [&](sd_bus_message* m) {
                            append_dict(m, {});
                            // sd-bus puts a duplicate of the descriptor into the message. The
                            // test's own write end is closed right after the call, because read()
                            // reports the end of the data only when no write end is open any more.
                            sd_bus_message_append(m, "h", fds[1]);
                        });
    ::close(fds[1]);
    if (!reply) {
        ::close(fds[0]);
        // KWin 6 composites with QPainter where no render node exists, and
        // then offers no screenshots at all.
        return fail(
            fmt::format("KWin took no screenshot (it offers none without OpenGL "
                        "compositing): {}",
                        reply.error().to_string()));
    }
    std::map<std::string, std::string> meta;
    if (sd_bus_message_enter_container(reply->get(), 'a', "{sv}") >= 0) {
        while (sd_bus_message_enter_container(reply->get(), 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(reply->get(), "s", &key);
            char type = 0;
            const char* contents = nullptr;
            // Looks at the type inside the variant without moving on, so the read or the skip
            // below still starts at the variant. Unsigned 32-bit values are kept as decimal text;
            // other types leave an empty string under their key.
            sd_bus_message_peek_type(reply->get(), &type, &contents);
            std::string value;
            if (contents && contents[0] == 'u') {
                std::uint32_t u = 0;
                sd_bus_message_read(reply->get(), "v", "u", &u);
                value = std::to_string(u);
            } else {
                sd_bus_message_skip(reply->get(), "v");
            }
            if (key) meta[key] = value;
            sd_bus_message_exit_container(reply->get());
        }
    }
    std::string raw;
    char buffer[65536];
    while (true) {
        pollfd p{fds[0], POLLIN, 0};
        // The 30 seconds apply to each wait for more bytes, not to the whole picture. Time-out,
        // read error and end of data all leave the loop alike; the size check below tells whether
        // enough arrived.
        if (poll(&p, 1, 30000) <= 0) break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // A measure missing from the reply reads as an empty string here and turns into 0, which the
    // check below refuses.
    const int width = std::atoi(meta["width"].c_str());
    const int height = std::atoi(meta["height"].c_str());
    const int stride = std::atoi(meta["stride"].c_str());
    // A pixel takes 4 bytes, so a picture of 1280 by 800 needs a stride of at least 5120 and, at
    // that stride, 4096000 bytes. The signs are tested first, which keeps the casts to unsigned
    // from seeing a negative number.
    if (width <= 0 || height <= 0 || stride < width * 4 ||
        raw.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height))
        return fail(fmt::format("KWin's screenshot is incomplete ({} bytes)", raw.size()));
    std::string packed;
    packed.reserve(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    // Copies the pixels of each row and leaves its padding behind. With a width of 1280 and a
    // stride of 5184, row 2 starts at byte 10368, 5120 bytes are taken and 64 dropped.
    for (int y = 0; y < height; ++y)
        packed.append(raw, static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                      static_cast<std::size_t>(width) * 4);
    // The picture goes to the build folder, not under the world's temporary root, so it is still
    // there after the test.
    const auto dir = fs::path(ORVEL_BINARY_DIR) / "test-artifacts";
    fs::create_directories(dir);
    const auto raw_file = env().root() / "screenshot.bgra";
    write_file(raw_file, packed);
    // Raw pixels have no header, so the size, the depth and the byte order have to be given on the
    // command line.
    auto converted = run_command({"convert", "-size", fmt::format("{}x{}", width, height), "-depth",
                                  "8", "bgra:" + raw_file.string(), (dir / name).string()},
                                 60s);
    // Removed before the result is checked, so the raw file goes away after a failed conversion as
    // well.
    fs::remove(raw_file);
    if (!converted.ok()) return fail(converted.describe());
    return dir / name;
}

}  // namespace orvel::test
