/*
 * Runs a whole desktop for one test program and drives it: DesktopWorld's constructor sets up the
 * network, folders and, for Debian 13, the mounted root. A desktop subclass then starts its bus,
 * sound, compositor and keyboard through the protected helpers. Targets and programs are opened
 * inside that world and checked by polling: a key goes out through WorldKeyboard::key, the window
 * records it, and read_back shows what arrived. The marker and the session environment are the
 * shared state: peers are found again by the marker, and started programs get the session
 * variables. end_world takes it all down in reverse.
 */
#include "peers/desktop_world.hpp"

#include <fmt/format.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <stdexcept>

#include "peers/engine_fixture.hpp"
#include "peers/private_network.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// Several names may share one code ("esc" and "escape", or "super", "meta" and "leftmeta"), so the
// map only goes from name to code. All names are lower case and are compared exactly; chord_codes
// lowers its input before it looks here, while code_of takes the name as given.
const std::map<std::string, int>& world_key_names() {
    static const std::map<std::string, int> names = {
        {"esc", KEY_ESC},
        {"escape", KEY_ESC},
        {"1", KEY_1},
        {"2", KEY_2},
        {"3", KEY_3},
        {"4", KEY_4},
        {"5", KEY_5},
        {"6", KEY_6},
        {"7", KEY_7},
        {"8", KEY_8},
        {"9", KEY_9},
        {"0", KEY_0},
        {"minus", KEY_MINUS},
        {"equal", KEY_EQUAL},
        {"backspace", KEY_BACKSPACE},
        {"tab", KEY_TAB},
        {"q", KEY_Q},
        {"w", KEY_W},
        {"e", KEY_E},
        {"r", KEY_R},
        {"t", KEY_T},
        {"y", KEY_Y},
        {"u", KEY_U},
        {"i", KEY_I},
        {"o", KEY_O},
        {"p", KEY_P},
        {"leftbrace", KEY_LEFTBRACE},
        {"rightbrace", KEY_RIGHTBRACE},
        {"enter", KEY_ENTER},
        {"return", KEY_ENTER},
        {"leftctrl", KEY_LEFTCTRL},
        {"ctrl", KEY_LEFTCTRL},
        {"a", KEY_A},
        {"s", KEY_S},
        {"d", KEY_D},
        {"f", KEY_F},
        {"g", KEY_G},
        {"h", KEY_H},
        {"j", KEY_J},
        {"k", KEY_K},
        {"l", KEY_L},
        {"semicolon", KEY_SEMICOLON},
        {"apostrophe", KEY_APOSTROPHE},
        {"grave", KEY_GRAVE},
        {"leftshift", KEY_LEFTSHIFT},
        {"shift", KEY_LEFTSHIFT},
        {"backslash", KEY_BACKSLASH},
        {"z", KEY_Z},
        {"x", KEY_X},
        {"c", KEY_C},
        {"v", KEY_V},
        {"b", KEY_B},
        {"n", KEY_N},
        {"m", KEY_M},
        {"comma", KEY_COMMA},
        {"dot", KEY_DOT},
        {"slash", KEY_SLASH},
        {"rightshift", KEY_RIGHTSHIFT},
        {"leftalt", KEY_LEFTALT},
        {"alt", KEY_LEFTALT},
        {"space", KEY_SPACE},
        {"capslock", KEY_CAPSLOCK},
        {"f1", KEY_F1},
        {"f2", KEY_F2},
        {"f3", KEY_F3},
        {"f4", KEY_F4},
        {"f5", KEY_F5},
        {"f6", KEY_F6},
        {"f7", KEY_F7},
        {"f8", KEY_F8},
        {"f9", KEY_F9},
        {"f10", KEY_F10},
        {"f11", KEY_F11},
        {"f12", KEY_F12},
        {"rightctrl", KEY_RIGHTCTRL},
        {"rightalt", KEY_RIGHTALT},
        {"home", KEY_HOME},
        {"up", KEY_UP},
        {"pageup", KEY_PAGEUP},
        {"left", KEY_LEFT},
        {"right", KEY_RIGHT},
        {"end", KEY_END},
        {"down", KEY_DOWN},
        {"pagedown", KEY_PAGEDOWN},
        {"insert", KEY_INSERT},
        {"delete", KEY_DELETE},
        {"leftmeta", KEY_LEFTMETA},
        {"super", KEY_LEFTMETA},
        {"meta", KEY_LEFTMETA},
        {"rightmeta", KEY_RIGHTMETA},
    };
    return names;
}

