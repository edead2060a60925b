/*
 * Starts a headless sway under another uid, finds its sockets, points this process's environment
 * at them and then adds a virtual keyboard to the seat. The order matters: the sockets must exist
 * before the environment can name them, and the keyboard is a Wayland client of that sway. Each
 * foot window runs a shell that copies its input to a file, so a test reads what was typed by
 * reading that file. Teardown goes the other way, keyboard first, then sway.
 */
#include "peers/sway_session.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "injection/wayland_vk.hpp"
#include "peers/test_env.hpp"
#include "platform/wayland_connection.hpp"
#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"

namespace orvel::test {

namespace fs = std::filesystem;

// A virtual keyboard that stays on the seat while the session lives.
class SeatKeyboard {
public:
    SeatKeyboard() {
        auto display = platform::connect_wayland();
        if (!display) throw std::runtime_error("seat keyboard: " + display.error().to_string());
        display_ = std::move(*display);
        registry_ = wl_display_get_registry(display_.get());
        // The registry keeps a pointer to the listener, not a copy, hence static. The lambdas
        // capture nothing so that they convert to C callbacks; the object comes in through data.
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
                auto* self = static_cast<SeatKeyboard*>(data);
                if (std::strcmp(interface, "wl_seat") == 0 && !self->seat_)
                    self->seat_ = static_cast<wl_seat*>(
                        wl_registry_bind(registry, name, &wl_seat_interface, 1));
                else if (std::strcmp(interface, "zwp_virtual_keyboard_manager_v1") == 0 &&
                         !self->manager_)
                    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(wl_registry_bind(
                        registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(registry_, &listener, this);
        // The globals are announced only while events are dispatched. After this round trip the
        // initial list has been handled, so a null seat or manager means that sway did not offer
        // it.
        wl_display_roundtrip(display_.get());
        if (!seat_ || !manager_)
            throw std::runtime_error("seat keyboard: no virtual keyboard manager");
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
        auto file = platform::keymap_file("seat-keymap", injection::vk::burst_keymap());
        if (!file) throw std::runtime_error(file.error().to_string());
        zwp_virtual_keyboard_v1_keymap(
            keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file->get(),
            static_cast<std::uint32_t>(injection::vk::burst_keymap().size()));
        // Requests are only queued until flushed. Waiting here means sway has processed the new
        // keyboard and its keymap before the constructor returns.
        wl_display_roundtrip(display_.get());
    }
    ~SeatKeyboard() {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        // Sends the destroy request and waits for sway to handle it, so sway must still be
        // running. The remaining proxies are freed before display_, which closes as a member after
        // this body.
        wl_display_roundtrip(display_.get());
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
        wl_registry_destroy(registry_);
    }

private:
    platform::WlDisplayPtr display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

FootTarget::~FootTarget() {
    close();
}
void FootTarget::close() {
    foot_.stop();
}
std::string FootTarget::text() const {
    return read_file(output_);
}
bool FootTarget::wait_for_text(const std::string& expected,
                               std::chrono::milliseconds timeout) const {
    // The whole file is compared each time, so extra or doubled characters fail the wait just as
    // missing ones do.
    return wait_until([&] { return text() == expected; }, timeout);
}

SwaySession::SwaySession(const IsolatedEnv& env) : env_(env) {
    constexpr uid_t kNobody = 65534;
    // sway runs as nobody: it must reach its config through our folders.
    ::chmod(env.root().c_str(), 0711);
    runtime_dir_ = env.make_dir("sway-run");
    const fs::path home = env.make_dir("sway-home");
    const fs::path conf_dir = env.make_dir("sway-conf");
    // sway has to create its sockets and files here as nobody, so these folders change owner.
    // Giving files away needs root rights, and without them the constructor throws.
    for (const auto& dir : {runtime_dir_, home}) {
        if (::chown(dir.c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("chown failed for " + dir.string());
        ::chmod(dir.c_str(), 0700);
    }
    ::chmod(conf_dir.c_str(), 0755);
    const fs::path conf = conf_dir / "config";
    write_file(conf,
               "output HEADLESS-1 resolution 1280x720\n"
               "xwayland disable\n"
               "default_border none\n"
               "focus_follows_mouse no\n");
    ::chmod(conf.c_str(), 0644);

    SpawnOptions spawn;
    spawn.log = env.logs_dir() / "sway.log";
    // The headless backend and the pixman software renderer need no screen or GPU, and sway may
    // start without input devices.
    spawn.env = {{"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"},
                 {"WLR_RENDERER", "pixman"},   {"XDG_RUNTIME_DIR", runtime_dir_.string()},
                 {"HOME", home.string()},      {"WAYLAND_DISPLAY", std::nullopt},
                 {"DISPLAY", std::nullopt},    {"XDG_CONFIG_HOME", std::nullopt}};
    sway_ = PeerProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway",
                         "-c", conf.string()},
                        spawn);
    // sway picks the socket names itself, so the folder is polled until both the Wayland and the
    // IPC socket appear.
    const bool up = wait_until(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(runtime_dir_, ec)) {
                const std::string name = entry.path().filename().string();
                // wayland-1 is taken, while its lock file wayland-1.lock is passed over.
                if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
                    display_ = name;
                if (name.rfind("sway-ipc.", 0) == 0) ipc_socket_ = entry.path().string();
            }
            return !display_.empty() && !ipc_socket_.empty();
        },
        10s);
    // Sockets can outlast a sway that died just after making them, so the process is checked as
    // well.
    if (!up || !sway_.running())
        throw std::runtime_error("sway did not come up: " + log_tail(spawn.log));
    vars_.set("XDG_RUNTIME_DIR", runtime_dir_.string());
    vars_.set("WAYLAND_DISPLAY", display_);
    vars_.set("SWAYSOCK", ipc_socket_);
    vars_.set("XDG_SESSION_TYPE", "wayland");
    vars_.set("XDG_CURRENT_DESKTOP", "sway");
    vars_.unset("DISPLAY");
    // libwayland prefers an inherited WAYLAND_SOCKET descriptor to WAYLAND_DISPLAY, which would
    // lead clients elsewhere.
    vars_.unset("WAYLAND_SOCKET");
    // Comes after the variables, since connect_wayland() is not told which display to use.
    keyboard_ = std::make_unique<SeatKeyboard>();
}

SwaySession::~SwaySession() {
    // The keyboard's destructor makes a round trip to sway, so it must run before sway is stopped.
    keyboard_.reset();
    sway_.stop();
}

CommandResult SwaySession::swaymsg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"swaymsg", "-s", ipc_socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, 10s);
}

