#include "hotkey/portal_session.hpp"

#include <atomic>
#include <chrono>

#include "hotkey/desktop_file.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/formats.hpp"
#include "hotkey/gnome.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/shortcut_text.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

using namespace std::chrono_literals;

struct StatusRecord {
    std::mutex mutex;
    PortalStatus value;
};
StatusRecord& status_record() {
    static StatusRecord record;
    return record;
}

std::atomic<bool>& stop_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Registrations that the portal can carry, in list order.
template <class F>
void for_each_qualifying(F&& visit) {
    auto& list = hotkey_registrations();
    std::lock_guard lock(list.mutex);
    for (const auto& reg : list.entries) {
        const auto description = shortcut_description(reg.id);
        if (!description) continue;
        const auto trigger = portal_preferred_trigger(hotkey_stored(reg.hotkey));
        if (!trigger) continue;
        visit(reg, *description, *trigger);
    }
}

runtime::Task<std::optional<PortalStart>> finish(GlobalShortcutsPortal* portal,
                                                 std::optional<PortalStart> outcome) {
    if (portal) co_await portal->close_session();
    co_return outcome;
}

}  // namespace

std::string_view portal_start_name(PortalStart start) {
    return start == PortalStart::Absent ? "Absent" : "Cancelled";
}

void set_portal_status(std::string status, BoundShortcuts bound) {
    auto& r = status_record();
    std::lock_guard lock(r.mutex);
    r.value.status = std::move(status);
    r.value.bound = std::move(bound);
}

PortalStatus portal_status_snapshot() {
    auto& r = status_record();
    std::lock_guard lock(r.mutex);
    return r.value;
}

std::vector<ShortcutRequest> shortcut_specs() {
    std::vector<ShortcutRequest> out;
    for_each_qualifying([&](const HotkeyRegistration& reg, std::string_view description,
                            const std::string& trigger) {
        out.push_back({reg.id, std::string(description), trigger});
    });
    return out;
}

std::vector<std::string> portal_owned_ids() {
    std::vector<std::string> out;
    for_each_qualifying([&](const HotkeyRegistration& reg, std::string_view, const std::string&) {
        out.push_back(reg.id);
    });
    return out;
}

PortalStart portal_start_from_error(const PortalError& error) {
    if (error.kind == PortalError::Kind::NotFound) return PortalStart::Absent;
    if (error.kind == PortalError::Kind::Cancelled) return PortalStart::Cancelled;
    log::info(kPortalTarget, "Linux shortcut portal bind failed: {}", error.text);
    return PortalStart::Absent;
}

runtime::Task<PortalResult<void>> register_portal_app(GlobalShortcutsPortal& portal,
                                                      std::string app_id) {
    // Inside a sandbox the sandbox itself tells the portal who we are.
    if (valid_portal_app_id(app_id) && running_sandboxed()) co_return PortalResult<void>{};
    bool absent_registry = false;
    auto registered = co_await portal.register_host_app(std::move(app_id), absent_registry);
    if (registered && absent_registry)
        log::info(kPortalTarget,
                  "Linux shortcut portal has no application registry; nothing to register");
    co_return registered;
}

runtime::Task<std::optional<PortalStart>> bind_and_listen(platform::DesktopSession desktop) {
    auto identify = [] {
        ensure_dotted_desktop_file();
        return portal_app_id();
    };
    const std::optional<std::string> app_id = co_await runtime::blocking(std::move(identify));
    if (!app_id) {
        log::info(kPortalTarget, "Linux shortcut portal skipped: no desktop file for this process");
        co_return PortalStart::Absent;
    }

    auto connected = co_await GlobalShortcutsPortal::connect();
    if (!connected) {
        log::info(kPortalTarget, "Linux shortcut portal is unavailable: {}",
                  connected.error().text);
        co_return PortalStart::Absent;
    }
    GlobalShortcutsPortal& portal = **connected;

    if (auto r = co_await register_portal_app(portal, *app_id); !r) {
        if (r.error().kind != PortalError::Kind::NotFound)
            log::info(kPortalTarget, "Linux shortcut portal register failed: {}", r.error().text);
        co_return PortalStart::Absent;
    }
    if (auto r = co_await portal.check_interface(); !r) {
        if (r.error().kind != PortalError::Kind::NotFound)
            log::info(kPortalTarget, "Linux shortcut portal is unavailable: {}", r.error().text);
        co_return PortalStart::Absent;
    }
    if (auto r = co_await portal.subscribe(); !r) co_return PortalStart::Absent;
    if (auto r = co_await portal.create_session(); !r) co_return PortalStart::Absent;

    auto specs = shortcut_specs();
    if (specs.empty()) co_return co_await finish(&portal, PortalStart::Absent);
    const std::size_t requested = specs.size();

    auto remember = [id = *app_id, desktop] { remember_gnome_shortcuts(id, desktop); };
    co_await runtime::blocking(std::move(remember));

    auto bound = co_await portal.bind_shortcuts(std::move(specs));
    if (!bound) co_return co_await finish(&portal, portal_start_from_error(bound.error()));

    set_portal_owned_ids(portal_owned_ids());
    set_portal_status("bound", std::move(*bound));
    log::info(kPortalTarget, "Linux shortcut portal bound {} shortcut(s)", requested);

    std::vector<ShortcutEdge> edges;
    while (true) {
        edges.clear();
        const bool got_edges = co_await portal.wait_edges(rebind_notify().fd(), edges);
        if (got_edges) {
            for (const auto& edge : edges) dispatch_portal_shortcut(edge.id, edge.released);
            continue;
        }
        if (rebind_notify().take() || stop_requested().load()) break;
    }
    co_return co_await finish(&portal, std::nullopt);
}

runtime::Task<void> run_global_shortcuts(platform::DesktopSession desktop) {
    stop_requested().store(false);
    PortalStart stopped = PortalStart::Absent;
    while (true) {
        auto cycle = bind_and_listen(desktop);
        const auto outcome = co_await std::move(cycle);
        if (stop_requested().load()) {
            set_portal_owned_ids({});
            co_return;
        }
        if (outcome) {
            stopped = *outcome;
            break;
        }
        set_portal_status("reconnecting", {});
        log::info(kPortalTarget, "Linux shortcut portal ended; binding again");
        co_await runtime::sleep_for(1s);
    }
    set_portal_status(stopped == PortalStart::Absent ? "fallback_xrecord" : "cancelled_by_user",
                      {});
    log::info(kHotkeyTarget, "Linux shortcut portal stopped ({})", portal_start_name(stopped));
    set_portal_owned_ids({});
}

void stop_global_shortcuts() {
    stop_requested().store(true);
    rebind_notify().notify();
}

void spawn_linux_hotkey_backend_once(const platform::DesktopSession& desktop) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    runtime::spawn(run_global_shortcuts(desktop), "portal global shortcuts");
}

}  // namespace orvel::hotkey
