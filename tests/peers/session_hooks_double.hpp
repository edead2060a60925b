#pragma once
// A base for the tests' session hooks: every neighbour a dictation reaches
// answers as if it were absent (no overlay, no tray, no target, no clipboard,
// no cue, no routing, no polish), so a double overrides only what its test
// watches. The program's own hooks have no such base.
#include "pipeline/session_hooks.hpp"

namespace orvel::test {

class SessionHooksDouble : public pipeline::SessionHooks {
public:
    void emit_overlay_event(const pipeline::OverlayEvent&) override {}
    // As the program does: the Mini tier, then the notice.
    void emit_needs_fix(const voice::NeedsFixInfo& info) override;
    void reset_overlay_state() override {}
    void resize_overlay(int) override {}
    Result<void> update_overlay_position() override { return {}; }
    pipeline::OverlayContextHint compute_overlay_context_hint(
        const config::AppConfig&, const std::optional<std::string>&) override {
        return {};
    }
    Result<void> apply_tray_menu_state(bool, audio::AudioState) override { return {}; }
    std::optional<voice::NeedsFixInfo> start_dictation_needs_fix(const config::AppConfig&,
                                                                 bool) override {
        return std::nullopt;
    }
    std::optional<pipeline::ForegroundApp> capture_foreground() override { return std::nullopt; }
    pipeline::InsertionTarget capture_insertion_target() override { return {}; }
    std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
    Result<std::optional<std::string>> capture_selected_text() override {
        return std::optional<std::string>();
    }
    // No cue plays; the callback runs at once.
    Result<void> play_cue(std::string_view, std::function<void()> done) override;
    bool applet_review_visible() override { return false; }
    // The hotkeys' real pressed state, as in the program.
    void reset_dictation_registrations() override;
    // Installed as the program does, without a panel to tell.
    void install_registrations(std::vector<hotkey::HotkeyRegistration> list) override {
        hotkey::apply_registrations(std::move(list));
    }
    bool local_stt_ready() override { return false; }
    std::shared_ptr<const pipeline::ProviderFactory> provider_factory() override { return nullptr; }
    // Every transcript goes the plain road.
    runtime::Task<pipeline::RoutedOutcome> route_transcript(pipeline::RouteRequest) override;
    // The transcript as it is.
    runtime::Task<pipeline::PolishedText> polish(pipeline::PolishRequest request) override;
    runtime::Task<void> present_answer(pipeline::AnswerForReview,
                                       std::optional<std::string>) override;
    // Nothing is typed: a test that delivers records it itself.
    runtime::Task<pipeline::DeliveryEnd> deliver(pipeline::DeliveryRequest) override;
};

}  // namespace orvel::test
