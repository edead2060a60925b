/*
 * Holds the hotkey state shared across threads: the installed registrations, a parked list waiting
 * to be installed, the modifier and mode flags, and the dismiss callback. Each object is a
 * function-local static, created on first use, so there is no order of start-up to respect between
 * source files. Lists and callbacks sit behind their own mutexes, while single flags are atomics
 * read without a lock. Replaced values are swapped out under the lock and destroyed after it, so
 * that a callback's destructor cannot run into a mutex still held.
 */
#include "hotkey/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "hotkey/formats.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/shortcut_text.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

// The optional tells "nothing parked" from "an empty list parked"; the latter is a real update
// that removes every hotkey.
struct Pending {
    std::mutex mutex;
    std::optional<std::vector<HotkeyRegistration>> list;
};
Pending& pending() {
    static Pending p;
    return p;
}

// The callback is shared, so a caller that copied the pointer can finish running it while another
// thread replaces it.
struct NotchDismiss {
    std::mutex mutex;
    std::shared_ptr<const std::function<void()>> callback;
};
NotchDismiss& notch_dismiss() {
    static NotchDismiss n;
    return n;
}

std::atomic<bool>& notch_open_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace

HotkeyCallback make_callback(std::function<void()> fn) {
    return std::make_shared<const std::function<void()>>(std::move(fn));
}

SharedFlag make_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

void run_callback(const HotkeyCallback& callback, std::string_view what) {
    // Covers both a null pointer and a pointer to an empty std::function, which would throw
    // bad_function_call if called.
    if (!callback || !*callback) return;
    try {
        (*callback)();
    } catch (const std::exception& e) {
        log::error(kHotkeyTarget, "[hotkey] {} callback failed: {}", what, e.what());
    } catch (...) {
        log::error(kHotkeyTarget, "[hotkey] {} callback failed", what);
    }
}

RegistrationList& hotkey_registrations() {
    static RegistrationList list;
    return list;
}

std::atomic<std::uint64_t>& registration_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

std::atomic<bool>& hotkey_active() {
    static std::atomic<bool> flag{false};
    return flag;
}

ModifierFlags& modifier_flags() {
    static ModifierFlags flags;
    return flags;
}

ModifierState get_modifier_state() {
    // Four separate loads, so the result is not one atomic picture: a key that changes in between
    // may show in one field and not in another.
    auto& f = modifier_flags();
    return {f.ctrl.load(), f.alt.load(), f.shift.load(), f.meta.load()};
}

void set_command_notch_open(bool open) {
    notch_open_flag().store(open);
}

bool command_notch_open() {
    return notch_open_flag().load();
}

void register_command_notch_dismiss(std::function<void()> callback) {
    std::shared_ptr<const std::function<void()>> shared;
    // An empty function is stored as null, which is how a caller removes the callback and makes
    // run_command_notch_dismiss return false.
    if (callback) shared = std::make_shared<const std::function<void()>>(std::move(callback));
    std::shared_ptr<const std::function<void()>> old;
    {
        std::lock_guard lock(notch_dismiss().mutex);
        old = std::exchange(notch_dismiss().callback, std::move(shared));
    }
    // `old` is released here, outside the lock.
}

bool run_command_notch_dismiss() {
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard lock(notch_dismiss().mutex);
        callback = notch_dismiss().callback;
    }
    // Run outside the lock, so the callback may register a new one.
    if (!callback) return false;
    // The local pointer keeps the function alive, even if it replaces itself while it runs. A
    // callback that throws still counts as run, so the result is true.
    run_callback(callback, "command notch dismiss");
    return true;
}

std::atomic<bool>& skip_portal_push() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& shell_modifier_watch() {
    static std::atomic<bool> flag{false};
    return flag;
}

ModifierChords installed_modifier_chords() {
    ModifierChords chords;
    std::lock_guard lock(hotkey_registrations().mutex);
    for (const auto& reg : hotkey_registrations().entries) {
        // Only chords without a main key: every key has a name in the hotkey
        // text, so a chord with a key never reads as modifiers alone.
        if (auto chord = modifier_only_chord(hotkey_stored(reg.hotkey)))
            chords.emplace_back(reg.id, std::move(*chord));
    }
    return chords;
}

void apply_registrations(std::vector<HotkeyRegistration> list) {
    // Raised before the swap, so by the time the old entries are replaced, work delayed under the
    // earlier generation can tell that it is outdated.
    registration_generation().fetch_add(1);
    // Modifier counts 1, 3, 1 become 3, 1, 1, and the two equal entries keep the caller's order.
    // Anything that walks the list thus meets Ctrl+Shift+X before Ctrl+X.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return modifier_count(a.hotkey) > modifier_count(b.hotkey);
    });
    // Read now because `list` is moved away below.
    const bool non_empty = !list.empty();
    std::vector<HotkeyRegistration> old;
    {
        std::lock_guard lock(hotkey_registrations().mutex);
        old = std::exchange(hotkey_registrations().entries, std::move(list));
    }
    old.clear();  // the old entries (and their callbacks) go outside the lock
    detail::on_registrations_applied(non_empty);
}

void defer_registrations(std::vector<HotkeyRegistration> list) {
    std::optional<std::vector<HotkeyRegistration>> old;
    {
        std::lock_guard lock(pending().mutex);
        // The newest list wins: one parked earlier and not yet taken is dropped, not merged.
        old = std::exchange(pending().list, std::move(list));
        log::debug(kHotkeyTarget, "[hotkey] deferred registration update");
    }
}

std::optional<std::vector<HotkeyRegistration>> take_pending_registrations() {
    std::lock_guard lock(pending().mutex);
    // Leaves nothing parked, so an update is handed out once even if two threads ask for it.
    return std::exchange(pending().list, std::nullopt);
}

// Clears the flags in place and does not replace them, as delayed tasks share the same atomics and
// must see the change. Entries that are not for dictation keep their state, and only entries with
// a flag set are counted, so a call with nothing to clear logs nothing.
void reset_dictation_registrations() {
    std::size_t cleared = 0;
    std::lock_guard lock(hotkey_registrations().mutex);
    for (auto& reg : hotkey_registrations().entries) {
        if (!reg.dictation) continue;
        if (reg.active->load() || reg.activation_pending->load()) {
            reg.active->store(false);
            reg.activation_pending->store(false);
            ++cleared;
        }
    }
    if (cleared > 0) log::info(kHotkeyTarget, "reset_dictation_registrations: cleared {}", cleared);
}

// The match is exact: "TRUE" or "yes" leaves tracing off, as does an unset variable.
bool hotkey_trace_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ORVEL_HOTKEY_TRACE");
        if (!value) return false;
        const std::string_view v(value);
        return v == "1" || v == "true";
    }();
    return enabled;
}

}  // namespace orvel::hotkey