// The US layout: a character's key and whether Shift makes it.
std::optional<std::pair<int, bool>> us_key_of(char c) {
    // The two strings and the code table run in parallel: index n is the same physical key in all
    // three, so an insertion in one must be made in the others. For example 'a' and 'A' both stand
    // at index 26, which is KEY_A, and the string that held the character decides about Shift.
    static const std::string unshifted = "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./";
    static const std::string shifted = "~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";
    static const int codes[] = {
        KEY_GRAVE,      KEY_1,         KEY_2,     KEY_3,   KEY_4,    KEY_5,
        KEY_6,          KEY_7,         KEY_8,     KEY_9,   KEY_0,    KEY_MINUS,
        KEY_EQUAL,      KEY_Q,         KEY_W,     KEY_E,   KEY_R,    KEY_T,
        KEY_Y,          KEY_U,         KEY_I,     KEY_O,   KEY_P,    KEY_LEFTBRACE,
        KEY_RIGHTBRACE, KEY_BACKSLASH, KEY_A,     KEY_S,   KEY_D,    KEY_F,
        KEY_G,          KEY_H,         KEY_J,     KEY_K,   KEY_L,    KEY_SEMICOLON,
        KEY_APOSTROPHE, KEY_Z,         KEY_X,     KEY_C,   KEY_V,    KEY_B,
        KEY_N,          KEY_M,         KEY_COMMA, KEY_DOT, KEY_SLASH};
    // Space, newline and tab stand in neither string, so they are matched before the lookups.
    // Whatever is found nowhere, such as a byte of a multi-byte UTF-8 character, ends as nullopt.
    if (c == ' ') return std::pair{KEY_SPACE, false};
    if (c == '\n') return std::pair{KEY_ENTER, false};
    if (c == '\t') return std::pair{KEY_TAB, false};
    if (auto at = unshifted.find(c); at != std::string::npos) return std::pair{codes[at], false};
    if (auto at = shifted.find(c); at != std::string::npos) return std::pair{codes[at], true};
    return std::nullopt;
}

Result<std::vector<int>> chord_codes(const std::string& chord) {
    std::vector<int> codes;
    std::size_t start = 0;
    // The test is <= so that an empty last part is still looked up and refused: "ctrl+" has size
    // 5, start becomes 5 after "ctrl", and the name "" gives an error. An empty chord fails the
    // same way, so a successful result holds at least one code.
    while (start <= chord.size()) {
        auto end = chord.find('+', start);
        if (end == std::string::npos) end = chord.size();
        std::string name = chord.substr(start, end - start);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto code = WorldKeyboard::code_of(name);
        if (!code) return fail(fmt::format("no key named \"{}\" in \"{}\"", name, chord));
        codes.push_back(*code);
        start = end + 1;
    }
    return codes;
}

// Our own network namespace's identity, to tell our processes from a
// recycled PID of someone else's.
std::string net_namespace_of(pid_t pid) {
    // The link reads like "net:[4026531840]", and two processes share a network namespace exactly
    // when these texts are equal. A process that has ended meanwhile gives an empty string instead
    // of an exception.
    std::error_code ec;
    auto link = fs::read_symlink(fmt::format("/proc/{}/ns/net", pid), ec);
    return ec ? std::string() : link.string();
}

}  // namespace

