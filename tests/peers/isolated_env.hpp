#pragma once
// A throw-away home for one test: HOME and the XDG folders point into a temp
// folder for the object's lifetime, so peers (bus services, PipeWire, openbox)
// and the program under test never touch the user's files or desktop session.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/test_env.hpp"

namespace orvel::test {

// Sets or removes environment variables and puts the old values back on
// destruction (in reverse order, so nested overrides unwind correctly).
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME,
// XDG_RUNTIME_DIR (0700) and NO_AT_BRIDGE=1, and clears the variables that would
// lead a client to the real desktop (DISPLAY, WAYLAND_DISPLAY, the bus and sound
// server addresses). It points the outside services the environment names at
// a refused loopback address (peers/outside_services.hpp). Create it before any other fixture:
// bus-activated services inherit the bus daemon's environment.
class IsolatedEnv {
public:
    explicit IsolatedEnv(const std::string& prefix = "orvel-env");
    ~IsolatedEnv() = default;
    IsolatedEnv(const IsolatedEnv&) = delete;
    IsolatedEnv& operator=(const IsolatedEnv&) = delete;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config_home() const { return home() / ".config"; }
    std::filesystem::path cache_home() const { return home() / ".cache"; }
    std::filesystem::path data_home() const { return home() / ".local/share"; }
    std::filesystem::path state_home() const { return home() / ".local/state"; }
    std::filesystem::path runtime_dir() const { return root() / "run"; }
    // Where fixtures write their peers' stdout/stderr.
    std::filesystem::path logs_dir() const { return root() / "logs"; }
    // A fresh folder under the root for the test's own files.
    std::filesystem::path make_dir(const std::string& name) const;

    // Extra variables for the env's lifetime (restored with the others).
    void set(const std::string& name, const std::string& value) { vars_.set(name, value); }
    void unset(const std::string& name) { vars_.unset(name); }

private:
    TempDir dir_;
    ScopedEnv vars_;
};

}  // namespace orvel::test
