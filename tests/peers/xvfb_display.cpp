/*
 * Builds a private X display out of child processes and watches it through command-line tools
 * (xdpyinfo, xprop, xdotool), whose output is parsed here. The constructor starts the server, sets
 * DISPLAY, waits until a client can connect, and only then starts a window manager if asked. The
 * xdotool calls name no display, so they depend on that DISPLAY. The display and its targets point
 * to each other: open_target() registers a target and close() removes it, so either may be
 * destroyed first.
 */
#include "peers/xvfb_display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace orvel::test {
namespace {

// xdotool matches names as regular expressions anywhere in the title. Anchoring and escaping make
// the match exact: a.b becomes ^a\.b$.
std::string regex_escape(const std::string& text) {
    std::string out = "^";
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

// Base 0 accepts both decimal and 0x-prefixed ids, and words that are not numbers are skipped: "12
// foo 0x10" gives 12 and 16.
std::vector<unsigned long> parse_ids(const std::string& text) {
    std::vector<unsigned long> ids;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        try {
            ids.push_back(std::stoul(word, nullptr, 0));
        } catch (const std::exception&) {
        }
    }
    return ids;
}

// The window id in xprop's "NAME(WINDOW): window id # 0x400001"; 0 if absent.
unsigned long xprop_window(const std::string& out) {
    // Skips the two characters of the marker; stoul then stops at the first character that is not
    // part of the number.
    auto hash = out.find("# ");
    if (hash == std::string::npos) return 0;
    try {
        return std::stoul(out.substr(hash + 2), nullptr, 0);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// Only a reference to `env` is kept, so the environment must outlive the display.
XvfbDisplay::XvfbDisplay(const IsolatedEnv& env, XvfbOptions options)
    : env_(env), manager_(options.manager) {
    SpawnOptions spawn;
    spawn.log = env.logs_dir() / "xvfb.log";
    // -displayfd 1 makes the server write its number to stdout, where read_line() picks it up.
    spawn.pipe_stdout = true;
    spawn.cwd = env.root();
    // -displayfd: the server picks a free number itself, so parallel tests never race
    // for one. -noreset keeps the server (and root properties) stable between clients.
    // Two servers started at the same moment (other tests, other checkouts on
    // the machine) can both pick the same free number; the loser exits with
    // "server already running", so it tries again.
    std::vector<std::string> argv = {"Xvfb",         "-displayfd", "1",   "-screen", "0",
                                     options.screen, "-nolisten",  "tcp", "-noreset"};
    if (options.resizable) {
        // The host only holds Xephyr's window: large enough for any size tried.
        SpawnOptions host = spawn;
        host.log = env.logs_dir() / "xvfb-host.log";
        for (int attempt = 1;; ++attempt) {
            host_ = PeerProcess({"Xvfb", "-displayfd", "1", "-screen", "0", "2048x1536x24",
                                 "-nolisten", "tcp", "-noreset"},
                                host);
            auto line = host_.read_line(15s);
            // Only a line that starts with a digit counts as a display number. "99" becomes
            // DISPLAY=:99 in the environment of Xephyr, which is itself a client of the host.
            if (line && !line->empty() && std::isdigit(static_cast<unsigned char>((*line)[0]))) {
                spawn.env.emplace_back("DISPLAY", ":" + *line);
                break;
            }
            host_.stop();
            if (attempt == 5)
                throw std::runtime_error("Xvfb host did not start: " + log_tail(host.log));
        }
        // Xephyr takes WxH without the depth.
        const auto size = options.screen.substr(0, options.screen.rfind('x'));
        // For a screen of 1920x1080x24, size is 1920x1080.
        argv = {"Xephyr",      "-displayfd", "1",   "-screen", size,
                "-resizeable", "-nolisten",  "tcp", "-noreset"};
    }
    // Added to whichever server the test talks to, never to the hidden host.
    argv.insert(argv.end(), options.server_args.begin(), options.server_args.end());
    for (int attempt = 1;; ++attempt) {
        server_ = PeerProcess(argv, spawn);
        auto line = server_.read_line(15s);
        try {
            if (!line) throw std::runtime_error("no display number");
            // stoi throws on text without a number, so a missing line and an unusable one take the
            // same retry path.
            number_ = std::stoi(*line);
            break;
        } catch (const std::exception&) {
            server_.stop();
            if (attempt == 5)
                throw std::runtime_error("Xvfb did not start: " + log_tail(spawn.log));
        }
    }
    display_ = fmt::format(":{}", number_);
    vars_.set("DISPLAY", display_);
    // xdpyinfo succeeds only after a real connection, so the constructor does not return before
    // clients are served.
    const bool answers = wait_until(
        [&] {
            return run_command({"xdpyinfo", "-display", display_}, 5s).ok();
        },
        15s, 20ms);
    if (!answers) {
        server_.stop();
        throw std::runtime_error("Xvfb does not answer on " + display_);
    }
    if (options.window_manager) start_window_manager();
}

// The loop runs over a copy because close() erases the target from targets_. The host goes last,
// since Xephyr draws in a window on it.
XvfbDisplay::~XvfbDisplay() {
    // Targets first: a terminal that loses its server leaves its shell behind.
    for (auto* target : std::vector<TargetWindow*>(targets_)) target->close();
    wm_.stop();
    server_.stop();
    host_.stop();
}

std::vector<pid_t> XvfbDisplay::pids() const {
    std::vector<pid_t> out = server_.tree();
    for (pid_t p : wm_.tree()) out.push_back(p);
    for (pid_t p : host_.tree()) out.push_back(p);
    for (const auto* target : targets_) {
        for (pid_t p : target->pids()) out.push_back(p);
    }
    return out;
}

void XvfbDisplay::start_window_manager() {
    // A second call while a manager is running does nothing.
    if (window_manager_running()) return;
    SpawnOptions spawn;
    spawn.cwd = env_.home();
    std::vector<std::string> argv{"openbox", "--sm-disable"};
    if (manager_ != WindowManager::Openbox) {
        argv = {"kwin_x11"};
        // Both KWin choices run the same program; KWIN_COMPOSE alone tells them apart.
        const bool on = manager_ == WindowManager::KWinCompositing;
        spawn.env = {{"KWIN_COMPOSE", on ? "O2" : "N"}, {"QT_QPA_PLATFORM", "xcb"}};
    }
    spawn.log = env_.logs_dir() / (argv[0] + ".log");
    wm_ = PeerProcess(argv, spawn);
    // A running process is not enough: until the manager has claimed the screen, requests to
    // activate a window have nobody to answer them.
    if (!wait_until([&] { return window_manager_running(); }, 30s, 20ms)) {
        wm_.stop();
        throw std::runtime_error(argv[0] + " did not take the screen: " + log_tail(spawn.log));
    }
}

void XvfbDisplay::stop_window_manager() {
    wm_.stop();
    // Without this wait, a start_window_manager() right afterwards could still see the old manager
    // and return without starting one. After 5 seconds it returns regardless.
    wait_until([&] { return !window_manager_running(); }, 5s, 20ms);
}

// The root property names a window that must carry the same property pointing to itself: if the
// root says 0x400001, window 0x400001 must say so too. After a manager dies the id may remain on
// the root, but the second lookup fails.
bool XvfbDisplay::window_manager_running() const {
    auto root = run_command({"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"});
    const unsigned long check = root.ok() ? xprop_window(root.out) : 0;
    if (!check) return false;
    auto child = run_command(
        {"xprop", "-display", display_, "-id", std::to_string(check), "_NET_SUPPORTING_WM_CHECK"});
    return child.ok() && xprop_window(child.out) == check;
}

unsigned long XvfbDisplay::focused_window() const {
    auto r = run_command({"xdotool", "getwindowfocus"});
    auto ids = r.ok() ? parse_ids(r.out) : std::vector<unsigned long>{};
    return ids.empty() ? 0 : ids.front();
}

unsigned long XvfbDisplay::active_window() const {
    auto r = run_command({"xprop", "-display", display_, "-root", "_NET_ACTIVE_WINDOW"});
    // When the property is not set, xprop prints no "# " marker, and the result is 0.
    return r.ok() ? xprop_window(r.out) : 0;
}

std::vector<unsigned long> XvfbDisplay::find_windows(const std::string& name) const {
    auto r = run_command({"xdotool", "search", "--onlyvisible", "--name", regex_escape(name)});
    // A failed search and one without matches both give an empty list.
    return r.ok() ? parse_ids(r.out) : std::vector<unsigned long>{};
}

std::unique_ptr<TargetWindow> XvfbDisplay::open_target(const std::string& title, TargetMode mode) {
    return open_target(title, mode, "xterm");
}

std::unique_ptr<TargetWindow> XvfbDisplay::open_target(const std::string& title, TargetMode mode,
                                                       const std::string& program) {
    auto target = std::unique_ptr<TargetWindow>(new TargetWindow());
    target->title_ = title;
    const auto dir = env_.make_dir("targets");
    target->output_ = dir / fmt::format("target-{}.out", targets_.size() + 1);
    // The number comes from the targets open now, so it can repeat after one has closed. If
    // target-2.out exists, the next names tried are target-2-2.out and target-2-3.out, which keeps
    // earlier output intact.
    for (int n = 2; std::filesystem::exists(target->output_); ++n)
        target->output_ = dir / fmt::format("target-{}-{}.out", targets_.size() + 1, n);
    // The output path reaches the shell as $0, never inside the script text.
    const std::string script =
        mode == TargetMode::Raw ? "stty raw -echo; exec cat > \"$0\"" : "exec cat > \"$0\"";
    SpawnOptions spawn;
    spawn.log = env_.logs_dir() / "xterm.log";
    spawn.cwd = env_.home();
    // -u8 makes xterm send UTF-8 whatever the test's locale is.
    spawn.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt}};
    // sh takes the first argument after the script as $0, and exec replaces the shell with cat.
    target->xterm_ = PeerProcess({program, "-u8", "-title", title, "-geometry", "80x24+0+0", "-e",
                                  "sh", "-c", script, target->output_.string()},
                                 spawn);
    const bool ready = wait_until(
        [&] {
            // A dead xterm ends the wait early, so the failure is reported without sitting out the
            // 15 seconds; the check below tells this case from success.
            if (!target->xterm_.running()) return true;
            auto ids = find_windows(title);
            // The shell's redirection creates the file, and in raw mode that comes after stty.
            // Once it exists, the terminal is already in the requested mode.
            if (ids.empty() || !std::filesystem::exists(target->output_)) return false;
            target->window_ = ids.front();
            return true;
        },
        15s, 20ms);
    if (!ready || !target->window_ || !target->xterm_.running()) {
        throw std::runtime_error(
            fmt::format("xterm target \"{}\" did not come up: {}", title, log_tail(spawn.log)));
    }
    // Set only after success, so a target discarded by the throw above has no list to leave. The
    // list holds plain pointers; the caller owns the target.
    target->owner_ = this;
    targets_.push_back(target.get());
    return target;
}

std::filesystem::path XvfbDisplay::screenshot(const std::filesystem::path& png) const {
    run_checked({"import", "-display", display_, "-window", "root", png.string()}, 20s);
    return png;
}

TargetWindow::~TargetWindow() {
    close();
}

// May be called again, as the destructor does after an explicit close(): owner_ is null by then
// and the list is left alone. The output file stays, so text() still works.
void TargetWindow::close() {
    xterm_.stop();
    if (owner_) {
        auto& list = owner_->targets_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        owner_ = nullptr;
    }
}

std::string TargetWindow::text() const {
    return read_file(output_);
}

bool TargetWindow::wait_for_text(const std::string& expected,
                                 std::chrono::milliseconds timeout) const {
    // Compares the whole text at each poll. Waiting for "a" succeeds if "a" is seen before a "b"
    // follows, but times out if the first look already finds "ab".
    return wait_for([&](const std::string& got) { return got == expected; }, timeout);
}

bool TargetWindow::wait_for(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds timeout) const {
    // Reads the whole file again every 10 ms, so `done` gets everything received so far, not just
    // the new part.
    return wait_until([&] { return done(text()); }, timeout, 10ms);
}

void TargetWindow::focus() const {
    const auto id = std::to_string(window_);
    // windowactivate needs a window manager to carry it out, while windowfocus sets the X input
    // focus directly. Only a manager started by this display counts.
    const bool managed = owner_ && owner_->wm_.running();
    if (managed)
        run_checked({"xdotool", "windowactivate", "--sync", id}, 10s);
    else
        run_checked({"xdotool", "windowfocus", "--sync", id}, 10s);
}

}  // namespace orvel::test