int debian_number(DebianRelease release) {
    return release == DebianRelease::Bookworm ? 12 : 13;
}

// --- keyboard -------------------------------------------------------------

std::optional<int> WorldKeyboard::code_of(const std::string& name) {
    const auto& names = world_key_names();
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// The chord is parsed in full before the first key moves, so a misspelt name presses nothing at
// all. Modifiers must be written first, since keys go down in the order of the text.
Result<void> WorldKeyboard::press(const std::string& chord) {
    auto codes = chord_codes(chord);
    if (!codes) return fail(codes.error());
    for (int code : *codes)
        if (auto r = key(code, true); !r) return r;
    return {};
}

// The chord text is parsed again and walked backwards, so nothing is remembered from press() and
// the caller must pass the same chord: "ctrl+alt+space" lifts space, then alt, then ctrl.
Result<void> WorldKeyboard::release(const std::string& chord) {
    auto codes = chord_codes(chord);
    if (!codes) return fail(codes.error());
    // The main key first: lifting a modifier first would turn a repeat of
    // the held key into another shortcut.
    for (auto it = codes->rbegin(); it != codes->rend(); ++it)
        if (auto r = key(*it, false); !r) return r;
    return {};
}

Result<void> WorldKeyboard::tap(const std::string& chord) {
    if (auto r = press(chord); !r) return r;
    return release(chord);
}

Result<void> WorldKeyboard::type(const std::string& text) {
    for (char c : text) {
        auto k = us_key_of(c);
        if (!k) return fail(fmt::format("cannot type {:?} on the US layout", std::string(1, c)));
        if (k->second)
            if (auto r = key(KEY_LEFTSHIFT, true); !r) return r;
        if (auto r = key(k->first, true); !r) return r;
        if (auto r = key(k->first, false); !r) return r;
        if (k->second)
            if (auto r = key(KEY_LEFTSHIFT, false); !r) return r;
    }
    return {};
}

// --- targets --------------------------------------------------------------

WorldTarget::~WorldTarget() {
    // Closing the window is a matter of ending its process, so a target lives exactly as long as
    // its owner keeps the pointer.
    process_.stop();
}

// The match is on the whole text, not a part of it, so a doubled or stray key makes the wait fail.
// A failed read only means another try; the latest read error is kept and added to the time-out
// message beside the last text that could be read.
Result<std::string> WorldTarget::wait_for_text(const std::string& expected,
                                               std::chrono::milliseconds timeout) {
    std::string last;
    std::string error;
    const bool seen = wait_until(
        [&] {
            auto got = read_back();
            if (!got) {
                error = got.error().to_string();
                return false;
            }
            last = *got;
            return last == expected;
        },
        timeout, std::chrono::milliseconds(200));
    if (seen) return last;
    return fail(fmt::format("the window holds {:?}, not {:?}{}", last, expected,
                            error.empty() ? "" : " (" + error + ")"));
}

Result<void> WorldTarget::activate() {
    // A window just mapped on a busy machine may not be listed as the
    // process's yet: ask again until the compositor has it.
    Result<void> asked = fail("not asked");
    // The last answer is kept in `asked`, so after 30 seconds the caller gets the compositor's own
    // error and not just word of a time-out. A granted request is not yet focus, which is why
    // wait_active follows.
    wait_until([&] { return bool(asked = world_.activate(pid())); }, std::chrono::seconds(30),
               std::chrono::milliseconds(200));
    if (!asked) return asked;
    if (auto active = world_.wait_active(pid()); !active) return active;
    // Mutter names the new window active before Xwayland hears that its
    // window lost or got the keyboard: on a busy machine keys tapped at once
    // still reached the xterm. Wait until the X server's focus agrees.
    if (world_.desktop() != "GNOME") return {};
    // xdotool finds its X server through DISPLAY and XAUTHORITY, so the session's values are put
    // into this process's environment for the queries below.
    ScopedEnv env;
    for (const auto& [name, value] : world_.session_env())
        if (name == "DISPLAY" || name == "XAUTHORITY") env.set(name, value);
    const std::string own = std::to_string(pid());
    const bool x11 = kind_ == Kind::Xterm;
    std::string last;
    const bool agreed = wait_until(
        [&] {
            auto r = run_command({"xdotool", "getwindowfocus", "getwindowpid"}, 10s);
            last = r.ok() ? r.out : r.describe();
            // xdotool ends its answer with a newline; without this trim "4321\n" would never equal
            // the pid text "4321", nor make a usable /proc path.
            while (!last.empty() && std::isspace(static_cast<unsigned char>(last.back())))
                last.pop_back();
            // For an xterm the X focus must name exactly its process. For a native Wayland window
            // no such match is possible, so the checks below only make sure that no known X window
            // still holds the focus.
            if (x11) return r.ok() && last == own;
            // A native window: no X window that hears keys keeps the X
            // server's focus, the xterm's nor the program's own (it shows its
            // main window focused as it starts, and a chord then reached its
            // key listener).
            if (!r.ok()) return true;
            std::error_code ec;
            const auto comm = fs::path("/proc") / last / "comm";
            // A focus owner without a /proc entry has ended and can take no keys, so it counts as
            // agreement. The name below is compared by prefix because the comm file ends with a
            // newline.
            if (!fs::exists(comm, ec)) return true;
            const auto name = read_file(comm);
            return !name.starts_with("xterm") && !name.starts_with("orvel-voice");
        },
        30s, 100ms);
    if (!agreed)
        return fail(fmt::format("the X server's focus did not follow the window of pid {} ({})",
                                own, last));
    return {};
}

namespace {

class XtermTarget : public WorldTarget {
public:
    XtermTarget(DesktopWorld& world) : WorldTarget(world, Kind::Xterm) {}
    Result<std::string> read_back() override { return read_file(file_); }
    void start(const fs::path& file, const std::string& title, const fs::path& log) {
        file_ = file;
        // The file exists and is empty before the xterm starts, so a read before the first key
        // finds an empty text.
        write_file(file_, "");
        // Raw mode: every byte arrives as typed, with no line to finish.
        SpawnOptions options;
        options.log = log;
        // The file's path is handed to sh as $0 rather than pasted into the script, so no
        // character in it needs quoting. With exec, cat takes the shell's place and writes
        // straight to the file. xterm itself is the started process, so pid() is the one to look
        // for in the window list.
        process_ = PeerProcess({"xterm", "-u8", "-title", title, "-e", "sh", "-c",
                                "stty raw; exec cat > \"$0\"", file.string()},
                               options);
    }
};

}  // namespace

// --- the program -----------------------------------------------------------

WorldProgram::~WorldProgram() {
    stop();
}

std::string WorldProgram::log_text() const {
    return read_file(log_);
}

// The whole log is read again at each poll, so text written before the call counts too. To wait
// for a second occurrence of a message, the caller needs a different text to look for.
bool WorldProgram::log_has(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout,
                      std::chrono::milliseconds(100));
}

