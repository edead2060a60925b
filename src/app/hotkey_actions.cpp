#include "app/hotkey_actions.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "app/action_hooks.hpp"
#include "app_state/app_state.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/latency_trace.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "hotkey/gnome.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/parse.hpp"
#include "log/log.hpp"
#include "panel_bus/service.hpp"
#include "runtime/runtime.hpp"
#include "voice/auto_activate_rules.hpp"
#include "voice/mode_health.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

using config::latency_trace_write;

constexpr std::string_view kHotkeyActionsLog = kRegistrationsTarget;

struct PushToTalkTexts {
    std::string_view press_log;
    std::string_view callback_marker;
    std::string_view spawn_marker;
    std::string_view config_marker;
    bool voice_edit;
    std::string_view no_start_log;
    std::string_view no_start_marker;
    std::string_view short_log_prefix;
    std::string_view marker_prefix;  // "<prefix>short_elapsed_" / "<prefix>long_elapsed_"
};

const PushToTalkTexts& texts_for(PushToTalk key) {
    static const PushToTalkTexts hold{
        "Hold hotkey pressed - callback invoked",
        "hold_callback_invoked",
        "hold_spawn_started",
        "hold_config_acquired",
        false,
        "Hold release: no press_start_time (release raced or missed) \u2192 treating as long press",
        "hold_release_no_start_time",
        "Hold release",
        "hold_release_",
    };
    static const PushToTalkTexts voice_edit{
        "Voice-edit hotkey pressed",
        "voice_edit_callback_invoked",
        "voice_edit_spawn_started",
        "voice_edit_config_acquired",
        true,
        "Voice-edit release: no press_start_time \u2192 treating as long press",
        "voice_edit_release_no_start_time",
        "Voice-edit release",
        "voice_edit_release_",
    };
    return key == PushToTalk::Hold ? hold : voice_edit;
}

// Runs the jobs of one push-to-talk key one after the other. The listener's
// press and release reach the run time as separate tasks; without this a
// quick release could run before its press had started the take, find
// nothing to stop and leave the recording running.
class KeySequence : public std::enable_shared_from_this<KeySequence> {
public:
    using Job = std::function<runtime::Task<void>()>;

    void push(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (running_) return;
            running_ = true;
        }
        runtime::spawn(drain(shared_from_this()), "hotkey-sequence");
    }

private:
    static runtime::Task<void> drain(std::shared_ptr<KeySequence> self) {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(self->mutex_);
                if (self->jobs_.empty()) {
                    self->running_ = false;
                    co_return;
                }
                job = std::move(self->jobs_.front());
                self->jobs_.pop_front();
            }
            try {
                co_await job();
            } catch (const std::exception& e) {
                log::error(kHotkeyActionsLog, "hotkey action failed: {}", e.what());
            }
        }
    }

    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool running_ = false;
};

runtime::Task<void> nothing_to_do() {
    co_return;
}

runtime::Task<config::AppConfig> copy_settings(app_state::AppState& state) {
    auto guard = co_await state.config->lock();
    co_return guard->snapshot();
}

// A take is starting, recording or being processed.
runtime::Task<bool> take_under_way(app_state::AppState& state) {
    if (state.is_recording->load()) co_return true;
    auto audio = co_await state.audio_state->lock();
    co_return *audio != audio::AudioState::Idle;
}

std::string now_rfc3339() {
    return format_rfc3339(now_utc());
}

// Builds one row: skipped silently when blank, logged when it does not parse.
std::optional<hotkey::ParsedHotkey> parse_row(const std::optional<std::string>& text,
                                              log::Level failure_level,
                                              std::string_view failure_text) {
    if (!text || text::trim(*text).empty()) return std::nullopt;
    auto parsed = hotkey::parse_hotkey(*text);
    if (!parsed) {
        log::write(failure_level, kHotkeyActionsLog, "{}{}", failure_text, *text);
        return std::nullopt;
    }
    return *parsed;
}

// Starts a handler on the run time when the state is still there.
template <class Make>
void spawn_with_state(const std::weak_ptr<app_state::AppState>& weak, Make make, const char* what) {
    if (auto state = weak.lock()) runtime::spawn(make(std::move(state)), what);
}

