/*
 * Connects the dictation pipeline to the overlay, tray, clipboard, focus tracking, cue sounds and
 * text insertion. At the start of a dictation the capture methods record which application and
 * window are in front; later the transcript goes through route_transcript, polish and deliver,
 * which hand the work to other areas and translate the results. The object holds the program state
 * weakly and locks it for the length of a call. When the state is gone, a call that needs it
 * returns a harmless default, such as an empty value or NotDelivered, instead of failing.
 */
#include "app/program_session_hooks.hpp"

#include "app/hotkey_actions.hpp"
#include "app/transcript_routes.hpp"
#include "app/tray.hpp"
#include "app/voice_command_ports.hpp"
#include "app_state/app_state.hpp"
#include "focus/active_window.hpp"
#include "focus/external_foreground.hpp"
#include "focus/focus_linux.hpp"
#include "focus/foreground.hpp"
#include "focus/linux_origin.hpp"
#include "hotkey/desktop.hpp"
#include "hotkey/registry.hpp"
#include "injection/clipboard.hpp"
#include "injection/linux_plan.hpp"
#include "llm/selection.hpp"
#include "log/log.hpp"
#include "overlay/context_hint.hpp"
#include "overlay/core.hpp"
#include "panel_bus/flags.hpp"
#include "pipeline/insert_result.hpp"
#include "pipeline/local_format.hpp"
#include "pipeline/polish_road.hpp"
#include "platform/desktop_session.hpp"
#include "voice/mode_health.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {
namespace {

using pipeline::DeliveryEnd;
using pipeline::DeliveryRequest;
using pipeline::ForegroundApp;
using pipeline::InsertionTarget;

// Blank means empty or made only of spaces, tabs and line ends, so such a name does not replace a
// useful one.
bool not_blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The pointer to the state is weak because these hooks are handed to that same state; a shared
// pointer back would keep both alive for good.
class ProgramSessionHooks final : public pipeline::SessionHooks {
public:
    ProgramSessionHooks(std::weak_ptr<app_state::AppState> state, audio::ResourceResolver sounds)
        : state_(std::move(state)), sounds_(std::move(sounds)) {}

    void emit_overlay_event(const pipeline::OverlayEvent& event) override {
        if (auto st = state_.lock()) overlay::emit_overlay_event(*st, event);
    }
    void emit_needs_fix(const voice::NeedsFixInfo& info) override {
        if (auto st = state_.lock()) overlay::emit_needs_fix(*st, info);
    }
    void reset_overlay_state() override {
        if (auto st = state_.lock()) overlay::reset_overlay_state(*st);
    }
    void resize_overlay(int tier) override {
        auto st = state_.lock();
        if (!st) return;
        // The overlay call returns a message when it failed and nothing when it worked, so a value
        // here means an error. The tier is narrowed to eight bits and must lie between 0 and 255;
        // 256 would turn into 0.
        if (auto failed = overlay::resize_overlay_inner(*st, static_cast<std::uint8_t>(tier)))
            log::warn("orvel_voice::overlay_core", "Failed to resize the overlay: {}", *failed);
    }
    Result<void> update_overlay_position() override {
        auto st = state_.lock();
        if (!st) return {};
        return overlay::update_overlay_position_inner(*st, false);
    }
    pipeline::OverlayContextHint compute_overlay_context_hint(
        const config::AppConfig& settings,
        const std::optional<std::string>& process_name) override {
        return overlay::compute_overlay_context_hint(settings, process_name);
    }
    std::optional<voice::NeedsFixInfo> start_dictation_needs_fix(const config::AppConfig& settings,
                                                                 bool sensitive) override {
        // The check runs even when the state is gone; the microphones then count as unknown, not
        // as missing.
        auto st = state_.lock();
        const auto microphones =
            st ? app_state::input_devices_seen(*st) : app_state::InputDevicesSeen::unknown;
        return voice::start_dictation_needs_fix(settings, sensitive,
                                                voice::kept_readiness(microphones));
    }

    Result<void> apply_tray_menu_state(bool dictation_enabled, audio::AudioState state) override {
        auto st = state_.lock();
        // A state without an application handle has no tray to update, and that counts as success.
        if (!st || !st->app) return {};
        return app::apply_tray_menu_state(*st->app, dictation_enabled,
                                          static_cast<std::uint8_t>(state));
    }

