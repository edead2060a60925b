#pragma once
// The process-wide cache of the compositor's toplevel windows, written by the
// Wayland identity watcher and read by capture, window lists and status. The
// readers only copy under a mutex and never touch the compositor.
#include <optional>
#include <string>
#include <vector>

namespace orvel::identity {

// A native Wayland window as the desktop reported it: its app id and title
// (COSMIC's toplevel), and where the desktop names its windows (KWin's uuid,
// the accessible object), that name, which decides alone when both sides
// have one.
struct WaylandCookie {
    std::string app_id;
    std::string title;
    std::string handle{};
    bool operator==(const WaylandCookie&) const = default;
};

struct CachedToplevel {
    std::string id;  // "c:<object id>" (COSMIC) or "f:<object id>" (ext foreign list)
    std::string app_id;
    std::string title;
    bool activated = false;
    bool operator==(const CachedToplevel&) const = default;
};

struct IdentityCache {
    std::string activated_app_id;
    std::string activated_title;
    std::vector<std::string> app_ids;
    std::vector<CachedToplevel> windows;
    bool cosmic_info_bound = false;
    bool list_bound = false;
    bool unavailable = false;
};

bool identity_watcher_ready();
std::optional<WaylandCookie> cached_activated_toplevel();
std::vector<std::string> cached_toplevel_app_ids();
std::vector<CachedToplevel> cached_toplevel_windows();

// Writers (the watcher and its start).
void store_identity(IdentityCache cache);
void mark_identity_unavailable();
// A copy of the whole cache, for diagnostics and tests.
IdentityCache identity_snapshot();

}  // namespace orvel::identity