hotkey::HotkeyRegistration push_to_talk_registration(std::string id, hotkey::ParsedHotkey parsed,
                                                     std::weak_ptr<app_state::AppState> weak,
                                                     RecordingActive recording, PushToTalk key) {
    auto slot = std::make_shared<Guarded<std::optional<MonoTime>>>();
    auto sequence = std::make_shared<KeySequence>();
    hotkey::HotkeyRegistration reg;
    reg.id = std::move(id);
    reg.hotkey = parsed;
    reg.dictation = key == PushToTalk::Hold;
    reg.on_press = hotkey::make_callback([weak, recording, key, slot, sequence] {
        slot->set(std::chrono::steady_clock::now());
        const auto& t = texts_for(key);
        latency_trace_write("T0");
        latency_trace_write(t.callback_marker);
        log::info(kHotkeyActionsLog, "{}", t.press_log);
        sequence->push([weak, recording, key, slot]() -> runtime::Task<void> {
            auto state = weak.lock();
            if (!state) return nothing_to_do();
            return push_to_talk_press(std::move(state), recording, key,
                                      slot->exchange(std::nullopt));
        });
    });
    reg.on_release = hotkey::make_callback([weak, recording, key, sequence] {
        const auto released_at = std::chrono::steady_clock::now();
        latency_trace_write("stop_release_seen");
        sequence->push([weak, recording, key, released_at]() -> runtime::Task<void> {
            auto state = weak.lock();
            if (!state) return nothing_to_do();
            return push_to_talk_release(std::move(state), recording, key, released_at);
        });
    });
    reg.on_cancel = hotkey::make_callback([weak, recording, sequence] {
        sequence->push([weak, recording]() -> runtime::Task<void> {
            auto state = weak.lock();
            if (!state) return nothing_to_do();
            return push_to_talk_cancel(std::move(state), recording);
        });
    });
    return reg;
}

hotkey::HotkeyRegistration press_only_registration(std::string id, hotkey::ParsedHotkey parsed,
                                                   std::function<void()> on_press, bool dictation) {
    hotkey::HotkeyRegistration reg;
    reg.id = std::move(id);
    reg.hotkey = parsed;
    reg.dictation = dictation;
    reg.on_press = hotkey::make_callback(std::move(on_press));
    reg.on_release = hotkey::make_callback([] {});
    return reg;
}

}  // namespace

DictationHotkeys DictationHotkeys::from_settings(const config::AppConfig& s) {
    return {s.hotkey,           s.toggle_dictation_hotkey, s.language_toggle_hotkey,
            s.ask_orvel_hotkey, s.voice_edit_hotkey,       s.mode_cycle_hotkey};
}

