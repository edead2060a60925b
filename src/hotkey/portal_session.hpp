#pragma once
// The portal road of the global hotkeys: one long-lived task that binds the
// qualifying registrations as GlobalShortcuts of the desktop portal, hands
// Activated/Deactivated to the edge handling, binds again when the hotkeys
// change (REBIND_NOTIFY), and stops for good, leaving every hotkey to the key
// listener, when the portal is missing, unusable or refused by the user.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hotkey/portal_client.hpp"
#include "platform/desktop_session.hpp"
#include "runtime/runtime.hpp"

namespace orvel::hotkey {

// Why the task stopped for good.
enum class PortalStart { Absent, Cancelled };
std::string_view portal_start_name(PortalStart start);  // "Absent", "Cancelled"

// PORTAL_STATUS: "not_started", "bound", "reconnecting", "fallback_xrecord",
// "cancelled_by_user", with the bound (id, trigger description) pairs.
struct PortalStatus {
    std::string status = "not_started";
    BoundShortcuts bound;
};
void set_portal_status(std::string status, BoundShortcuts bound);
PortalStatus portal_status_snapshot();

// The shortcut requests of the installed registrations: those with a
// description and a preferred trigger, in list order.
std::vector<ShortcutRequest> shortcut_specs();
// The ids of the same registrations.
std::vector<std::string> portal_owned_ids();

PortalStart portal_start_from_error(const PortalError& error);

// The asked shortcuts split by the desktop's answer: those it holds with a
// key (portal-owned: the desktop delivers them), and those it gave none or
// does not list (the key listener keeps them).
struct OwnedShortcuts {
    std::vector<std::string> owned;
    std::vector<std::string> keyless;
    friend bool operator==(const OwnedShortcuts&, const OwnedShortcuts&) = default;
};
OwnedShortcuts owned_of(const std::vector<ShortcutRequest>& asked, const BoundShortcuts& bound);
// Every asked id is in the desktop's list (with a key or not).
bool holds_all(const std::vector<ShortcutRequest>& asked, const BoundShortcuts& held);

// How long registering waits for the portal to see the desktop entry.
inline constexpr std::chrono::seconds kRegisterPatience{20};

// Registers the application id with the host portal on `portal`'s
// connection (for a host process; a sandbox names the app itself). A portal
// without the registry needs nothing registered.
runtime::Task<PortalResult<void>> register_portal_app(GlobalShortcutsPortal& portal,
                                                      std::string app_id);

// One cycle: open a session under the kept token, bind unless the desktop
// still holds what was bound last time, then listen until REBIND_NOTIFY
// (none) or a failure (its PortalStart). The cycle's session is closed when
// it ends. `desktop` decides whether GNOME's shortcut list is written first.
runtime::Task<std::optional<PortalStart>> bind_and_listen(platform::DesktopSession desktop);
// Cycles until the portal stops for good (then "fallback_xrecord" or
// "cancelled_by_user", and no portal-owned ids) or stop_global_shortcuts().
runtime::Task<void> run_global_shortcuts(platform::DesktopSession desktop);
// Ends run_global_shortcuts at its next wake (program exit, tests): the
// session is closed and the portal-owned ids are cleared.
void stop_global_shortcuts();

// Starts run_global_shortcuts on the run time, once per process.
void spawn_linux_hotkey_backend_once(const platform::DesktopSession& desktop);

}  // namespace orvel::hotkey
