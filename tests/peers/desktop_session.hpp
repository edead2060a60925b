#pragma once
// A private desktop for one test process: a temp home with the XDG folders,
// an Xvfb display and a private D-Bus session bus, all set in this process's
// environment so the programs it starts use them.
#include <filesystem>
#include <memory>
#include <string>

#include "peers/child_process.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {

class DesktopSession {
public:
    // Empty pointer (and a message in `error`) when a peer cannot start.
    static std::unique_ptr<DesktopSession> start(std::string& error);
    ~DesktopSession();

    const std::filesystem::path& home() const { return home_.path(); }
    const std::string& display() const { return display_; }
    const std::string& bus_address() const { return bus_; }
    std::filesystem::path log_dir() const { return home_.path() / "logs"; }

private:
    DesktopSession() : home_("orvel-desktop") {}
    TempDir home_;
    ChildProcess xvfb_, bus_daemon_;
    std::string display_, bus_;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
int free_loopback_port();

}  // namespace orvel::test