std::vector<hotkey::HotkeyRegistration> create_registrations(
    std::weak_ptr<app_state::AppState> weak, RecordingActive recording,
    const DictationHotkeys& keys, std::optional<config::RecordingMode> recording_mode) {
    std::optional<std::string> hold = keys.hold;
    std::optional<std::string> toggle = keys.toggle;
    if (recording_mode == config::RecordingMode::Toggle) hold.reset();
    if (recording_mode == config::RecordingMode::Hold) toggle.reset();

    std::vector<hotkey::HotkeyRegistration> list;

    if (auto parsed = parse_row(hold, log::Level::Error, "Failed to parse hold hotkey: ")) {
        list.push_back(
            push_to_talk_registration("hold", *parsed, weak, recording, PushToTalk::Hold));
        log::info(kHotkeyActionsLog, "Hold dictation hotkey registered: {}", *hold);
    }
    if (auto parsed =
            parse_row(toggle, log::Level::Warn, "Failed to parse toggle dictation hotkey: ")) {
        list.push_back(press_only_registration(
            "toggle", *parsed,
            [weak, recording] {
                latency_trace_write("T0");
                latency_trace_write("toggle_callback_invoked");
                log::info(kHotkeyActionsLog, "Toggle hotkey pressed - callback invoked");
                spawn_with_state(
                    weak, [&](auto state) { return toggle_press(std::move(state), recording); },
                    "toggle-hotkey");
            },
            true));
        log::info(kHotkeyActionsLog, "Toggle dictation hotkey registered: {}", *toggle);
    }
    if (auto parsed = parse_row(keys.language_toggle, log::Level::Warn,
                                "Failed to parse language toggle hotkey: ")) {
        list.push_back(press_only_registration(
            "language-toggle", *parsed,
            [weak] {
                spawn_with_state(
                    weak, [](auto state) { return language_toggle_press(std::move(state)); },
                    "language-hotkey");
            },
            false));
        log::info(kHotkeyActionsLog, "Language toggle hotkey registered: {}",
                  *keys.language_toggle);
    }
    if (auto parsed =
            parse_row(keys.ask_orvel, log::Level::Warn, "Failed to parse Ask Orvel hotkey: ")) {
        list.push_back(press_only_registration(
            "ask-orvel", *parsed,
            [weak, recording] {
                spawn_with_state(
                    weak, [&](auto state) { return ask_orvel_press(std::move(state), recording); },
                    "ask-hotkey");
            },
            false));
        log::info(kHotkeyActionsLog, "Ask Orvel hotkey registered: {}", *keys.ask_orvel);
    }
    if (auto parsed =
            parse_row(keys.voice_edit, log::Level::Warn, "Failed to parse voice-edit hotkey: ")) {
        list.push_back(push_to_talk_registration("voice-edit", *parsed, weak, recording,
                                                 PushToTalk::VoiceEdit));
        log::info(kHotkeyActionsLog, "Voice-edit hotkey registered: {}", *keys.voice_edit);
    }
    if (auto parsed =
            parse_row(keys.mode_cycle, log::Level::Warn, "Failed to parse mode cycle hotkey: ")) {
        list.push_back(press_only_registration(
            "mode-cycle", *parsed,
            [weak, recording] {
                spawn_with_state(
                    weak, [&](auto state) { return mode_cycle_press(std::move(state), recording); },
                    "mode-cycle-hotkey");
            },
            false));
        log::info(kHotkeyActionsLog, "Mode cycle hotkey registered: {}", *keys.mode_cycle);
    }
    return list;
}

void install_registrations(app_state::AppState& state,
                           std::vector<hotkey::HotkeyRegistration> list) {
    hotkey::apply_registrations(std::move(list));
    panel_bus::PanelUpdate update;
    update.modifier_chords = hotkey::installed_modifier_chords();
    panel_bus::publish(state, std::move(update));
}

void register_dictation_hotkeys(const std::shared_ptr<app_state::AppState>& state,
                                const config::AppConfig& settings) {
    install_registrations(*state, create_registrations(state, state->is_recording,
                                                       DictationHotkeys::from_settings(settings),
                                                       settings.recording_mode));
}

void register_dictation_hotkeys(const std::shared_ptr<app_state::AppState>& state) {
    register_dictation_hotkeys(state, state->config_snapshot());
}

namespace {

// The desktop's shortcut store is reached through outside tools with
// time-outs of seconds each (gsettings, gdbus on GNOME): the push runs on the
// blocking pool, never on the io thread of a save. Pushes asked for while one
// runs become one more after it, which reads the registrations installed by
// then, so the last list always reaches the desktop and no thread piles up.
struct ShortcutPushes {
    std::mutex mutex;
    bool running = false;
    bool again = false;
    platform::DesktopSession desktop;
};

ShortcutPushes& shortcut_pushes() {
    static ShortcutPushes pushes;
    return pushes;
}

void push_shortcuts_off_the_io_threads(const platform::DesktopSession& desktop) {
    auto& pushes = shortcut_pushes();
    {
        std::lock_guard lock(pushes.mutex);
        pushes.desktop = desktop;
        if (std::exchange(pushes.running, true)) {
            pushes.again = true;
            return;
        }
    }
    boost::asio::post(runtime::blocking_pool(), [&pushes] {
        for (;;) {
            platform::DesktopSession next;
            {
                std::lock_guard lock(pushes.mutex);
                next = pushes.desktop;
                pushes.again = false;
            }
            try {
                hotkey::push_current_shortcuts(next);
            } catch (const std::exception& e) {
                log::warn(kHotkeyActionsLog, "Failed to push the shortcuts: {}", e.what());
            }
            std::lock_guard lock(pushes.mutex);
            if (!pushes.again) {
                pushes.running = false;
                return;
            }
        }
    });
}

}  // namespace

