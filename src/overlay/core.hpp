#pragma once
// The overlay window's behaviour: the one emitter every overlay change goes
// through, the idle event with its peek and reset, placement, showing and
// sizing, click-through and recovery. Every operation reads the settings
// and the dictation state without waiting (a busy lock falls back) and holds
// no lock across a window request.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "overlay_model/event.hpp"
#include "overlay_model/geometry.hpp"
#include "overlay_model/window_port.hpp"
#include "voice/mode_health.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::overlay {

inline constexpr std::string_view kOverlayLabel = "overlay";

// Onboarding as the overlay sees it: the live setting when the settings are
// free, else the last value seen (or the one at start-up).
bool overlay_onboarding_complete(app_state::AppState& state);

// ---- emitter and idle visibility ------------------------------------------

// Keeps the event as the last one, shows or hides the window for it, keeps
// the pill's click rectangle in step, announces it and sends it to the
// overlay window, the panel applets and every window.
void emit_overlay_event(app_state::AppState& state, OverlayEvent event);
// A setup problem in the Mini tier; dropped before onboarding is complete.
void emit_needs_fix(app_state::AppState& state, const voice::NeedsFixInfo& info);
void apply_overlay_idle_visibility(app_state::AppState& state, const OverlayEvent& event);
// Whether the window should be shown again (it reports itself hidden).
bool overlay_reports_hidden(app_state::AppState& state, bool assume_visible,
                            std::string_view context);
void cancel_overlay_idle_peek(app_state::AppState& state);

// ---- idle event, peek and reset -------------------------------------------

// "NeedsFix" when something must be fixed first, else "Dormant" for the
// active mode. `machine` is the kept microphone fact (kept_readiness), so the
// end of every take asks no sound server.
OverlayEvent overlay_idle_event(const config::AppConfig& settings, bool sensitive,
                                const voice::MachineReadiness& machine);
// The same with the state's kept microphone fact.
OverlayEvent overlay_idle_event(app_state::AppState& state, const config::AppConfig& settings,
                                bool sensitive);
// A "Status" message for 1.8 s while idle, when the overlay hides between
// dictations with a peek.
void schedule_overlay_idle_peek(app_state::AppState& state, std::string message);
// Returns the overlay to its idle state for the current settings.
void reset_overlay_state(app_state::AppState& state);

// ---- placement, showing, sizing --------------------------------------------

double overlay_pill_scale(app_state::AppState& state);
ScaleTriplet overlay_window_scale_triplet(const WindowFacts& facts);
Result<void> update_overlay_position_inner(app_state::AppState& state, bool force);
Result<void> show_overlay_inner(app_state::AppState& state, bool force);
// The error is the text of a failed size query. With `force_canvas` the
// window is brought to the canvas size exactly, not within the tolerance.
std::optional<std::string> resize_overlay_inner(app_state::AppState& state, std::uint8_t tier,
                                                bool force_canvas = false);
void refresh_overlay_pill_hit_rect(app_state::AppState& state, VerticalAlign align);
// Of the overlay_position setting; bottom while the settings are busy.
VerticalAlign current_vertical_align(app_state::AppState& state);

// {"overlayScale", "monitorScale", "layoutScale", "innerWidth", "innerHeight",
//  "canvasWidth", "canvasHeight", "gdkBackend", "pageZoomApplied"}
nlohmann::ordered_json overlay_visual_metrics(const WindowFacts& facts);
void log_linux_overlay_visual_metrics(const WindowFacts& facts,
                                      std::optional<double> device_pixel_ratio);

// ---- click-through ---------------------------------------------------------

void overlay_set_ignore_cursor_events(app_state::AppState& state, bool ignore);
std::optional<Rect> overlay_full_canvas_screen_hit_rect(app_state::AppState& state);
// The loop that switches click-through by the pointer's place (X11), or keeps
// the window's input region on the pill (Wayland). Runs until the process ends.
void spawn_overlay_cursor_hit_test_loop(std::shared_ptr<app_state::AppState> state);

// ---- recovery --------------------------------------------------------------

void spawn_overlay_recovery_watchdog(std::shared_ptr<app_state::AppState> state);
void schedule_recover_overlay_after_display_change(std::shared_ptr<app_state::AppState> state,
                                                   std::string reason);
std::optional<std::uint64_t> current_display_topology_fingerprint(app_state::AppState& state);
void reset_overlay_topology_cache(app_state::AppState& state);
void record_overlay_heartbeat(app_state::AppState& state);
void record_overlay_pill_presence(app_state::AppState& state, std::optional<bool> present);
bool overlay_reload_on_cooldown(std::optional<std::chrono::steady_clock::time_point> last_reload,
                                std::chrono::steady_clock::time_point now);
bool overlay_is_visible(app_state::AppState& state);
bool audio_state_is_idle(app_state::AppState& state);
void emit_overlay_recover_event(app_state::AppState& state, std::uint64_t generation);

}  // namespace orvel::overlay
