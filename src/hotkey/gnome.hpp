#pragma once
// GNOME keeps each application's global shortcuts in its settings database.
// The program writes its list there itself (gsettings), adds its id to
// GNOME's list of applications with global shortcuts, and asks GNOME's portal
// back end to rebind them (gdbus), so no confirmation window appears; the
// stored list is also read back when the user changed it in GNOME's settings.
// Outside tools run as child processes with a time-out and never fail the
// caller: a problem is one info line and an early return.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop_session.hpp"
#include "runtime/process.hpp"

namespace orvel::hotkey {

struct GnomeShortcutEntry {
    std::string id;           // "hold"
    std::string description;  // "Hold to dictate"
    std::string accelerator;  // "<Control><Alt>space"
};

// [('hold', {'description': <'Hold to dictate'>, 'shortcuts': <['<Control><Alt>space']>}), …]
std::string gnome_saved_shortcuts_variant(const std::vector<GnomeShortcutEntry>& entries);

using GnomeHotkeys = std::vector<std::pair<std::string, std::optional<std::string>>>;
// The pairs (action id, hotkey text) of a printed stored list, in its order.
GnomeHotkeys parse_gnome_shortcuts_listing(std::string_view printed);

// "org.gnome.settings-daemon.global-shortcuts.application:/org/gnome/settings-daemon/global-shortcuts/<id>/"
std::string gnome_shortcuts_schema_path(std::string_view app_id);

// The printed application list with the id added; none when it already
// holds the id or is not a list.
std::optional<std::string> gnome_applications_with(std::string_view printed,
                                                   std::string_view app_id);

// The argument vector of the rebind request to GNOME's portal back end.
std::vector<std::string> gnome_rebind_command(std::string_view app_id, std::string_view list);

// One `gsettings set`; true when it ran and exited with status 0.
bool gsettings_set(std::string_view schema, std::string_view key, std::string_view value);

// On GNOME: stores the shortcuts of the installed registrations in GNOME's
// settings (so its portal need not ask) and adds the id to GNOME's
// applications with global shortcuts; the stored list text, or none. Nothing
// on any other desktop.
std::optional<std::string> store_gnome_shortcuts(std::string_view app_id,
                                                 const platform::DesktopSession& session);
// The same, then asks GNOME's portal back end to rebind a session already
// bound (after the hotkeys changed). Which ids the portal then delivers is
// what the portal session announces (ShortcutsChanged), never assumed here;
// with nothing to store the portal-owned set is emptied. Nothing on any other
// desktop.
void remember_gnome_shortcuts(std::string_view app_id, const platform::DesktopSession& session);

// After the hotkeys changed: GNOME gets the new list, elsewhere the portal
// session binds again (REBIND_NOTIFY).
void push_current_shortcuts(const platform::DesktopSession& session);

// GNOME's stored hotkeys of this program; empty when not on GNOME, without an
// id, or when reading fails. A stored key the program cannot listen for reads
// as no hotkey (with an info line), so it never replaces a working setting.
GnomeHotkeys read_gnome_shortcut_hotkeys(const platform::DesktopSession& session);

// How long a desktop settings tool may take before it is ended.
inline constexpr std::chrono::seconds kDesktopToolTimeout{10};

// REBIND_NOTIFY: one waiter (the portal task) and at most one stored wake-up.
class RebindNotify {
public:
    RebindNotify();
    ~RebindNotify();
    RebindNotify(const RebindNotify&) = delete;
    RebindNotify& operator=(const RebindNotify&) = delete;

    void notify();
    // Consumes a stored wake-up; true when there was one.
    bool take();
    // Readable while a wake-up is stored (-1 when no eventfd could be made).
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> pending_{false};
};
RebindNotify& rebind_notify();

}  // namespace orvel::hotkey