void install_saved_hotkeys(const std::shared_ptr<app_state::AppState>& state,
                           const config::AppConfig& settings, bool defer) {
    // Blank texts are left out by create_registrations itself.
    auto list =
        create_registrations(state, state->is_recording, DictationHotkeys::from_settings(settings),
                             settings.recording_mode);
    if (defer) {
        hotkey::defer_registrations(std::move(list));
        return;
    }
    install_registrations(*state, std::move(list));
    hotkey::spawn_platform_key_listener_once(state->desktop);
    if (!hotkey::skip_portal_push().load()) push_shortcuts_off_the_io_threads(state->desktop);
}

void emit_dictation_off_fix(app_state::AppState& state, const config::AppConfig& settings) {
    if (!settings.onboarding_complete) return;
    state.actions->emit_overlay_event(
        state, overlay::ev::NeedsFix{"dictation_off", "Dictation is off", settings.active_mode_id});
}

runtime::Task<void> push_to_talk_press(std::shared_ptr<app_state::AppState> state,
                                       RecordingActive recording, PushToTalk key,
                                       std::optional<MonoTime> press_at) {
    const auto& t = texts_for(key);
    latency_trace_write("T1");
    latency_trace_write(t.spawn_marker);
    if (press_at) {
        auto pressed = co_await state->hotkey_pressed_at->lock();
        *pressed = press_at;
    }
    auto settings = co_await copy_settings(*state);
    latency_trace_write(t.config_marker);
    if (!settings.dictation_enabled) {
        emit_dictation_off_fix(*state, settings);
        co_return;
    }
    {
        auto voice_edit = co_await state->voice_edit_active->lock();
        *voice_edit = t.voice_edit;
    }
    co_await state->actions->start_dictation(state, recording);
}

runtime::Task<void> push_to_talk_release(std::shared_ptr<app_state::AppState> state,
                                         RecordingActive recording, PushToTalk key,
                                         MonoTime released_at) {
    const auto& t = texts_for(key);
    auto settings = co_await copy_settings(*state);
    // Switching dictation off mid-take must not strand the take: a release
    // is ignored only when there is nothing to end.
    if (!settings.dictation_enabled) {
        const bool under_way = co_await take_under_way(*state);
        if (!under_way) co_return;
    }
    const std::uint64_t min_hold_ms = settings.min_hold_ms;
    bool cancel = false;
    {
        auto pressed = co_await state->hotkey_pressed_at->lock();
        const auto at = std::exchange(*pressed, std::nullopt);
        if (!at) {
            log::warn(kHotkeyActionsLog, "{}", t.no_start_log);
            latency_trace_write(t.no_start_marker);
        } else {
            const auto held = released_at > *at ? released_at - *at : MonoTime::duration::zero();
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(held);
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(held - secs);
            const std::uint64_t elapsed = static_cast<std::uint64_t>(secs.count()) * 1000 +
                                          static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
            if (elapsed < min_hold_ms) {
                if (log::would_log(log::Level::Info))
                    log::info(kHotkeyActionsLog,
                              "{}: elapsed {} ms < min_hold_ms {} \u2192 short press (cancel)",
                              t.short_log_prefix, elapsed, min_hold_ms);
                latency_trace_write(fmt::format("{}short_elapsed_{}_min_{}", t.marker_prefix,
                                                elapsed, min_hold_ms));
                cancel = true;
            } else {
                latency_trace_write(
                    fmt::format("{}long_elapsed_{}_min_{}", t.marker_prefix, elapsed, min_hold_ms));
            }
        }
    }
    auto hooks = state->actions;
    if (cancel)
        co_await hooks->cancel_dictation(state, recording);
    else
        co_await hooks->stop_dictation(state, recording);
}

runtime::Task<void> push_to_talk_cancel(std::shared_ptr<app_state::AppState> state,
                                        RecordingActive recording) {
    co_await state->actions->cancel_dictation(state, recording);
}

