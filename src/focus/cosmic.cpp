#include "focus/cosmic.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "log/log.hpp"
#include "platform/desktop_session.hpp"
#include "platform/thread_name.hpp"
#include "wayland/cosmic-toplevel-info-unstable-v1-client-protocol.h"
#include "wayland/cosmic-toplevel-management-unstable-v1-client-protocol.h"
#include "wayland/ext-foreign-toplevel-list-v1-client-protocol.h"

namespace orvel::focus {
namespace {

std::atomic<bool> identity_started{false};

std::uint32_t id_of(void* proxy) {
    return wl_proxy_get_id(static_cast<wl_proxy*>(proxy));
}

// --- COSMIC toplevel handle -------------------------------------------------

void handle_closed(void* data, zcosmic_toplevel_handle_v1* handle) {
    auto* s = static_cast<CosmicState*>(data);
    s->toplevels.erase(id_of(handle));
    // The window is gone: release its handle on both sides.
    zcosmic_toplevel_handle_v1_destroy(handle);
}
void handle_done(void*, zcosmic_toplevel_handle_v1*) {}
void handle_title(void* data, zcosmic_toplevel_handle_v1* handle, const char* title) {
    auto* s = static_cast<CosmicState*>(data);
    if (auto it = s->toplevels.find(id_of(handle)); it != s->toplevels.end())
        it->second.title = title;
}
void handle_app_id(void* data, zcosmic_toplevel_handle_v1* handle, const char* app_id) {
    auto* s = static_cast<CosmicState*>(data);
    if (auto it = s->toplevels.find(id_of(handle)); it != s->toplevels.end())
        it->second.app_id = app_id;
}
void handle_output(void*, zcosmic_toplevel_handle_v1*, wl_output*) {}
void handle_workspace(void*, zcosmic_toplevel_handle_v1*, zcosmic_workspace_handle_v1*) {}
void handle_state(void* data, zcosmic_toplevel_handle_v1* handle, wl_array* states) {
    auto* s = static_cast<CosmicState*>(data);
    const auto it = s->toplevels.find(id_of(handle));
    if (it == s->toplevels.end()) return;
    bool activated = false;
    const std::size_t count = states->size / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, static_cast<const char*>(states->data) + i * sizeof value,
                    sizeof value);
        activated = activated || value == ZCOSMIC_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    it->second.activated = activated;
}
void handle_geometry(void*, zcosmic_toplevel_handle_v1*, wl_output*, std::int32_t, std::int32_t,
                     std::int32_t, std::int32_t) {}
void handle_ext_workspace(void*, zcosmic_toplevel_handle_v1*, ext_workspace_handle_v1*) {}
const zcosmic_toplevel_handle_v1_listener kHandleListener = {
    handle_closed, handle_done,     handle_title,         handle_app_id,
    handle_output, handle_output,   handle_workspace,     handle_workspace,
    handle_state,  handle_geometry, handle_ext_workspace, handle_ext_workspace};

void info_toplevel(void* data, zcosmic_toplevel_info_v1*, zcosmic_toplevel_handle_v1* handle) {
    auto* s = static_cast<CosmicState*>(data);
    zcosmic_toplevel_handle_v1_add_listener(handle, &kHandleListener, s);
    s->toplevels[id_of(handle)] = CosmicToplevel{"", "", handle, false};
}
void info_finished(void*, zcosmic_toplevel_info_v1*) {}
void info_done(void*, zcosmic_toplevel_info_v1*) {}
const zcosmic_toplevel_info_v1_listener kInfoListener = {info_toplevel, info_finished, info_done};

void manager_capabilities(void*, zcosmic_toplevel_manager_v1*, wl_array*) {}
const zcosmic_toplevel_manager_v1_listener kManagerListener = {manager_capabilities};

// --- ext foreign toplevel list ---------------------------------------------

void foreign_closed(void* data, ext_foreign_toplevel_handle_v1* handle) {
    auto* s = static_cast<CosmicState*>(data);
    s->foreign_toplevels.erase(id_of(handle));
    s->foreign_handles.erase(id_of(handle));
    ext_foreign_toplevel_handle_v1_destroy(handle);
}
void foreign_done(void*, ext_foreign_toplevel_handle_v1*) {}
void foreign_title(void* data, ext_foreign_toplevel_handle_v1* handle, const char* title) {
    auto* s = static_cast<CosmicState*>(data);
    if (auto it = s->foreign_toplevels.find(id_of(handle)); it != s->foreign_toplevels.end())
        it->second.title = title;
}
void foreign_app_id(void* data, ext_foreign_toplevel_handle_v1* handle, const char* app_id) {
    auto* s = static_cast<CosmicState*>(data);
    if (auto it = s->foreign_toplevels.find(id_of(handle)); it != s->foreign_toplevels.end())
        it->second.app_id = app_id;
}
void foreign_identifier(void*, ext_foreign_toplevel_handle_v1*, const char*) {}
const ext_foreign_toplevel_handle_v1_listener kForeignHandleListener = {
    foreign_closed, foreign_done, foreign_title, foreign_app_id, foreign_identifier};

void list_toplevel(void* data, ext_foreign_toplevel_list_v1*,
                   ext_foreign_toplevel_handle_v1* handle) {
    auto* s = static_cast<CosmicState*>(data);
    ext_foreign_toplevel_handle_v1_add_listener(handle, &kForeignHandleListener, s);
    const std::uint32_t id = id_of(handle);
    if (auto old = s->foreign_handles.find(id);
        old != s->foreign_handles.end() && old->second != handle)
        ext_foreign_toplevel_handle_v1_destroy(old->second);
    s->foreign_toplevels[id] = ForeignToplevel{};
    s->foreign_handles[id] = handle;
}
void list_finished(void*, ext_foreign_toplevel_list_v1*) {}
const ext_foreign_toplevel_list_v1_listener kListListener = {list_toplevel, list_finished};

// --- registry ----------------------------------------------------------------

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto* s = static_cast<CosmicState*>(data);
    if (std::strcmp(interface, "wl_seat") == 0) {
        if (!s->seat)
            s->seat =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, "zcosmic_toplevel_info_v1") == 0) {
        if (!s->toplevel_info) {
            s->info_advertised = true;
            s->toplevel_info = static_cast<zcosmic_toplevel_info_v1*>(
                wl_registry_bind(registry, name, &zcosmic_toplevel_info_v1_interface, 1));
            zcosmic_toplevel_info_v1_add_listener(s->toplevel_info, &kInfoListener, s);
        }
    } else if (std::strcmp(interface, "zcosmic_toplevel_manager_v1") == 0) {
        if (!s->toplevel_manager) {
            s->manager_advertised = true;
            s->toplevel_manager = static_cast<zcosmic_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zcosmic_toplevel_manager_v1_interface, 1));
            zcosmic_toplevel_manager_v1_add_listener(s->toplevel_manager, &kManagerListener, s);
        }
    } else if (std::strcmp(interface, "ext_foreign_toplevel_list_v1") == 0) {
        if (!s->foreign_list) {
            s->foreign_list_advertised = true;
            s->foreign_list = static_cast<ext_foreign_toplevel_list_v1*>(
                wl_registry_bind(registry, name, &ext_foreign_toplevel_list_v1_interface, 1));
            ext_foreign_toplevel_list_v1_add_listener(s->foreign_list, &kListListener, s);
        }
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

CosmicState::~CosmicState() {
    // Client-side proxies only; no request goes to the compositor for them.
    for (auto& [id, t] : toplevels)
        if (t.handle) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(t.handle));
    for (auto& [id, h] : foreign_handles) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(h));
    if (foreign_list) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(foreign_list));
    if (toplevel_manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(toplevel_manager));
    if (toplevel_info) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(toplevel_info));
    if (seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat));
    if (registry) wl_registry_destroy(registry);
}

