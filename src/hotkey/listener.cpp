#include "hotkey/listener.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/guarded.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/paused.hpp"
#include "hotkey/portal_session.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/x11_grab.hpp"
#include "hotkey/x11_record.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

std::string main_key_debug(const ParsedHotkey& h) {
    return h.main_key ? fmt::format("Some({})", key_debug(*h.main_key)) : std::string("None");
}

// What a delayed task keeps of its registration: its own references, so it
// never needs the list's lock.
struct DelayedEntry {
    SharedFlag active;
    SharedFlag activation_pending;
    HotkeyCallback callback;
    ParsedHotkey hotkey;
    bool dictation;
    std::uint64_t generation;
};

void delayed_activation(const DelayedEntry& e) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayedActivationMs));
    if (registration_generation().load() != e.generation) {
        e.activation_pending->store(false);
        return;
    }
    if (!e.activation_pending->load()) return;
    if (!hotkeys_paused().load()) {
        bool expected = false;
        if (modifiers_match(e.hotkey) && e.active->compare_exchange_strong(expected, true)) {
            if (e.dictation) {
                hotkey_active().store(true);
                log::debug(kHotkeyTarget,
                           "[hotkey] HOTKEY_ACTIVE set (after {}ms debounce) target ctrl={} "
                           "shift={} meta={}",
                           kDelayedActivationMs, e.hotkey.ctrl, e.hotkey.shift, e.hotkey.meta);
            }
            e.activation_pending->store(false);
            run_callback(e.callback, "hotkey press");
            return;
        }
        if (e.dictation) {
            log::debug(kHotkeyTarget,
                       "[hotkey] debounced activation aborted (modifiers no longer match or "
                       "already active) target ctrl={} shift={} meta={}",
                       e.hotkey.ctrl, e.hotkey.shift, e.hotkey.meta);
        }
    }
    e.activation_pending->store(false);
}

void release_after_grace(const DelayedEntry& e, const Key& key) {
    if (registration_generation().load() != e.generation) return;
    if (modifiers_match(e.hotkey)) return;  // the modifier bounced back
    if (!e.active->exchange(false)) return;
    e.activation_pending->store(false);
    if (e.dictation) clear_hotkey_active_if_meta_released(key, "release");
    run_callback(e.callback, "hotkey release");
}

DelayedEntry delayed_entry(const HotkeyRegistration& reg, HotkeyCallback callback) {
    return DelayedEntry{reg.active, reg.activation_pending, std::move(callback),
                        reg.hotkey, reg.dictation,          registration_generation().load()};
}

void schedule_delayed_modifier_activation(const HotkeyRegistration& reg) {
    DelayedEntry e = delayed_entry(reg, reg.on_press);
    try {
        std::thread([e] { delayed_activation(e); }).detach();
    } catch (const std::system_error& err) {
        log::warn(kHotkeyTarget, "[hotkey] no thread for a delayed activation: {}", err.what());
        e.activation_pending->store(false);
    }
}

// Called with the registration list locked: without a thread the release
// happens at once, in the listener's own way.
void release_modifier_chord_after_grace(const HotkeyRegistration& reg, const Key& key) {
    DelayedEntry e = delayed_entry(reg, reg.on_release);
    try {
        std::thread([e, key] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReleaseGraceMs));
            release_after_grace(e, key);
        }).detach();
    } catch (const std::system_error& err) {
        log::warn(kHotkeyTarget, "[hotkey] no thread for a release grace: {}", err.what());
        release_after_grace(e, key);
    }
}

bool covers(const ParsedHotkey& wider, const ParsedHotkey& narrow) {
    return (!narrow.ctrl || wider.ctrl) && (!narrow.alt || wider.alt) &&
           (!narrow.shift || wider.shift) && (!narrow.meta || wider.meta);
}

void log_apply(const ParsedHotkey& h, bool activated) {
    log::debug(kHotkeyTarget,
               "[APPLY] reg target: ctrl={} alt={} shift={} meta={} main_key={} => activated={}",
               h.ctrl, h.alt, h.shift, h.meta, main_key_debug(h), activated);
}

void on_release(const Key& key) {
    update_modifiers(key, false);
    auto& list = hotkey_registrations();
    std::lock_guard lock(list.mutex);
    for (auto& reg : list.entries) {
        if (!reg.hotkey.main_key && !modifiers_match(reg.hotkey))
            reg.activation_pending->store(false);
    }
    for (auto& reg : list.entries) {
        if (!reg.active->load() || externally_owned(reg)) continue;
        if (!reg.hotkey.main_key) {
            if (modifiers_match(reg.hotkey)) continue;
            release_modifier_chord_after_grace(reg, key);
            return;
        }
        if (*reg.hotkey.main_key != key) continue;
        reg.active->store(false);
        reg.activation_pending->store(false);
        if (reg.dictation) clear_hotkey_active_if_meta_released(key, "release");
        run_callback(reg.on_release, "hotkey release");
        return;
    }
}

