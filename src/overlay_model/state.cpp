/*
 * Builds the overlay's shared state with its ports completed first, so code that reaches the
 * window, the clock or either callback through it finds something to call even when the caller
 * supplied none.
 */
#include "overlay_model/state.hpp"

namespace orvel::overlay {
namespace {

class SteadyTime final : public TimeSource {
public:
    TimePoint now() override { return Clock::now(); }
    runtime::Task<void> sleep_for(Clock::duration duration) override {
        return runtime::sleep_for(duration);
    }
};

OverlayPorts filled(OverlayPorts ports) {
    if (!ports.window) ports.window = std::make_shared<AbsentWindow>();
    if (!ports.time) ports.time = steady_time();
    if (!ports.publish_to_panel)
        ports.publish_to_panel = [](app_state::AppState&, const OverlayEvent&) {};
    if (!ports.focus_main_window) ports.focus_main_window = [] {};
    return ports;
}

}  // namespace

std::shared_ptr<TimeSource> steady_time() {
    static const auto time = std::make_shared<SteadyTime>();
    return time;
}

// The ports are declared before the other fields and so are filled first; the last initializer
// relies on that when it reads the clock.
OverlayState::OverlayState(OverlayPorts p, bool onboarding_complete, PlacementSettings placement)
    : ports(filled(std::move(p))),
      onboarding_complete_at_start(onboarding_complete),
      onboarding_complete_cached(onboarding_complete),
      placement_settings(placement),
      reload_window_started(ports.time->now()) {}

}  // namespace orvel::overlay
