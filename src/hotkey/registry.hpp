#pragma once
// The process-wide list of installed hotkeys (HOTKEY_REGISTRATIONS) and the
// flags that the key listener, the portal edges and the program's own window
// share. Callbacks are run by the key listener while it holds the list's
// lock, so a callback must return at once (hand its work to the run time) and
// never call back into an operation here that locks the list.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hotkey/parse.hpp"

namespace orvel::hotkey {

inline constexpr std::string_view kHotkeyTarget = "orvel_voice::hotkey";

using HotkeyCallback = std::shared_ptr<const std::function<void()>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

HotkeyCallback make_callback(std::function<void()> fn);
SharedFlag make_flag();

// Runs a callback (none: nothing); an exception it throws is logged, never
// passed on, so no lock holder or listener thread is torn down by it.
void run_callback(const HotkeyCallback& callback, std::string_view what);

struct HotkeyRegistration {
    std::string id;  // action id: "hold", "toggle", "language-toggle", …
    ParsedHotkey hotkey;
    // Shared with delayed tasks that work on this entry without the lock.
    SharedFlag active = make_flag();              // pressed, release not yet handled
    SharedFlag activation_pending = make_flag();  // a delayed activation is scheduled
    HotkeyCallback on_press;
    HotkeyCallback on_release;
    HotkeyCallback on_cancel;  // optional: an active modifier-only chord was abandoned
    bool dictation = false;    // starts or stops a dictation
};

struct RegistrationList {
    std::mutex mutex;
    std::vector<HotkeyRegistration> entries;  // largest modifier count first
};

// HOTKEY_REGISTRATIONS.
RegistrationList& hotkey_registrations();
// REGISTRATION_GENERATION: one more on every install; delayed work of an
// older list gives up when it sees the change.
std::atomic<std::uint64_t>& registration_generation();
// HOTKEY_ACTIVE: a dictation registration is held.
std::atomic<bool>& hotkey_active();

// CTRL_PRESSED, ALT_PRESSED, SHIFT_PRESSED, META_PRESSED.
struct ModifierFlags {
    std::atomic<bool> ctrl{false};
    std::atomic<bool> alt{false};
    std::atomic<bool> shift{false};
    std::atomic<bool> meta{false};
};
ModifierFlags& modifier_flags();

struct ModifierState {
    bool ctrl, alt, shift, meta;
    friend bool operator==(const ModifierState&, const ModifierState&) = default;
};
ModifierState get_modifier_state();

// COMMAND_NOTCH_OPEN and its dismiss callback (run by Escape).
void set_command_notch_open(bool open);
bool command_notch_open();
void register_command_notch_dismiss(std::function<void()> callback);
// Runs the stored dismiss callback, if any; false when there was none.
bool run_command_notch_dismiss();

// SKIP_PORTAL_PUSH: set when hotkeys were read back from GNOME, so the next
// save does not push them straight back.
std::atomic<bool>& skip_portal_push();

// Set by the panel bus service while an attached applet watches modifier-only
// chords itself (its WatchModifiers method).
std::atomic<bool>& shell_modifier_watch();

// (action id, chord label) for every installed modifier-only chord.
using ModifierChords = std::vector<std::pair<std::string, std::string>>;

// Installs a new list: starts a new generation, sorts it stably by modifier
// count (largest first) and replaces the old list; the caller tells the
// panel applets of its modifier chords (installed_modifier_chords). Once the
// program has asked for its key listener (spawn_platform_key_listener_once),
// a non-empty list also starts it.
void apply_registrations(std::vector<HotkeyRegistration> list);
// Parks a list without installing it (PENDING_REGISTRATIONS).
void defer_registrations(std::vector<HotkeyRegistration> list);
// Takes the parked list, if any, for a later apply_registrations.
std::optional<std::vector<HotkeyRegistration>> take_pending_registrations();
// The installed modifier-only chords, as published.
ModifierChords installed_modifier_chords();
// Clears active/activation_pending of the dictation entries (a take ended).
void reset_dictation_registrations();

// ORVEL_HOTKEY_TRACE is "1" or "true" (read once).
bool hotkey_trace_enabled();

}  // namespace orvel::hotkey
