#pragma once
// A real desktop for one test program, started headless as Debian ships it:
// its own network namespace, runtime and home folders, session bus, the
// compositor with Xwayland, the real xdg-desktop-portal with the desktop's
// back end, a PipeWire whose virtual microphone the test feeds with speech,
// and the local engine the program downloads (the stand-in). Windows are
// opened inside it (a native editor, an X11 xterm) and read back exactly;
// keys are pressed through the compositor's own input device; the real
// orvel-voice runs inside with the desktop's environment.
//
// ORVEL_KEEP_WORLD_LOGS=1 keeps the peers' logs under
// build/test-artifacts/<world folder>-logs when the world ends.
//
// Start one world per test program (from the main thread: its peers die
// with the thread that started them) and share it between the cases.
// KdeWorld and GnomeWorld (kde_world.hpp, gnome_world.hpp) are the desktops.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/program_ui.hpp"
#include "peers/session_bus.hpp"

namespace orvel::test {

enum class DebianRelease {
    Bookworm,  // Debian 12: the desktops of this machine
    Trixie,    // Debian 13: the desktops of the root scripts/debian13-root builds
};
int debian_number(DebianRelease release);

// A top-level window as the compositor lists it.
struct WorldWindow {
    pid_t pid = -1;
    std::string title;
    std::string app;  // KWin's resource class, mutter's WM class or app id
    bool active = false;
};

// Keys as a user presses them, through the compositor's own input device.
// Chords are written "ctrl+alt+space"; key names are the evdev names
// without KEY_ in lower case ("a", "space", "leftctrl", "f5"), with "ctrl",
// "alt", "shift" and "super" for the left modifiers.
class WorldKeyboard {
public:
    virtual ~WorldKeyboard() = default;
    // One key down or up, by its evdev code.
    virtual Result<void> key(int evdev_code, bool down) = 0;

    // Every key of the chord down, in order; they stay down (the
    // compositor repeats the last one as for a user) until release().
    Result<void> press(const std::string& chord);
    // The chord's main key up first, then its modifiers, last first.
    Result<void> release(const std::string& chord);
    Result<void> tap(const std::string& chord);
    // Types text of the US layout's printable characters, "\n" and "\t".
    Result<void> type(const std::string& text);
    // The evdev code of a key name; nullopt for an unknown name.
    static std::optional<int> code_of(const std::string& name);
};

class DesktopWorld;

// A window that records what it receives.
class WorldTarget {
public:
    enum class Kind {
        NativeEditor,  // kwrite or gnome-text-editor, a Wayland client
        Xterm,         // xterm on Xwayland running `cat > out` in raw mode
    };
    virtual ~WorldTarget();
    WorldTarget(const WorldTarget&) = delete;
    WorldTarget& operator=(const WorldTarget&) = delete;

    Kind kind() const { return kind_; }
    pid_t pid() const { return process_.pid(); }
    const std::filesystem::path& file() const { return file_; }
    // Exactly what the window has received so far. The xterm's is its
    // file; the editor saves its document through its own keys first (so
    // the editor gets the focus) and the file is read once saved.
    virtual Result<std::string> read_back() = 0;
    // Polls read_back() until it equals `expected`; the last text on time-out.
    Result<std::string> wait_for_text(const std::string& expected,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Gives the window the focus through the compositor and waits for it.
    Result<void> activate();

protected:
    WorldTarget(DesktopWorld& world, Kind kind) : world_(world), kind_(kind) {}
    DesktopWorld& world_;
    Kind kind_;
    std::filesystem::path file_;
    PeerProcess process_;
    friend class DesktopWorld;
};

// The real orvel-voice started inside the world.
struct WorldProgramOptions {
    // Written as config.json before the start; the local engine (the
    // stand-in, with a grammar of `phrases`) is installed when the settings
    // name it.
    config::AppConfig settings = config::AppConfig::default_config();
    std::vector<std::string> phrases;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // A later start of the same program: its data folder again (none: a
    // fresh one).
    std::optional<std::filesystem::path> data_dir;
};

class WorldProgram {
public:
    ~WorldProgram();
    WorldProgram(const WorldProgram&) = delete;
    WorldProgram& operator=(const WorldProgram&) = delete;

    pid_t pid() const { return process_.pid(); }
    bool running() { return process_.running(); }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& log() const { return log_; }
    std::string log_text() const;
    // Polls the log for a line holding `text`.
    bool log_has(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Ends the program (SIGTERM, then SIGKILL).
    void stop();

private:
    friend class DesktopWorld;
    WorldProgram() = default;
    PeerProcess process_;
    std::filesystem::path data_dir_;
    std::filesystem::path log_;
};

class DesktopWorld {
public:
    virtual ~DesktopWorld();
    DesktopWorld(const DesktopWorld&) = delete;
    DesktopWorld& operator=(const DesktopWorld&) = delete;