void on_press(const Key& key) {
    update_modifiers(key, true);
    auto& list = hotkey_registrations();
    std::unique_lock lock(list.mutex);

    if (!is_modifier_key(key)) {
        for (auto& reg : list.entries) {
            if (reg.hotkey.main_key || !reg.active->load()) continue;
            // A held modifier chord turned out to start another shortcut.
            reg.active->store(false);
            reg.activation_pending->store(false);
            if (reg.dictation) clear_hotkey_active_if_meta_released(key, "cancel");
            run_callback(reg.on_cancel, "hotkey cancel");
            return;
        }
    }

    if (key.name == KeyName::Escape && command_notch_open()) {
        bool any_active = false;
        for (const auto& reg : list.entries) any_active = any_active || reg.active->load();
        if (!any_active) {
            lock.unlock();
            run_command_notch_dismiss();
            return;
        }
    }

    const bool trace = hotkey_trace_enabled();
    for (auto& reg : list.entries) {
        if (externally_owned(reg)) continue;
        const bool matches = reg.hotkey.main_key
                                 ? *reg.hotkey.main_key == key && modifiers_match(reg.hotkey)
                                 : is_modifier_key(key) && modifiers_match(reg.hotkey);
        const bool fires = matches && !reg.active->load();
        if (!fires) {
            if (trace) log_apply(reg.hotkey, false);
            continue;
        }
        log_apply(reg.hotkey, true);

        bool longer_registered = false;
        if (!reg.hotkey.main_key) {
            for (const auto& other : list.entries) {
                if (&other == &reg || other.hotkey.main_key) continue;
                if (covers(other.hotkey, reg.hotkey) &&
                    modifier_count(other.hotkey) > modifier_count(reg.hotkey))
                    longer_registered = true;
            }
        }
        if (longer_registered) {
            if (!reg.activation_pending->exchange(true)) schedule_delayed_modifier_activation(reg);
            return;
        }
        reg.activation_pending->store(false);
        reg.active->store(true);
        if (reg.dictation) {
            hotkey_active().store(true);
            log::debug(kHotkeyTarget,
                       "[hotkey] HOTKEY_ACTIVE set (immediate) target ctrl={} shift={} meta={} "
                       "main_key={}",
                       reg.hotkey.ctrl, reg.hotkey.shift, reg.hotkey.meta,
                       main_key_debug(reg.hotkey));
        }
        run_callback(reg.on_press, "hotkey press");
        return;
    }
}

// The session the program asked for the platform roads in; none until it
// asked. Then once-flags of the roads.
orvel::Guarded<std::optional<platform::DesktopSession>>& backends_wanted() {
    static orvel::Guarded<std::optional<platform::DesktopSession>> wanted;
    return wanted;
}
std::atomic<bool>& backends_started() {  // STARTED
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<bool>& listener_started() {  // LISTENER_STARTED
    static std::atomic<bool> flag{false};
    return flag;
}

void start_key_listener_thread() {
    if (listener_started().exchange(true)) return;
    try {
        std::thread([] {
            pthread_setname_np(pthread_self(), "orvel-hotkey");
            auto recorder = X11KeyRecorder::open();
            Result<void> outcome = recorder ? (*recorder)->run(handle_key_event)
                                            : Result<void>(std::unexpected(recorder.error()));
            if (!outcome)
                log::error(kHotkeyTarget, "Key listener failed: {}", outcome.error().to_string());
        }).detach();
    } catch (const std::system_error& e) {
        log::error(kHotkeyTarget, "Key listener failed: no thread: {}", e.what());
    }
}

void start_platform_backends(const platform::DesktopSession& session) {
    if (backends_started().exchange(true)) return;
    start_key_listener_thread();
    start_x11_hotkey_grabs(session);
    spawn_linux_hotkey_backend_once(session);
}

bool installed_list_non_empty() {
    auto& list = hotkey_registrations();
    std::lock_guard lock(list.mutex);
    return !list.entries.empty();
}

}  // namespace

void update_modifiers(const Key& key, bool pressed) {
    auto& f = modifier_flags();
    switch (key.name) {
        case KeyName::Alt:
        case KeyName::AltGr: f.alt.store(pressed); break;
        case KeyName::ControlLeft:
        case KeyName::ControlRight: f.ctrl.store(pressed); break;
        case KeyName::MetaLeft:
        case KeyName::MetaRight: f.meta.store(pressed); break;
        case KeyName::ShiftLeft:
        case KeyName::ShiftRight: f.shift.store(pressed); break;
        default: break;
    }
}

bool modifiers_match(const ParsedHotkey& h) {
    const auto& f = modifier_flags();
    return h.ctrl == f.ctrl.load() && h.alt == f.alt.load() && h.shift == f.shift.load() &&
           h.meta == f.meta.load();
}

void clear_hotkey_active_if_meta_released(const Key& key, std::string_view reason) {
    if (modifier_flags().meta.load()) {
        if (hotkey_active().load()) {
            log::debug(kHotkeyTarget,
                       "[hotkey] HOTKEY_ACTIVE kept ({}) meta still pressed key={} \u2014 "
                       "preserving Start-Menu mask window",
                       reason, key_debug(key));
        }
        return;
    }
    if (hotkey_active().exchange(false))
        log::debug(kHotkeyTarget, "[hotkey] HOTKEY_ACTIVE cleared ({}) key={}", reason,
                   key_debug(key));
}

void handle_key_event(KeyEventType type, const Key& key) {
    if (hotkeys_paused().load()) {
        update_modifiers(key, type == KeyEventType::Press);
        return;
    }
    if (type == KeyEventType::Press)
        on_press(key);
    else
        on_release(key);
}

void spawn_platform_key_listener_once(const platform::DesktopSession& session) {
    backends_wanted().set(session);
    if (installed_list_non_empty()) start_platform_backends(session);
}

namespace detail {
void on_registrations_applied(bool non_empty) {
    // The keys held for this program follow the list, an empty one too.
    resync_x11_hotkey_grabs();
    if (!non_empty) return;
    if (const auto session = backends_wanted().get()) start_platform_backends(*session);
}
}  // namespace detail

}  // namespace orvel::hotkey