CosmicConnection::CosmicConnection(CosmicConnection&& o) noexcept
    : state(std::move(o.state)),
      queue(std::exchange(o.queue, nullptr)),
      display(std::move(o.display)) {}

CosmicConnection& CosmicConnection::operator=(CosmicConnection&& o) noexcept {
    if (this != &o) {
        this->~CosmicConnection();
        state = std::move(o.state);
        queue = std::exchange(o.queue, nullptr);
        display = std::move(o.display);
    }
    return *this;
}

CosmicConnection::~CosmicConnection() {
    // Proxies before their queue, the queue before the connection.
    state.reset();
    if (queue) wl_event_queue_destroy(queue);
    queue = nullptr;
    display.reset();
}

Result<CosmicConnection> connect_cosmic() {
    auto display = platform::connect_wayland();
    if (!display) return fail("Wayland connect failed: " + display.error().to_string());
    CosmicConnection conn;
    conn.display = std::move(*display);
    conn.queue = wl_display_create_queue(conn.display.get());
    conn.state = std::make_unique<CosmicState>();
    // The registry is made on our queue: a wrapper keeps the default queue out.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(conn.display.get()));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), conn.queue);
    conn.state->registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(conn.state->registry, &kRegistryListener, conn.state.get());
    if (wl_display_roundtrip_queue(conn.display.get(), conn.queue) < 0)
        return fail("Wayland COSMIC roundtrip failed: " +
                    platform::wayland_error_text(conn.display.get()));
    if (wl_display_roundtrip_queue(conn.display.get(), conn.queue) < 0)
        return fail("Wayland COSMIC toplevel roundtrip failed: " +
                    platform::wayland_error_text(conn.display.get()));
    return conn;
}