void WorldProgram::stop() {
    process_.stop(std::chrono::seconds(10));
}

// --- the world -------------------------------------------------------------

DesktopWorld::DesktopWorld(DebianRelease debian, const std::string& name) : debian_(debian) {
    // The program's local engine has a fixed port, and Xwayland's sockets
    // are abstract ones: a network of the world's own keeps both private.
    enter_private_network();
    if (debian_ == DebianRelease::Trixie) {
        // Found before the world's own home replaces the user's cache folder.
        auto root = debian13_root();
        if (!root) throw std::runtime_error(root.error().to_string());
        root_ = *root;
    }
    env_ = std::make_unique<IsolatedEnv>(name);
    marker_ = env_->root().string();
    // Everything the world starts carries this, so its end finds them all.
    env_->set("ORVEL_WORLD", marker_);
    if (debian_ == DebianRelease::Trixie) {
        enter_root();
    } else {
        // Xwayland wants the X socket folder, which only an X server made
        // so far: a fresh machine may not have it yet.
        std::error_code ec;
        // A folder that is there already is no error for create_directory, so the mode is set in
        // that case too. 01777 is the usual mode of the X socket folder: everyone may create
        // sockets, and only the owner may remove them.
        fs::create_directory("/tmp/.X11-unix", ec);
        if (!ec) ::chmod("/tmp/.X11-unix", 01777);
    }
}