runtime::Task<void> toggle_press(std::shared_ptr<app_state::AppState> state,
                                 RecordingActive recording) {
    latency_trace_write("T1");
    latency_trace_write("toggle_spawn_started");
    auto settings = co_await copy_settings(*state);
    latency_trace_write("toggle_config_acquired");
    if (!settings.dictation_enabled) {
        emit_dictation_off_fix(*state, settings);
        co_return;
    }
    {
        auto voice_edit = co_await state->voice_edit_active->lock();
        *voice_edit = false;
    }
    {
        auto pressed = co_await state->hotkey_pressed_at->lock();
        *pressed = std::chrono::steady_clock::now();
    }
    co_await state->actions->toggle_dictation(state, recording);
}

runtime::Task<void> language_toggle_press(std::shared_ptr<app_state::AppState> state) {
    auto guard = co_await state->config->lock();
    auto settings = guard->snapshot();
    if (!settings.dictation_enabled) co_return;
    const config::DictationMode* active = config::find_user_active_mode(settings);
    if (!active) co_return;
    auto languages = config::resolve_languages(settings, *active);
    if (languages.size() < 2) co_return;
    std::swap(languages[0], languages[1]);
    const std::string display = voice::language_display_name(languages[0]);
    const std::string target_id = active->languages.empty() ? "default" : active->id;
    settings.languages = languages;
    for (auto& m : settings.modes)
        if (m.id == target_id) {
            m.languages = languages;
            m.updated_at = now_rfc3339();
            break;
        }
    auto saving = config::save_held(guard.get(), std::move(settings));
    auto saved = co_await std::move(saving);
    { [[maybe_unused]] auto release = std::move(guard); }
    if (!saved) {
        log::warn(kHotkeyActionsLog, "Failed to save the language switch: {}",
                  saved.error().message());
        co_return;
    }
    auto hooks = state->actions;
    hooks->emit_settings_updated(*state, *saved);
    hooks->emit_overlay_event(*state, overlay::ev::Status{"Language: ", display});
}

runtime::Task<void> ask_orvel_press(std::shared_ptr<app_state::AppState> state,
                                    RecordingActive recording) {
    auto hooks = state->actions;
    if (state->is_recording->load())
        co_await hooks->stop_dictation(state, recording);
    else
        co_await hooks->start_ask_orvel(state);
}

runtime::Task<void> mode_cycle_press(std::shared_ptr<app_state::AppState> state,
                                     RecordingActive recording) {
    auto hooks = state->actions;
    auto guard = co_await state->config->lock();
    auto settings = guard->snapshot();
    if (!settings.dictation_enabled || settings.modes.size() < 2) co_return;
    auto outcome = voice::cycle_to_next_voice_ready(
        settings, [&hooks](const config::AppConfig& s, const config::DictationMode& m) {
            return hooks->mode_voice_ready(s, m);
        });
    if (std::holds_alternative<voice::ModeUnchanged>(outcome)) co_return;
    if (std::holds_alternative<voice::NoReadyMode>(outcome)) {
        { [[maybe_unused]] auto release = std::move(guard); }
        if (!recording->load()) hooks->reset_overlay_state(*state);
        co_return;
    }
    const std::string name = std::get<voice::ModeSwitched>(outcome).display_name;
    settings.sync_settings_rev = now_rfc3339();
    auto saving = config::save_held(guard.get(), std::move(settings));
    auto saved = co_await std::move(saving);
    { [[maybe_unused]] auto release = std::move(guard); }
    if (!saved) {
        log::warn(kHotkeyActionsLog, "Failed to save the mode switch: {}", saved.error().message());
        co_return;
    }
    app_state::clear_auto_activate_tracking(*state);
    hooks->emit_settings_updated(*state, *saved);
    emit_to_windows(*state, "mode-changed", saved->active_mode_id);
    if (recording->load()) {
        hooks->emit_overlay_event(*state, overlay::ev::Status{"Mode: ", name});
    } else {
        hooks->reset_overlay_state(*state);
        hooks->schedule_overlay_idle_peek(*state, "Mode: " + name);
    }
}

}  // namespace orvel::app
