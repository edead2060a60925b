/*
 * Lets voice commands act on the desktop and the program through one interface. Simple requests
 * are passed straight to the opener, clipboard or key injector, and their results go back to the
 * caller unchanged. Status lines, notices and window events go through the shared application
 * state, which the adapter co-owns. Progress reports do the most: they open the command notch,
 * then send the same stage to the overlay, the panel and the application's event channel.
 */
#include "app/voice_command_ports.hpp"

#include <nlohmann/json.hpp>

#include "app/action_hooks.hpp"
#include "app_state/app_state.hpp"
#include "app_state/notice.hpp"
#include "hotkey/registry.hpp"
#include "injection/paste_clipboard.hpp"
#include "injection/text_injector.hpp"
#include "ipc/call.hpp"
#include "overlay/core.hpp"
#include "panel_bus/mirror.hpp"
#include "panel_bus/service.hpp"
#include "shell/opener.hpp"

namespace orvel::app {

namespace {

class AppCommandPorts final : public voice::CommandPorts {
public:
    explicit AppCommandPorts(std::shared_ptr<app_state::AppState> state)
        : state_(std::move(state)) {}

    Result<void> open_uri(const std::string& uri) override { return shell::launch_uri(uri); }

    Result<void> copy_to_clipboard(const std::string& text) override {
        return injection::copy_text_to_clipboard_linux_wait(text, state_->desktop);
    }

    Result<void> press_key(voice::KeyAction key) override {
        switch (key) {
            case voice::KeyAction::Undo: return injection::TextInjector::inject_undo();
            case voice::KeyAction::Backspace: return injection::TextInjector::inject_backspaces(1);
            // Shares the default branch, so a value other than Undo or Backspace also presses
            // Return.
            case voice::KeyAction::Return:
            default: return injection::TextInjector::inject_return();
        }
    }

    void show_status(const std::string& message) override {
        overlay::emit_overlay_event(*state_, overlay::ev::Status{message, std::nullopt});
    }

    // post_notice shows one notice at a time: a body that arrives while the last is still being
    // shown is dropped, not queued.
    void notify(const std::string& body) override {
        app_state::post_notice(state_->notifications, body);
    }

    void emit_to_windows(const std::string& event, const std::string& payload_json) override {
        // Exceptions are off, so malformed JSON yields a discarded value; it is sent as null and
        // the event still goes out.
        auto payload = nlohmann::json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) payload = nullptr;
        app::emit_to_windows(*state_, event, payload);
    }

    void command_notch_progress(const voice::CommandNotchProgress& p) override {
        // Both the state's flag and the hotkey side are told before the overlay is shown, and
        // again on every progress report.
        state_->command_notch_open->store(true);
        hotkey::set_command_notch_open(true);
        (void)overlay::show_overlay_inner(*state_, false);
        (void)overlay::resize_overlay_inner(*state_, 2);
        auto payload = nlohmann::json::parse(voice::command_notch_progress_json(p), nullptr, false);
        // Only this targeted delivery needs an existing overlay window; the panel update and the
        // general event below go out without one.
        if (state_->overlay && state_->overlay->window().facts().exists) {
            overlay::overlay_set_ignore_cursor_events(*state_, false);
            if (state_->app) state_->app->emit_to("overlay", "command-notch-progress", payload);
        }
        panel_bus::publish(*state_, panel_bus::update_from_command_progress(
                                        p.command_name, p.instruction, p.stage, p.context_sources,
                                        p.partial_text, p.target_app_label));
        if (state_->app) state_->app->emit("command-notch-progress", payload);
    }

private:
    std::shared_ptr<app_state::AppState> state_;
};

}  // namespace

std::shared_ptr<voice::CommandPorts> make_voice_command_ports(
    std::shared_ptr<app_state::AppState> state) {
    return std::make_shared<AppCommandPorts>(std::move(state));
}

// Without endpoints the result keeps its default-constructed members.
voice::CommandServices voice_command_services(const app_state::AppState& state) {
    voice::CommandServices services;
    if (state.endpoints) {
        services.llm = state.endpoints->chat;
        services.web = state.endpoints->web;
    }
    return services;
}

}  // namespace orvel::app
