#pragma once
// The Wayland identity watcher: the compositor's toplevel windows (COSMIC's
// toplevel info, which knows the activated one, or the ext foreign toplevel
// list) kept in the process-wide identity cache by a thread of its own.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "identity/toplevel_cache.hpp"
#include "platform/desktop_session.hpp"
#include "platform/wayland_connection.hpp"

struct wl_event_queue;
struct wl_registry;
struct wl_seat;
struct zcosmic_toplevel_info_v1;
struct zcosmic_toplevel_manager_v1;
struct zcosmic_toplevel_handle_v1;
struct ext_foreign_toplevel_list_v1;
struct ext_foreign_toplevel_handle_v1;

namespace orvel::focus {

inline constexpr const char* kFocusLinuxLog = "orvel_voice::focus_linux";

struct CosmicToplevel {
    std::string app_id;
    std::string title;
    zcosmic_toplevel_handle_v1* handle = nullptr;  // for activate
    bool activated = false;
};

struct ForeignToplevel {
    std::string app_id;
    std::string title;
};

struct CosmicState {
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zcosmic_toplevel_info_v1* toplevel_info = nullptr;
    zcosmic_toplevel_manager_v1* toplevel_manager = nullptr;
    ext_foreign_toplevel_list_v1* foreign_list = nullptr;
    std::map<std::uint32_t, CosmicToplevel> toplevels;
    std::map<std::uint32_t, ForeignToplevel> foreign_toplevels;
    // Foreign handles by id, so a closed one can be destroyed.
    std::map<std::uint32_t, ext_foreign_toplevel_handle_v1*> foreign_handles;
    bool manager_advertised = false;
    bool info_advertised = false;
    bool foreign_list_advertised = false;

    CosmicState() = default;
    CosmicState(const CosmicState&) = delete;
    CosmicState& operator=(const CosmicState&) = delete;
    ~CosmicState();
};

// One connection with its own event queue and the state its events fill.
struct CosmicConnection {
    std::unique_ptr<CosmicState> state;
    wl_event_queue* queue = nullptr;
    platform::WlDisplayPtr display;

    CosmicConnection() = default;
    CosmicConnection(CosmicConnection&&) noexcept;
    CosmicConnection& operator=(CosmicConnection&&) noexcept;
    ~CosmicConnection();
};

// Connect, bind the globals, and fetch the initial toplevels (two round trips).
Result<CosmicConnection> connect_cosmic();
// Watches the compositor's toplevels on a Wayland session (COSMIC or the
// foreign-toplevel list); sway and Hyprland offer neither. Starts at most once.
void start_identity_watcher(const platform::DesktopSession& session);

// How the window in front is known on the session: the X server's active
// window, or the compositor's toplevels, or not at all.
enum class FocusRoad { X11ActiveWindow, WaylandToplevels, Unavailable };
std::string_view focus_road_name(FocusRoad road);
FocusRoad focus_road_for(const platform::DesktopSession& session);
// The road for the session the program started in, logged once; starts the
// toplevel watcher when the road needs it.
FocusRoad make_focus_tracker(const platform::DesktopSession& session);
void run_identity_watcher();
void publish_identity(const CosmicState& state);

}  // namespace orvel::focus
