#pragma once
// A private D-Bus session bus for one test: its own dbus-daemon listening on
// $XDG_RUNTIME_DIR/bus of an IsolatedEnv, DBUS_SESSION_BUS_ADDRESS pointing at it
// for the object's lifetime. Ending it ends the daemon and every service it
// activated. Services can be installed as .service files under
// env.data_home()/dbus-1/services before they are first called.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"

namespace orvel::test {

class SessionBus {
public:
    // Throws std::runtime_error when the daemon does not come up. The
    // launcher, when given, runs the daemon (say, inside another root).
    explicit SessionBus(const IsolatedEnv& env, std::vector<std::string> launcher = {});
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const IsolatedEnv& env() const { return env_; }
    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_.pid(); }
    // The daemon and the services it started (and what they started).
    std::vector<pid_t> pids() const;
    std::vector<pid_t> activated_services() const;

    // Questions to the bus itself, asked over a fresh sd-bus connection with a
    // time-out; an unanswered question counts as "no".
    bool name_has_owner(const std::string& name) const;
    bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout = 5s) const;
    bool wait_for_name_gone(const std::string& name, std::chrono::milliseconds timeout = 5s) const;
    std::vector<std::string> list_names() const;
    std::optional<pid_t> name_owner_pid(const std::string& name) const;
    // Asks the bus to start an installed service; true when it runs afterwards.
    bool activate(const std::string& name) const;

    // Ends the daemon now (also done by the destructor).
    void stop();

private:
    const IsolatedEnv& env_;
    PeerProcess daemon_;
    std::string address_;
    ScopedEnv vars_;
};

}  // namespace orvel::test