    // The regular clipboard's text; a clipboard that cannot be opened or read
    // counts as none.
    std::optional<std::string> read_clipboard_text() override {
        auto st = state_.lock();
        if (!st) return std::nullopt;
        auto clipboard = injection::open_clipboard(st->desktop);
        if (!clipboard) return std::nullopt;
        auto text = (*clipboard)->get_text();
        if (!text) return std::nullopt;
        return std::move(*text);
    }

    Result<void> play_cue(std::string_view name, std::function<void()> done) override {
        // The callback runs here, before play_cue returns, so a caller that goes on from it is not
        // left waiting. Callers must therefore be ready for it to run during the call.
        if (!sounds_) {
            if (done) done();
            return {};
        }
        audio::SoundCallback callback;
        if (done) callback = std::move(done);
        return audio::play_sound_with_callback(sounds_, name, std::move(callback));
    }

    bool local_stt_ready() override { return voice::any_local_stt_ready(); }

    void reset_dictation_registrations() override { hotkey::reset_dictation_registrations(); }

    void install_registrations(std::vector<hotkey::HotkeyRegistration> list) override {
        if (auto st = state_.lock()) app::install_registrations(*st, std::move(list));
    }

    // The pipeline makes its own provider (with the engine manager) for none.
    std::shared_ptr<const pipeline::ProviderFactory> provider_factory() override { return nullptr; }

    bool applet_review_visible() override {
        // All three must hold: the applet's menu is ready, it reports on reviews, and it shows one
        // now. They are separate loads, not one joint snapshot.
        return panel_bus::applet_menu_ready_flag().load() &&
               panel_bus::applet_reports_review_flag().load() &&
               panel_bus::applet_review_visible_flag().load();
    }

    std::optional<ForegroundApp> capture_foreground() override {
        auto st = state_.lock();
        if (!st) return std::nullopt;
        auto pair = focus::capture_and_resolve_external_foreground(*st->foreground_cache);
        if (!pair) return std::nullopt;
        return ForegroundApp{std::move(pair->first), std::move(pair->second)};
    }

    // Builds the target from one window query plus the last outside application in the cache. The
    // application name is filled in two passes: first from the target found, then from the front
    // window if that is not Orvel, so the second pass wins.
    InsertionTarget capture_insertion_target() override {
        InsertionTarget out;
        auto st = state_.lock();
        if (!st) return out;
        // One query: the name and the window must describe the same window.
        const auto active = focus::query_active_window();
        std::optional<focus::ForegroundPair> foreground;
        if (active) foreground = focus::foreground_pair_from(*active);
        // False also when no front window could be read. The last pass then runs but finds nothing
        // to copy, so a name taken from the target stays.
        const bool is_self = foreground && focus::is_orvel_process(foreground->first);
        const auto cache = st->foreground_cache->get();
        std::optional<std::uint64_t> window;
        std::uint32_t pid = 0;
        if (active) {
            window = focus::parse_active_win_window_id(active->window_id);
            pid = active->pid;
        }
        const std::string& desktop = st->desktop.desktop;
        const bool wayland = st->desktop.wayland;
        // A native window in front is known only from the desktop itself; an
        // X11 client is named by the X server.
        std::optional<identity::WaylandCookie> cookie;
        // Asked only on Wayland when the query gave no window id or the id 0, which means that no
        // X11 client was found in front.
        if (wayland && (!window || *window == 0))
            cookie = focus::native_front_cookie(st->focus_answer.get());
        out.target = focus::capture_linux_focus(foreground, cache, is_self, wayland, desktop,
                                                window, pid, std::move(cookie));

        if (out.target) {
            if (const auto* wl = std::get_if<focus::WaylandTarget>(&*out.target)) {
                // The application id is used only when a cookie ties it to a window, and not when
                // it names Orvel itself.
                if (wl->cookie && not_blank(wl->app_id) && !focus::is_orvel_process(wl->app_id))
                    out.app_name = wl->app_id;
            } else if (is_self && cache && not_blank(cache->process_name)) {
                // Orvel is in front, so the name comes from the cache: with "editor" cached, the
                // text is meant for "editor", not for Orvel's own window.
                out.app_name = cache->process_name;
            }
        }
        // Comes last so that a name read from the front window replaces the one from the target.
        // With Orvel in front it is skipped, and the path stays empty, since it would be Orvel's
        // own.
        if (!is_self) {
            if (foreground && not_blank(foreground->first)) out.app_name = foreground->first;
            if (active && !active->exe_path.empty()) out.app_path = active->exe_path;
        }
        return out;
    }