DesktopWorld::~DesktopWorld() {
    end_world();
}

// The value goes to two places: this process's environment, which later peers inherit, and the
// list handed to programs. Setting a name again replaces its entry in the list, so the program
// does not get an old and a new value for it.
void DesktopWorld::set_session_env(const std::string& name, const std::string& value) {
    env_->set(name, value);
    for (auto& [n, v] : session_env_) {
        if (n == name) {
            v = value;
            return;
        }
    }
    session_env_.emplace_back(name, value);
}

Result<std::filesystem::path> debian13_root() {
    auto r = run_command({fs::path(ORVEL_SOURCE_DIR) / "scripts/debian13-root", "--path"},
                         std::chrono::seconds(30));
    std::string path = r.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    // The marker file decides, not the folder alone: a root folder without it is treated as not
    // built.
    if (!r.ok() || path.empty() || !fs::exists(fs::path(path) / ".orvel-root-complete"))
        return fail("the Debian 13 root is not built: run scripts/setup (scripts/debian13-root)");
    return fs::path(path);
}

void DesktopWorld::enter_root() {
    // A holder process owns a private mount namespace in which the root has
    // the machine's devices, a fresh /tmp (mutter wants /tmp/.X11-unix at
    // 1777; each world its own), this world's folders and the build at
    // their own paths; desktop peers enter it and its root with nsenter.
    const std::string script = R"SH(
root=$1; world=$2; build=$3
mount --make-rprivate /
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -p "$root/tmp/.X11-unix" "$root$world" "$root$build"
chmod 1777 "$root/tmp/.X11-unix"
mount --bind "$world" "$root$world"
mount --bind "$build" "$root$build"
mount -o remount,bind,ro "$root$build"
echo ready
exec chroot "$root" sleep infinity
)SH";
    SpawnOptions options;
    options.log = env_->logs_dir() / "root-holder.log";
    options.pipe_stdout = true;
    // The second "sh" fills $0, so the root, the world folder and the build folder arrive as $1,
    // $2 and $3. unshare, sh and chroot each replace themselves by exec, so the pid known here
    // stays that of the final sleep, whose mount namespace and root nsenter can then enter.
    root_holder_ = PeerProcess({"unshare", "--mount", "--propagation", "private", "--", "sh", "-ec",
                                script, "sh", root_.string(), marker_, ORVEL_BINARY_DIR},
                               options);
    // The shell runs with -e, so a failing mount ends it before "ready" is printed. Waiting for
    // that line also keeps peers from entering before the mounts are complete.
    auto line = root_holder_.read_line(std::chrono::seconds(30));
    if (!line || *line != "ready")
        throw std::runtime_error("the Debian 13 root could not be entered: " +
                                 log_tail(options.log));
}

PeerProcess DesktopWorld::spawn_desktop(
    std::vector<std::string> argv, const std::string& log,
    std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    if (!root_.empty()) {
        // -m, -r and -w take the holder's mount namespace, root and working folder. The network
        // needs no option, because the holder left only the mount namespace and still shares the
        // world's network. nsenter then replaces itself with the program, so the returned process
        // has the program's own pid.
        std::vector<std::string> inside = {
            "nsenter", "-t", std::to_string(root_holder_.pid()), "-m", "-r", "-w", "--"};
        inside.insert(inside.end(), argv.begin(), argv.end());
        argv = std::move(inside);
    }
    SpawnOptions options;
    options.log = env_->logs_dir() / log;
    options.env = std::move(env);
    return PeerProcess(std::move(argv), options);
}