    DebianRelease debian() const { return debian_; }
    // "KDE" or "GNOME", as XDG_CURRENT_DESKTOP names it.
    virtual std::string desktop() const = 0;
    IsolatedEnv& env() { return *env_; }
    const IsolatedEnv& env() const { return *env_; }
    SessionBus& bus() { return *bus_; }
    PipeWireStack& pipewire() { return *pipewire_; }
    const std::string& wayland_display() const { return wayland_display_; }
    const std::string& x_display() const { return x_display_; }
    // The environment a program of this desktop's session starts with.
    const std::vector<std::pair<std::string, std::string>>& session_env() const {
        return session_env_;
    }

    // The compositor's windows, and the focused one.
    virtual Result<std::vector<WorldWindow>> windows() = 0;
    Result<WorldWindow> active_window();
    // Activates the window of this process as the compositor's own
    // activation does (a KWin script, GNOME Shell's Eval).
    virtual Result<void> activate(pid_t pid) = 0;
    // Polls until the window of this process is the active one.
    Result<void> wait_active(pid_t pid,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Polls until a window whose title holds `title` is listed.
    Result<WorldWindow> wait_window(const std::string& title,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

    WorldKeyboard& keyboard() { return *keyboard_; }

    // The desktop's native text editor on a fresh file, and an xterm; each
    // waits until its window is listed and active.
    virtual Result<std::unique_ptr<WorldTarget>> open_editor() = 0;
    Result<std::unique_ptr<WorldTarget>> open_xterm();

    // The whole screen as a PNG under build/test-artifacts/<name>.
    virtual Result<std::filesystem::path> screenshot(const std::string& name) = 0;

    // Raw 16 kHz s16le speech of a phrase (espeak-ng), with silence around it.
    std::string speech_bytes(const std::string& text) const;

    // The real orvel-voice inside the world, on a fresh data folder.
    Result<std::unique_ptr<WorldProgram>> start_program(WorldProgramOptions options = {});
    // The program driven through its own windows (WebKitWebDriver) in this
    // world; its `display()` is not this world's (the world has no Xvfb).
    Result<std::unique_ptr<ProgramUi>> start_program_ui(ProgramUiOptions options);

    // Every process of the world that still runs.
    std::vector<pid_t> pids() const;

protected:
    explicit DesktopWorld(DebianRelease debian, const std::string& name);
    // For the desktops: a peer started in the world (inside the Debian 13
    // root where the desktop comes from there), logged to logs/<log>.
    PeerProcess spawn_desktop(
        std::vector<std::string> argv, const std::string& log,
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {});
    // The path of a desktop file as the test process sees it.
    std::filesystem::path desktop_path(const std::filesystem::path& inside) const;
    // A folder holding only these back ends' .portal files, for the
    // portal's XDG_DESKTOP_PORTAL_DIR: a desktop's own install has no
    // other desktop's back end (this machine has both).
    std::string portal_dir(const std::vector<std::string>& backends);
    // A session service the bus starts on demand with this command line,
    // environment and log, over the machine's own .service file of that
    // name (whatever asks first, the service starts as the world means it).
    // Before start_bus_and_sound().
    void install_service(const std::string& name, const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const std::string& log);
    // Has the bus start it (unless something already did) and waits for it.
    void start_service(const std::string& name);
    // Sets a variable for the desktop's session: in this process (so the
    // bus and everything started later has it) and for the program.
    void set_session_env(const std::string& name, const std::string& value);
    // An editor is ready once a key typed into it reads back (its document
    // loads after its window maps, and keys before that are lost): a probe
    // key, read back, taken away again, read back empty.
    Result<void> editor_ready(WorldTarget& editor);
    // Debian 13: prepares the private mount namespace holding the root.
    void enter_root();
    // Ends every process that carries this world's marker in this network.
    void end_world();
    void start_bus_and_sound();
    void set_keyboard(std::unique_ptr<WorldKeyboard> keyboard) { keyboard_ = std::move(keyboard); }
    // Xwayland's authority file when the compositor uses one.
    std::string x_authority_;
    std::string wayland_display_;
    std::string x_display_;
    std::vector<PeerProcess> peers_;

private:
    DebianRelease debian_;
    std::string marker_;
    bool kept_logs_ = false;
    std::unique_ptr<IsolatedEnv> env_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<PipeWireStack> pipewire_;
    std::unique_ptr<WorldKeyboard> keyboard_;
    std::vector<std::pair<std::string, std::string>> session_env_;
    std::filesystem::path root_;  // Debian 13: the root, else empty
    PeerProcess root_holder_;
    friend class WorldTarget;
};

// The Debian 13 root scripts/debian13-root built, or an error saying to run
// scripts/setup.
Result<std::filesystem::path> debian13_root();

}  // namespace orvel::test
