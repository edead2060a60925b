#pragma once
// Stand-ins for the desktop's shortcut services, on a private bus:
// - FakeGlobalShortcutsBackend: the back end (impl) of the GlobalShortcuts
//   portal, found by the real xdg-desktop-portal frontend through a .portal
//   file; records sessions, binds and closes, and emits Activated/Deactivated.
// - FakeGnomeRebind: GNOME's portal back end object that takes
//   org.gnome.GlobalShortcutsRebind.RebindShortcuts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/bus_service.hpp"

namespace orvel::test {

// One entry of an a(sa{sv}) list; string values as one-element lists.
struct ShortcutEntry {
    std::string id;
    std::map<std::string, std::vector<std::string>> values;
    std::string value(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() || it->second.empty() ? std::string() : it->second.front();
    }
};

class FakeGlobalShortcutsBackend {
public:
    static constexpr const char* kBusName = "org.freedesktop.impl.portal.desktop.mock";

    explicit FakeGlobalShortcutsBackend(const std::string& bus_address);
    ~FakeGlobalShortcutsBackend();

    // Writes mock.portal into `dir` (for XDG_DESKTOP_PORTAL_DIR).
    static void write_portal_file(const std::filesystem::path& dir);

    struct Bind {
        std::string session;
        std::vector<ShortcutEntry> shortcuts;
    };
    std::vector<std::string> sessions() const;
    std::vector<std::string> closed_sessions() const;
    std::vector<Bind> binds() const;
    // The response code later binds answer with (0 success, 1 cancelled).
    void set_bind_response(std::uint32_t code);

    // Emits Activated (pressed) or Deactivated from the back end.
    void emit(const std::string& session, const std::string& id, bool pressed);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class FakeGnomeRebind {
public:
    static constexpr const char* kBusName = "org.freedesktop.impl.portal.desktop.gnome";

    explicit FakeGnomeRebind(const std::string& bus_address);
    ~FakeGnomeRebind();

    struct Call {
        std::string app_id;
        std::vector<ShortcutEntry> shortcuts;
    };
    std::vector<Call> calls() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::test