std::filesystem::path DesktopWorld::desktop_path(const std::filesystem::path& inside) const {
    if (root_.empty()) return inside;
    // relative_path drops the leading slash; joined with an absolute path, operator/ would throw
    // root_ away. "/usr/share" becomes "<root>/usr/share".
    return root_ / inside.relative_path();
}

// A .service file has no place for a log or for variables, so the bus is pointed at a small shell
// wrapper that sets both and then execs the command. Paths, values and arguments are put in single
// quotes, which keeps spaces and $ as they are; none of them may contain a single quote itself.
void DesktopWorld::install_service(const std::string& name, const std::vector<std::string>& argv,
                                   const std::vector<std::pair<std::string, std::string>>& env,
                                   const std::string& log) {
    const auto wrapper = env_->make_dir("services") / (name + ".sh");
    std::string script =
        fmt::format("#!/bin/sh\nexec >>'{}' 2>&1\n", (env_->logs_dir() / log).string());
    for (const auto& [n, v] : env) script += fmt::format("export {}='{}'\n", n, v);
    script += "exec";
    for (const auto& a : argv) script += fmt::format(" '{}'", a);
    script += "\n";
    write_file(wrapper, script);
    fs::permissions(wrapper, fs::perms(0755));
    write_file(env_->data_home() / "dbus-1/services" / (name + ".service"),
               fmt::format("[D-BUS Service]\nName={}\nExec={}\n", name, wrapper.string()));
}

void DesktopWorld::start_service(const std::string& name) {
    if (bus_->name_has_owner(name)) return;
    bus_->activate(name);
    // On failure the tail comes from logs/<name>.log, so the service's output shows up here when
    // install_service was given that same log name.
    if (!bus_->wait_for_name(name, std::chrono::seconds(60)))
        throw std::runtime_error(fmt::format("{} did not start: {}", name,
                                             log_tail(env_->logs_dir() / (name + ".log"))));
}

std::string DesktopWorld::portal_dir(const std::vector<std::string>& backends) {
    const auto dir = env_->make_dir("portals");
    for (const auto& name : backends) {
        const auto file = desktop_path("/usr/share/xdg-desktop-portal/portals/" + name + ".portal");
        std::error_code ec;
        // The error code is dropped on purpose of the call's form: a back end whose .portal file
        // cannot be copied is simply absent from the folder, and no exception is thrown.
        fs::copy_file(file, dir / file.filename(), fs::copy_options::overwrite_existing, ec);
    }
    return dir.string();
}

void DesktopWorld::start_bus_and_sound() {
    std::vector<std::string> launcher;
    if (!root_.empty())
        launcher = {"nsenter", "-t", std::to_string(root_holder_.pid()), "-m", "-r", "-w", "--"};
    // The bus comes before PipeWire, which is built on it. On Debian 13 the launcher puts the bus
    // daemon inside the root, so the services it activates as its children run there as well.
    bus_ = std::make_unique<SessionBus>(*env_, launcher);
    session_env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    // The machine's own PipeWire serves the microphone in both releases:
    // the program runs here, not in the root.
    pipewire_ = std::make_unique<PipeWireStack>(*bus_);
}

Result<WorldWindow> DesktopWorld::active_window() {
    auto list = windows();
    if (!list) return fail(list.error());
    for (const auto& w : *list)
        if (w.active) return w;
    return fail("no window is active");
}