void publish_identity(const CosmicState& state) {
    identity::IdentityCache cache;
    std::vector<const CosmicToplevel*> activated;
    for (const auto& [id, t] : state.toplevels)
        if (t.activated) activated.push_back(&t);

    for (const auto& [id, t] : state.toplevels)
        if (!t.app_id.empty()) cache.app_ids.push_back(t.app_id);
    for (const auto& [id, t] : state.foreign_toplevels)
        if (!t.app_id.empty()) cache.app_ids.push_back(t.app_id);
    std::sort(cache.app_ids.begin(), cache.app_ids.end());
    cache.app_ids.erase(std::unique(cache.app_ids.begin(), cache.app_ids.end()),
                        cache.app_ids.end());

    std::set<std::pair<std::string, std::string>> seen;
    const auto add = [&](identity::CachedToplevel row) {
        if (seen.emplace(row.app_id, row.title).second) cache.windows.push_back(std::move(row));
    };
    for (const auto& [id, t] : state.toplevels)
        add({"c:" + std::to_string(id), t.app_id, t.title, t.activated});
    for (const auto& [id, t] : state.foreign_toplevels)
        add({"f:" + std::to_string(id), t.app_id, t.title, false});

    cache.cosmic_info_bound = state.toplevel_info != nullptr;
    cache.list_bound = state.toplevel_info != nullptr || state.foreign_list != nullptr;
    cache.unavailable = false;
    if (activated.size() == 1) {
        cache.activated_app_id = activated.front()->app_id;
        cache.activated_title = activated.front()->title;
    }
    identity::store_identity(std::move(cache));
}

void run_identity_watcher() {
    auto conn = connect_cosmic();
    if (!conn) {
        log::info(kFocusLinuxLog,
                  "Linux identity: Wayland connect failed ({}); auto-activate Holds",
                  conn.error().to_string());
        identity::mark_identity_unavailable();
        return;
    }
    CosmicState& state = *conn->state;
    if (!(state.info_advertised && state.toplevel_info)) {
        log::info(
            kFocusLinuxLog,
            "Linux identity: compositor has no zcosmic_toplevel_info_v1; auto-activate Holds");
        if (!(state.foreign_list_advertised && state.foreign_list)) {
            log::info(kFocusLinuxLog,
                      "Linux identity: no compositor toplevel list; open-windows uses panel "
                      "applets if attached");
            return;
        }
    }
    publish_identity(state);
    while (wl_display_dispatch_queue(conn->display.get(), conn->queue) >= 0)
        publish_identity(state);
    identity::mark_identity_unavailable();
}

void start_identity_watcher(const platform::DesktopSession& session) {
    if (identity_started.exchange(true)) return;
    if (!session.wayland) return;
    const std::string& desktop = session.desktop;
    if (desktop == "sway" || desktop == "hyprland") {
        identity::mark_identity_unavailable();
        return;
    }
    try {
        std::thread([] {
            platform::set_thread_name("orvel-wayland-identity");
            run_identity_watcher();
        }).detach();
    } catch (const std::system_error&) {
        // The watcher is optional; readers see the empty state.
    }
}

std::string_view focus_road_name(FocusRoad road) {
    switch (road) {
        case FocusRoad::X11ActiveWindow: return "X11ActiveWindow";
        case FocusRoad::WaylandToplevels: return "WaylandToplevels";
        case FocusRoad::Unavailable: return "Unavailable";
    }
    return "Unavailable";
}

FocusRoad focus_road_for(const platform::DesktopSession& session) {
    if (!session.wayland) return FocusRoad::X11ActiveWindow;
    if (session.desktop == "sway" || session.desktop == "hyprland") return FocusRoad::Unavailable;
    return FocusRoad::WaylandToplevels;
}

FocusRoad make_focus_tracker(const platform::DesktopSession& session) {
    const auto road = focus_road_for(session);
    log::info(kFocusLinuxLog, "Focus tracking on {}: {}", session.desktop, focus_road_name(road));
    start_identity_watcher(session);
    return road;
}

}  // namespace orvel::focus