std::unique_ptr<FootTarget> SwaySession::open_foot(const std::string& app_id) {
    // The constructor is private and open to this class as a friend; std::make_unique could not
    // call it.
    std::unique_ptr<FootTarget> target(new FootTarget());
    target->output_ = env_.make_dir("foot-" + app_id) / "out.txt";
    SpawnOptions spawn;
    spawn.log = env_.logs_dir() / ("foot-" + app_id + ".log");
    spawn.env = {{"LC_ALL", "C.UTF-8"}};
    // The shell creates the output file only when it reaches cat, after stty, so the file's
    // existence shows that raw mode is on. In raw mode keys arrive without waiting for a line end,
    // and Enter comes as a carriage return.
    target->foot_ = PeerProcess({"foot", "--app-id", app_id, "sh", "-c",
                                 "stty raw -echo; exec cat > '" + target->output_.string() + "'"},
                                spawn);
    const bool ready = wait_until(
        [&] {
            // The cheap file check comes first, so swaymsg is not run until the shell is ready.
            // The tree must also list the window, or there would be nothing to focus.
            if (!fs::exists(target->output_)) return false;
            const auto tree = swaymsg({"-t", "get_tree"});
            return tree.ok() &&
                   tree.out.find("\"app_id\": \"" + app_id + "\"") != std::string::npos;
        },
        10s);
    if (!ready) throw std::runtime_error("foot did not come up: " + log_tail(spawn.log));
    swaymsg({"[app_id=\"" + app_id + "\"]", "focus"});
    // swaymsg returns once sway has taken the command, which does not mean foot has handled the
    // focus event; the pause gives it time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return target;
}

}  // namespace orvel::test
