#pragma once
// The overlay's shared values, held once by the application state, and the
// neighbours it reaches: the overlay window, the clock its timers run on, the
// panel service and the main window. Each value is atomic or behind its own
// short lock, so the overlay never waits on a task that holds another.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/guarded.hpp"
#include "config/appearance.hpp"
#include "overlay_model/event.hpp"
#include "overlay_model/geometry.hpp"
#include "overlay_model/window_port.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::overlay {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The time the overlay's timers run on: the steady clock in the program, a
// clock the test moves by hand in tests.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual TimePoint now() = 0;
    virtual runtime::Task<void> sleep_for(Clock::duration duration) = 0;
};
std::shared_ptr<TimeSource> steady_time();

struct OverlayPorts {
    std::shared_ptr<WindowPort> window;  // none: the overlay window never exists
    std::shared_ptr<TimeSource> time;    // none: the steady clock
    // Mirrors an event to the panel applets; never blocks.
    std::function<void(app_state::AppState&, const OverlayEvent&)> publish_to_panel;
    // Shows the main window at its minimum size and gives it the focus.
    std::function<void()> focus_main_window;
};

struct PlacementSettings {
    config::OverlayPosition anchor = config::OverlayPosition::BottomCenter;
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;
};

struct OverlayState {
    OverlayState(OverlayPorts ports, bool onboarding_complete, PlacementSettings placement);

    const OverlayPorts ports;
    WindowPort& window() const { return *ports.window; }
    TimeSource& time() const { return *ports.time; }

    // The last event sent (the placement cache); none until the first.
    Guarded<std::optional<OverlayEvent>> last_event;
    // Events sent so far: a reset that waited for the settings lock sends
    // nothing once a newer event went out meanwhile.
    std::atomic<std::uint64_t> events_sent{0};
    // The pill's screen rectangle; empty: no pill.
    Guarded<Rect> pill_hit_rect;
    std::atomic<std::uint8_t> size_tier{0};  // 0 Dormant, 1 Mini, 2 Full

    std::atomic<bool> menu_open{false};
    // The open menu's box as the page last gave it; none while closed.
    Guarded<std::optional<MenuRect>> menu_rect;
    std::atomic<bool> topmost_asserted{false};
    std::atomic<bool> onboarding_complete_at_start;
    std::atomic<bool> onboarding_complete_cached;
    std::atomic<bool> frontend_ready_seen{false};

    // The idle peek.
    std::atomic<bool> idle_peek_active{false};
    std::atomic<std::uint64_t> idle_peek_generation{0};
    Guarded<std::optional<TimePoint>> idle_peek_started_at;

    // Click-through hold-offs after a move or resize.
    Guarded<std::optional<TimePoint>> hit_test_hold_until;
    Guarded<std::optional<TimePoint>> hit_test_settle_until;

    // Placement.
    Guarded<PlacementSettings> placement_settings;
    Guarded<std::optional<Point>> pinned_monitor;  // work-area origin
    Guarded<std::optional<Point>> last_anchor_point;

    // Recovery.
    std::atomic<std::uint64_t> recovery_generation{0};
    std::atomic<std::uint32_t> reload_attempts{0};
    Guarded<std::optional<std::uint64_t>> last_topology_fingerprint;
    Guarded<std::optional<TimePoint>> last_heartbeat_at;
    Guarded<std::optional<TimePoint>> pill_absent_since;
    Guarded<std::optional<TimePoint>> last_reload_at;
    Guarded<TimePoint> reload_window_started;
};

}  // namespace orvel::overlay
