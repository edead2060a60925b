/*
 * Builds a private desktop for a test: a temporary home, an Xvfb display and a D-Bus session bus.
 * The settings go into the environment of the test process itself, so programs started later
 * inherit them, and nothing here restores the old values. Each server picks its own address and
 * reports it over a pipe, which also shows that it is up. On failure start() sets the error and
 * returns null, and dropping the session stops what already runs.
 */
#include "peers/desktop_session.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace orvel::test {

std::unique_ptr<DesktopSession> DesktopSession::start(std::string& error) {
    std::unique_ptr<DesktopSession> s(new DesktopSession());
    const auto& home = s->home_.path();
    for (auto sub : {"logs", "config", "cache", "data", "runtime", "orvel"})
        std::filesystem::create_directories(home / sub);
    // The XDG specification requires the runtime directory to be accessible to its owner only.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("ORVEL_CONFIG_DIR", (home / "orvel").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // Without this, programs could find the Wayland compositor of the surrounding desktop.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_CURRENT_DESKTOP");

    int fds[2];
    if (pipe(fds) != 0) {
        error = "pipe failed";
        return nullptr;
    }
    s->xvfb_ = ChildProcess::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                    "1280x800x24", "-nolisten", "tcp"},
                                   home / "logs" / "xvfb.log", fds[1]);
    // The parent's write end must go, or a server that dies early would give no end of file and
    // the read would last the full 10 seconds.
    close(fds[1]);
    auto number = read_line_from_fd(fds[0], 10000);
    close(fds[0]);
    if (number.empty()) {
        error = "Xvfb did not report a display";
        return nullptr;
    }
    // Xvfb reports the bare number: "99" becomes ":99".
    s->display_ = ":" + number;
    setenv("DISPLAY", s->display_.c_str(), 1);

    if (pipe(fds) != 0) {
        error = "pipe failed";
        return nullptr;
    }
    // Started after DISPLAY is set, so services the bus launches inherit the private display.
    s->bus_daemon_ = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--print-address=" + std::to_string(fds[1])},
                                         home / "logs" / "dbus.log", fds[1]);
    close(fds[1]);
    s->bus_ = read_line_from_fd(fds[0], 10000);
    close(fds[0]);
    if (s->bus_.empty()) {
        error = "dbus-daemon did not report an address";
        return nullptr;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", s->bus_.c_str(), 1);
    return s;
}

DesktopSession::~DesktopSession() {
    bus_daemon_.stop();
    xvfb_.stop();
}

int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() then reads back which one.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

}  // namespace orvel::test
