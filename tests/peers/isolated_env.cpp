#include "peers/isolated_env.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

#include "peers/outside_services.hpp"

namespace orvel::test {

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void ScopedEnv::remember(const std::string& name) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

IsolatedEnv::IsolatedEnv(const std::string& prefix) : dir_(prefix) {
    namespace fs = std::filesystem;
    for (const auto& dir : {home(), config_home(), cache_home(), data_home(), state_home(),
                            runtime_dir(), logs_dir()}) {
        fs::create_directories(dir);
    }
    // Clients refuse a runtime dir others can enter.
    if (chmod(runtime_dir().c_str(), 0700) != 0)
        throw std::runtime_error("cannot make the runtime dir private");
    chmod(home().c_str(), 0700);

    vars_.set("HOME", home().string());
    vars_.set("XDG_CONFIG_HOME", config_home().string());
    vars_.set("XDG_CACHE_HOME", cache_home().string());
    vars_.set("XDG_DATA_HOME", data_home().string());
    vars_.set("XDG_STATE_HOME", state_home().string());
    vars_.set("XDG_RUNTIME_DIR", runtime_dir().string());
    vars_.set("NO_AT_BRIDGE", "1");
    // No GPU on a test machine: WebKit's GPU painting then runs on a software
    // GL and costs the program's web views about a third more CPU than
    // painting on the CPU, the switch a user without a working GPU sets.
    // (Compositing stays on: without it WebDriver's screenshots stall on a
    // busy machine.) The shell's own tests keep WebKit's defaults, and so
    // does a run with the switch already set.
    if (!std::getenv("ORVEL_WEBKIT_SKIA_CPU")) vars_.set("ORVEL_WEBKIT_SKIA_CPU", "1");
    // A program started here reaches no outside service: the release
    // manifests, and under automation the cloud vendors, the download sites
    // and the web answers, go to a refused loopback address unless the test
    // sets its own stand-in.
    vars_.set("ORVEL_RELEASE_BASE_URL", std::string(kRefusedServiceBase));
    vars_.set("ORVEL_AUTOMATION_SERVICES", std::string(kRefusedServiceBase));
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
          "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "PULSE_SERVER", "PULSE_SINK",
          "PULSE_SOURCE", "PIPEWIRE_REMOTE", "PIPEWIRE_NODE", "PIPEWIRE_RUNTIME_DIR",
          "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "SWAYSOCK"}) {
        vars_.unset(name);
    }
}

std::filesystem::path IsolatedEnv::make_dir(const std::string& name) const {
    auto dir = root() / name;
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace orvel::test