// An error from active_window, be it a failed listing or no focused window, counts as "not yet".
// The message names the last active window seen, or "none" if there never was one.
Result<void> DesktopWorld::wait_active(pid_t pid, std::chrono::milliseconds timeout) {
    std::string last = "none";
    const bool ok = wait_until(
        [&] {
            auto active = active_window();
            if (!active) return false;
            last = fmt::format("{} (pid {})", active->title, active->pid);
            return active->pid == pid;
        },
        timeout, std::chrono::milliseconds(100));
    if (ok) return {};
    return fail(fmt::format("the window of pid {} did not become active; active: {}", pid, last));
}

Result<WorldWindow> DesktopWorld::wait_window(const std::string& title,
                                              std::chrono::milliseconds timeout) {
    WorldWindow found;
    std::string error;
    const bool ok = wait_until(
        [&] {
            auto list = windows();
            if (!list) {
                error = list.error().to_string();
                return false;
            }
            for (const auto& w : *list) {
                // The title is matched as a part, since programs may add to it, and the first
                // match in the compositor's order wins. Titles to wait for must therefore be
                // distinctive.
                if (w.title.find(title) != std::string::npos) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout, std::chrono::milliseconds(200));
    if (ok) return found;
    return fail(fmt::format("no window titled {:?} appeared {}", title, error));
}

Result<std::unique_ptr<WorldTarget>> DesktopWorld::open_xterm() {
    // The count runs on over the whole process, so each xterm has its own title and files. A new
    // title is never part of an older one ("orvel-xterm-10" is not in "orvel-xterm-1"), so
    // wait_window cannot pick an earlier xterm.
    static int count = 0;
    const std::string title = fmt::format("orvel-xterm-{}", ++count);
    auto target = std::make_unique<XtermTarget>(*this);
    target->start(env_->root() / (title + ".out"), title, env_->logs_dir() / (title + ".log"));
    auto window = wait_window(title);
    // An early return destroys the target, which also stops its xterm.
    if (!window) return fail(window.error());
    if (auto r = target->activate(); !r) return fail(r.error());
    return std::unique_ptr<WorldTarget>(std::move(target));
}

Result<void> DesktopWorld::editor_ready(WorldTarget& editor) {
    auto typed = wait_until(
        [&] {
            if (!keyboard_->tap("x")) return false;
            auto got = editor.wait_for_text("x", std::chrono::seconds(10));
            if (got) return true;
            // Whatever did arrive goes again before the next try.
            auto now = editor.read_back();
            // The probe is ASCII, so one byte is one character and one backspace: if "xx" arrived
            // late from two tries, two backspaces clear it and the next probe can again read back
            // as exactly "x".
            if (now)
                for (std::size_t i = 0; i < now->size(); ++i) (void)keyboard_->tap("backspace");
            return false;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    if (!typed) return fail("the editor did not take a key");
    if (auto r = keyboard_->tap("backspace"); !r) return r;
    auto empty = editor.wait_for_text("");
    if (!empty) return fail(empty.error());
    return {};
}

std::string DesktopWorld::speech_bytes(const std::string& text) const {
    SpeechFixture speech;
    SpeechOptions o;
    o.lead_seconds = 0.3;
    o.trail_seconds = 0.8;
    return read_file(speech.speech(text, AudioFormat::RawS16, o));
}

Result<std::unique_ptr<WorldProgram>> DesktopWorld::start_program(WorldProgramOptions options) {
    static int count = 0;
    std::unique_ptr<WorldProgram> program(new WorldProgram());
    ++count;
    // The number goes up on each start, even when a data folder is passed in, so a restarted
    // program writes a new log beside its first one.
    program->data_dir_ =
        options.data_dir ? *options.data_dir : env_->make_dir(fmt::format("program-{}", count));
    program->log_ = env_->logs_dir() / fmt::format("orvel-voice-{}.log", count);
    // Stand-ins for the desktop programs the scheme registration runs.
    auto bin = env_->make_dir("program-bin");
    for (const char* name : {"xdg-mime", "update-desktop-database", "xdg-open"}) {
        write_file(bin / name, "#!/bin/sh\nexit 0\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    SpawnOptions spawn;
    spawn.log = program->log_;
    for (const auto& [name, value] : session_env_) spawn.env.emplace_back(name, value);
    spawn.env.emplace_back("ORVEL_CONFIG_DIR", program->data_dir_.string());
    const char* path = std::getenv("PATH");
    spawn.env.emplace_back("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    for (const auto& [name, value] : options.env) spawn.env.emplace_back(name, value);
    {
        // The engine goes where the program's data folder keeps it.
        ScopedEnv data;
        // The engine is installed by this process, not by the program, so the variable is needed
        // here for the length of this block as well as in the program's own environment.
        data.set("ORVEL_CONFIG_DIR", program->data_dir_.string());
        if (options.settings.stt_config.mode == config::STTMode::Local)
            install_stand_in_sensevoice(options.phrases.empty() ? engine_phrases()
                                                                : options.phrases);
    }
    // The settings are written on every start, so a data folder used again gets the ones in these
    // options and the caller must pass any it wants to keep.
    write_file(program->data_dir_ / "config.json",
               options.settings.serialize(config::JsonForm::File));
    std::vector<std::string> argv = {fs::path(ORVEL_BINARY_DIR) / "src/orvel-voice"};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    try {
        // Success means only that the process was started. Callers wait for its log or its window
        // before they rely on it.
        program->process_ = PeerProcess(argv, spawn);
    } catch (const std::exception& e) {
        return fail(fmt::format("orvel-voice did not start: {}", e.what()));
    }
    return program;
}

Result<std::unique_ptr<ProgramUi>> DesktopWorld::start_program_ui(ProgramUiOptions options) {
    if (options.binary.empty()) options.binary = fs::path(ORVEL_BINARY_DIR) / "src/orvel-voice";
    for (const auto& [name, value] : session_env_) options.env.emplace_back(name, value);
    // Only a plain pointer is passed and the world keeps the environment, so the world should
    // outlive the returned object.
    options.world_env = env_.get();
    return ProgramUi::start(std::move(options));
}

std::vector<pid_t> DesktopWorld::pids() const {
    std::vector<pid_t> out;
    if (marker_.empty()) return out;
    const auto ours = net_namespace_of(getpid());
    for (pid_t pid : processes_with_env("ORVEL_WORLD", marker_)) {
        // This process set the marker in its own environment too, and end_world ends whatever is
        // listed here.
        if (pid == getpid()) continue;
        // A recycled PID of another test carries neither our marker nor our
        // network: both must match.
        if (process_alive(pid) && net_namespace_of(pid) == ours) out.push_back(pid);
    }
    return out;
}

void DesktopWorld::end_world() {
    // ORVEL_KEEP_WORLD_LOGS=1 keeps every peer's output for a look later.
    if (env_ && std::getenv("ORVEL_KEEP_WORLD_LOGS") && !kept_logs_) {
        // The flag keeps a second call, such as the one from the base destructor, from copying
        // again. The copy is taken while the peers still run, so their last words on ending are
        // not in it.
        kept_logs_ = true;
        const auto dest = fs::path(ORVEL_BINARY_DIR) / "test-artifacts" /
                          (env_->root().filename().string() + "-logs");
        std::error_code ec;
        fs::create_directories(dest, ec);
        fs::copy(env_->logs_dir(), dest,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    keyboard_.reset();
    // Peers stop in the reverse of their start order, so one that relies on an earlier peer goes
    // before it. PipeWire likewise goes before the bus it was built on.
    for (auto it = peers_.rbegin(); it != peers_.rend(); ++it) it->stop();
    peers_.clear();
    pipewire_.reset();
    if (bus_) bus_->stop();
    bus_.reset();
    // What they started by themselves (Xwayland, services, helpers).
    end_processes(pids());
    // The holder goes last because the peers inside the root live in its mounts.
    root_holder_.stop();
}

}  // namespace orvel::test
