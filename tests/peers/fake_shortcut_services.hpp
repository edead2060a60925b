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
#include <optional>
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

    // What the back end keeps between sessions.
    enum class Keeping {
        // A session holds only what it bound (GNOME): nothing listed before
        // a bind.
        PerSession,
        // Plasma 5.27: a kglobalaccel component per session token keeps the
        // shortcuts CreateSession carries (and later binds), with the key
        // each got; a key another component holds is not given again.
        PerToken,
    };
    void set_keeping(Keeping keeping);

    struct Create {
        std::string session;
        std::string token;                     // the session path's last element
        std::vector<ShortcutEntry> shortcuts;  // CreateSession's "shortcuts" option
    };
    struct Bind {
        std::string session;
        std::vector<ShortcutEntry> shortcuts;
    };
    std::vector<Create> creates() const;
    std::vector<std::string> sessions() const;
    std::vector<std::string> closed_sessions() const;
    std::vector<Bind> binds() const;
    // The response code later binds answer with (0 success, 1 cancelled).
    void set_bind_response(std::uint32_t code);
    // Later binds answer with `code` and exactly these (id, trigger
    // description) pairs, or no list at all.
    using Answer = std::vector<std::pair<std::string, std::string>>;
    void set_bind_answer(std::uint32_t code, std::optional<Answer> shortcuts);
    // Binds wait until release_binds() (a dialog the user has not answered).
    void hold_binds();
    void release_binds();
    // Requests the frontend withdrew (Request.Close of a pending bind).
    std::vector<std::string> closed_requests() const;

    // Emits Activated (pressed) or Deactivated from the back end.
    void emit(const std::string& session, const std::string& id, bool pressed);
    // Emits ShortcutsChanged with these (id, trigger description) pairs.
    void emit_changed(const std::string& session, const Answer& shortcuts);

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
