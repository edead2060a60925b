#pragma once
// A private X display for one test: Xvfb on a display number it picks itself
// (-displayfd), no TCP, DISPLAY set for the object's lifetime. Optionally openbox
// as window manager (needed for _NET_ACTIVE_WINDOW), xterm target windows that
// record what is typed into them, and screenshots.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"

namespace orvel::test {

class XvfbDisplay;

// Which window manager start_window_manager() runs.
enum class WindowManager {
    Openbox,
    // KDE Plasma 5's on X11 with compositing switched off (KWIN_COMPOSE=N),
    // as a user sets it. It needs a session bus: start it once one runs.
    KWinWithoutCompositing,
    // The same with OpenGL compositing on, as Plasma starts it; a test may
    // suspend it as Alt+Shift+F12 does (org.kde.kwin.Compositing.suspend).
    KWinCompositing,
};

struct XvfbOptions {
    std::string screen = "1920x1080x24";
    bool window_manager = false;  // start it right away
    WindowManager manager = WindowManager::Openbox;
    // More server arguments, e.g. {"-extension", "XTEST"} for a server
    // without keyboard synthesis.
    std::vector<std::string> server_args = {};
    // Xephyr inside a hidden Xvfb instead of Xvfb alone: its screen can be
    // resized with `xrandr -s WxH` (Xvfb offers only its starting size).
    bool resizable = false;
};

enum class TargetMode {
    // The terminal's normal line discipline (the plain `cat > out` recipe): text
    // arrives after Return (or Ctrl+D), BackSpace edits the line.
    Line,
    // `stty raw -echo`: every byte arrives as typed; Return comes as "\r",
    // BackSpace as "\x7f".
    Raw,
};

// An xterm running `cat > out`: what reaches the terminal lands in output().
class TargetWindow {
public:
    ~TargetWindow();
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    const std::string& title() const { return title_; }
    // The X window id of the terminal's top-level window.
    unsigned long window() const { return window_; }
    const std::filesystem::path& output() const { return output_; }
    pid_t pid() const { return xterm_.pid(); }
    // The terminal, its shell and cat, while they run.
    std::vector<pid_t> pids() const { return xterm_.tree(); }

    // What the window has received so far.
    std::string text() const;
    // Waits until text() equals the expected text; false on time-out.
    bool wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = 5s) const;
    bool wait_for(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout = 5s) const;
    // Gives the window the keyboard focus (activates it when a window manager runs).
    void focus() const;
    // Ends the terminal and its shell.
    void close();

private:
    friend class XvfbDisplay;
    TargetWindow() = default;
    XvfbDisplay* owner_ = nullptr;
    std::string title_;
    unsigned long window_ = 0;
    std::filesystem::path output_;
    PeerProcess xterm_;
};

class XvfbDisplay {
public:
    // Throws std::runtime_error when the server does not answer.
    explicit XvfbDisplay(const IsolatedEnv& env, XvfbOptions options = {});
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const IsolatedEnv& env() const { return env_; }
    // ":N"
    const std::string& display() const { return display_; }
    int number() const { return number_; }
    pid_t pid() const { return server_.pid(); }
    // Every process this fixture started that still runs (server, WM, targets).
    std::vector<pid_t> pids() const;

    // The chosen window manager (openbox --sm-disable by default); returns
    // once it has claimed the screen.
    void start_window_manager();
    void stop_window_manager();
    // True while a window manager's _NET_SUPPORTING_WM_CHECK window exists (the
    // root property alone outlives the manager).
    bool window_manager_running() const;
    pid_t window_manager_pid() const { return wm_.pid(); }

    // Starts `xterm -u8 -title <title> -e sh -c 'cat > out'` and waits until its
    // window is mapped and the shell is reading. Titles must be unique per display.
    std::unique_ptr<TargetWindow> open_target(const std::string& title,
                                              TargetMode mode = TargetMode::Line);
    // The same terminal started through `program` (a link to xterm under
    // another name gives the window that process name).
    std::unique_ptr<TargetWindow> open_target(const std::string& title, TargetMode mode,
                                              const std::string& program);
    // The client window that has the input focus, 0 if none.
    unsigned long focused_window() const;
    // The window named by the root's _NET_ACTIVE_WINDOW, 0 if none.
    unsigned long active_window() const;
    // Mapped windows whose name matches exactly.
    std::vector<unsigned long> find_windows(const std::string& name) const;

    // `import -window root`; returns the path written.
    std::filesystem::path screenshot(const std::filesystem::path& png) const;

private:
    friend class TargetWindow;
    const IsolatedEnv& env_;
    PeerProcess host_;  // the hidden Xvfb of a resizable display
    PeerProcess server_;
    PeerProcess wm_;
    WindowManager manager_ = WindowManager::Openbox;
    std::string display_;
    int number_ = -1;
    ScopedEnv vars_;
    std::vector<TargetWindow*> targets_;
};

}  // namespace orvel::test