    Result<std::optional<std::string>> capture_selected_text() override {
        auto st = state_.lock();
        // A success that holds no text, so the caller sees "nothing selected" and not an error.
        if (!st) return std::optional<std::string>();
        return llm::context::capture_selected_text_impl(st->desktop);
    }

    // Commands, capture phrases, the voice edit and the open answer's
    // follow-ups; plain dictation comes back for the polish.
    runtime::Task<pipeline::RoutedOutcome> route_transcript(
        pipeline::RouteRequest request) override {
        auto st = state_.lock();
        if (!st) co_return pipeline::RoutedOutcome{};
        // The ports, the neighbours that refer to them and the locked state are locals of this
        // coroutine, so they stay alive until the awaited routing has ended.
        auto ports = make_voice_command_ports(st);
        RouteNeighbours neighbours{*ports, voice_command_services(*st)};
        auto routing = route_transcript_in_program(*st, *this, neighbours, std::move(request));
        co_return co_await std::move(routing);
    }

    // The plain road: the mode's polish with its checks and fallback, then
    // local formatting, the fidelity question and the opt-in capture record.
    runtime::Task<pipeline::PolishedText> polish(pipeline::PolishRequest request) override {
        // The state sent with the request goes first; the weak one is the fallback. The pointer is
        // copied before the request is moved away below, and keeps the state alive during the
        // polish.
        auto st = request.state ? request.state : state_.lock();
        // Without a state the transcript comes back unpolished, so the dictated words are not
        // lost.
        if (!st) co_return pipeline::PolishedText{std::move(request.transcript), std::nullopt};
        auto polishing = pipeline::polish_dictation(*st, *this, std::move(request));
        co_return co_await std::move(polishing);
    }

    runtime::Task<void> present_answer(pipeline::AnswerForReview answer,
                                       std::optional<std::string> target_app) override {
        auto st = state_.lock();
        if (!st) co_return;
        // The answer becomes the first turn of a new review, which is what a later follow-up
        // builds on.
        auto review = app_state::ActiveCommandReview::from_first_turn(
            std::move(answer.command_id), std::move(answer.command_name),
            std::move(answer.instruction), std::move(answer.answer),
            std::move(answer.context_note));
        auto presenting =
            present_command_answer(*st, std::move(target_app), std::move(review), true);
        co_await std::move(presenting);
    }

    runtime::Task<DeliveryEnd> deliver(DeliveryRequest request) override {
        auto st = request.state ? request.state : state_.lock();
        if (!st) co_return DeliveryEnd::NotDelivered;
        // Repacks the request for the insertion: text, edit actions, focus target and settings are
        // moved, so the request must not be read for them afterwards. The window captured at the
        // start travels along, not the one in front now.
        pipeline::InsertRequest insert;
        insert.text = std::move(request.text);
        insert.edit_actions = std::move(request.edit_actions);
        insert.press_enter = request.press_enter;
        insert.insert_result = request.insert_result;
        insert.focus_target = std::move(request.capture.focus_target);
        insert.target_app_name = std::move(request.capture.target_app_name);
        insert.sensitive = request.capture.sensitive;
        insert.config = std::move(request.config);
        insert.token = request.token;
        auto inserting = pipeline::insert_dictation_result(*st, *this, std::move(insert));
        const auto end = co_await std::move(inserting);
        // Translates the insertion's result into the pipeline's own type. Only Delivered and
        // Cancelled return from inside the switch; whatever else comes back ends as NotDelivered
        // below.
        switch (end) {
            case pipeline::InsertEnd::Delivered: co_return DeliveryEnd::Delivered;
            case pipeline::InsertEnd::Cancelled: co_return DeliveryEnd::Cancelled;
            case pipeline::InsertEnd::NotDelivered: break;
        }
        co_return DeliveryEnd::NotDelivered;
    }

private:
    std::weak_ptr<app_state::AppState> state_;
    audio::ResourceResolver sounds_;
};

}  // namespace

// Callers get the interface only; the class stays private to this translation unit. An empty
// resolver is allowed and makes the cues silent.
std::shared_ptr<pipeline::SessionHooks> make_program_session_hooks(
    std::weak_ptr<app_state::AppState> state, audio::ResourceResolver sounds) {
    return std::make_shared<ProgramSessionHooks>(std::move(state), std::move(sounds));
}

}  // namespace orvel::app
