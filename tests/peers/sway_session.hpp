#pragma once
// A private headless sway for one test: run as uid 65534 (sway refuses root)
// with its own runtime folder, WAYLAND_DISPLAY and XDG_RUNTIME_DIR pointing
// at it for the object's lifetime. It keeps a virtual keyboard on the seat,
// since a seat without a keyboard gives clients no keyboard focus and text
// inputs no input method. foot windows can be opened as targets.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"

namespace orvel::test {

class SeatKeyboard;

// A foot terminal running `cat > out` in raw mode.
class FootTarget {
public:
    ~FootTarget();
    FootTarget(const FootTarget&) = delete;
    FootTarget& operator=(const FootTarget&) = delete;
    std::string text() const;
    bool wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = 5s) const;
    void close();

private:
    friend class SwaySession;
    FootTarget() = default;
    std::filesystem::path output_;
    PeerProcess foot_;
};

class SwaySession {
public:
    // Throws std::runtime_error when sway does not come up.
    explicit SwaySession(const IsolatedEnv& env);
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
    const std::string& display() const { return display_; }
    pid_t pid() const { return sway_.pid(); }
    CommandResult swaymsg(const std::vector<std::string>& args) const;

    // Opens foot and waits until it runs and has the focus.
    std::unique_ptr<FootTarget> open_foot(const std::string& app_id);

private:
    const IsolatedEnv& env_;
    std::filesystem::path runtime_dir_;
    std::string display_;
    std::string ipc_socket_;
    PeerProcess sway_;
    ScopedEnv vars_;
    std::unique_ptr<SeatKeyboard> keyboard_;
};

}  // namespace orvel::test
