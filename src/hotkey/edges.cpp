/*
 * Turns presses and releases that arrive by action id into calls of the registered callbacks. An
 * accepted edge raises a generation counter. A release waits out the grace and takes effect only
 * if that counter has not moved meanwhile, so a press in between cancels it. Portal edges are
 * remembered in a map of held ids, while the window's hold edges use the registration's own active
 * flag. Callbacks are picked under the registry lock and run after it is let go.
 */
#include "hotkey/edges.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "hotkey/listener.hpp"
#include "hotkey/paused.hpp"
#include "hotkey/x11_grab.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

// Keeps a value next to the mutex that covers it. Nothing enforces the lock, so code that touches
// `value` must take `mutex` first.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value;
};

Guarded<std::set<std::string>>& portal_owned() {
    static Guarded<std::set<std::string>> g;
    return g;
}
// A missing id counts as not held. The transparent std::less<> lets a string_view be looked up
// without building a string.
Guarded<std::map<std::string, bool, std::less<>>>& portal_held() {
    static Guarded<std::map<std::string, bool, std::less<>>> g;
    return g;
}
// The number of the latest edge per id. Entries stay for the life of the program, so a number does
// not come round again for a waiting release to match by mistake.
Guarded<std::map<std::string, std::uint64_t, std::less<>>>& portal_edge_gen() {
    static Guarded<std::map<std::string, std::uint64_t, std::less<>>> g;
    return g;
}
// Separate from the portal's numbers, so a window edge does not cancel a portal release in its
// grace, nor the other way round.
std::atomic<std::uint64_t>& window_edge_gen() {
    static std::atomic<std::uint64_t> gen{0};
    return gen;
}

std::uint64_t bump_edge_gen(std::string_view id) {
    auto& g = portal_edge_gen();
    std::lock_guard lock(g.mutex);
    auto it = g.value.find(id);
    if (it == g.value.end()) it = g.value.emplace(std::string(id), 0).first;
    return ++it->second;
}

bool edge_gen_is(std::string_view id, std::uint64_t expected) {
    auto& g = portal_edge_gen();
    std::lock_guard lock(g.mutex);
    auto it = g.value.find(id);
    return it != g.value.end() && it->second == expected;
}

// Runs `work` on a short-lived thread after `ms`; at once when no thread can
// be had, so a release is never lost.
template <class F>
void after_delay(int ms, F work) {
    // The thread gets its own copy of `work`, so the original can still run on the caller's thread
    // when std::thread throws.
    try {
        std::thread([ms, work]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            work();
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(kHotkeyTarget, "[hotkey] no thread for a release grace ({}); releasing now",
                  e.what());
        work();
    }
}

// The pointer leads into the vector, so it is good only while the caller holds the registry lock.
HotkeyRegistration* find_hold(std::vector<HotkeyRegistration>& entries) {
    for (auto& reg : entries)
        if (reg.id == "hold") return &reg;
    return nullptr;
}

}  // namespace

void set_portal_owned_ids(std::vector<std::string> ids) {
    std::set<std::string> fresh(std::make_move_iterator(ids.begin()),
                                std::make_move_iterator(ids.end()));
    {
        auto& g = portal_owned();
        std::lock_guard lock(g.mutex);
        // After the swap `fresh` holds the old set, which is freed once the lock is gone.
        g.value.swap(fresh);
    }
    // What the desktop now owns is no longer this program's to grab on X11.
    resync_x11_hotkey_grabs();
}

std::set<std::string> portal_owned_ids_snapshot() {
    auto& g = portal_owned();
    std::lock_guard lock(g.mutex);
    return g.value;
}

bool externally_owned(const HotkeyRegistration& reg) {
    {
        auto& g = portal_owned();
        std::lock_guard lock(g.mutex);
        if (g.value.contains(reg.id)) return true;
    }
    return !reg.hotkey.main_key && shell_modifier_watch().load();
}

std::set<std::string> portal_held_snapshot() {
    std::set<std::string> out;
    auto& g = portal_held();
    std::lock_guard lock(g.mutex);
    for (const auto& [id, held] : g.value)
        if (held) out.insert(id);
    return out;
}

void dispatch_portal_shortcut(std::string_view id, bool released) {
    if (!released && hotkeys_paused().load()) return;
    // Numbered after the pause check, so a press ignored during a pause leaves a waiting release
    // in force.
    const std::uint64_t generation = bump_edge_gen(id);
    if (!released) {
        apply_portal_edge(id, false);
        return;
    }
    // Say a release takes number 5 and a press 30 ms later takes 6: at 60 ms the numbers differ
    // and the release is dropped. That press finds the id still held, so it runs no callback
    // either. The id is copied because the caller's view may be gone by then.
    after_delay(kEdgeReleaseGraceMs, [id = std::string(id), generation] {
        if (edge_gen_is(id, generation)) apply_portal_edge(id, true);
    });
}

void apply_portal_edge(std::string_view id, bool released) {
    if (id == "toggle" && !released) {
        bool hold_was_held = false;
        {
            auto& g = portal_held();
            std::lock_guard lock(g.mutex);
            auto it = g.value.find(std::string_view("hold"));
            if (it != g.value.end()) {
                hold_was_held = it->second;
                // With the entry gone, the hold key's own later release finds nothing held and
                // does not end the take.
                g.value.erase(it);
            }
        }
        if (hold_was_held) {
            bump_edge_gen("hold");
            log::info(kHotkeyTarget,
                      "Toggle pressed during a hold: the take continues until the next toggle");
            // The toggle press is used up here without being marked as held, so its release runs
            // nothing as well.
            return;
        }
    }

    bool run_press = false;
    bool run_release = false;
    {
        auto& g = portal_held();
        std::lock_guard lock(g.mutex);
        auto it = g.value.find(id);
        // Only a change of state runs a callback: a repeated press or a release without a press
        // stops below.
        const bool was_held = it != g.value.end() && it->second;
        if (released) {
            if (it != g.value.end()) g.value.erase(it);
            run_release = was_held;
        } else {
            g.value.insert_or_assign(std::string(id), true);
            run_press = !was_held;
        }
    }
    if (!run_press && !run_release) return;

    // Run outside the lock, so a callback that needs the registry does not deadlock on it.
    HotkeyCallback callback;
    {
        auto& list = hotkey_registrations();
        std::lock_guard lock(list.mutex);
        for (const auto& reg : list.entries) {
            if (reg.id != id) continue;
            callback = run_press ? reg.on_press : reg.on_release;
            break;
        }
    }
    run_callback(callback, run_press ? "portal press" : "portal release");
}

void focused_window_hold_edge(bool down) {
    if (down && hotkeys_paused().load()) return;
    {
        auto& list = hotkey_registrations();
        std::lock_guard lock(list.mutex);
        const HotkeyRegistration* hold = find_hold(list.entries);
        if (hold && externally_owned(*hold)) return;
    }
    // fetch_add returns the old value, hence the + 1 to get this edge's own number.
    const std::uint64_t generation = window_edge_gen().fetch_add(1) + 1;

    if (down) {
        HotkeyCallback press;
        {
            auto& list = hotkey_registrations();
            std::lock_guard lock(list.mutex);
            HotkeyRegistration* hold = find_hold(list.entries);
            // The exchange lets one press through. A repeated one, or one that just cancelled a
            // waiting release, finds the flag already true and stops.
            if (!hold || hold->active->exchange(true)) return;
            hold->activation_pending->store(false);
            if (hold->dictation) hotkey_active().store(true);
            press = hold->on_press;
        }
        run_callback(press, "window hold press");
        return;
    }

    after_delay(kEdgeReleaseGraceMs, [generation] {
        if (window_edge_gen().load() != generation) return;
        HotkeyCallback release;
        {
            auto& list = hotkey_registrations();
            std::lock_guard lock(list.mutex);
            // Looked up afresh, since the registrations may have changed during the wait.
            HotkeyRegistration* hold = find_hold(list.entries);
            if (!hold) return;
            // Only a chord made of modifiers alone is still held while its
            // modifiers are: a chord with a key ends with the key's release.
            if (!hold->hotkey.main_key && modifiers_match(hold->hotkey)) return;
            // If something else has already ended the hold, on_release is not run a second time.
            if (!hold->active->exchange(false)) return;
            hold->activation_pending->store(false);
            if (hold->dictation) hotkey_active().store(false);
            release = hold->on_release;
        }
        run_callback(release, "window hold release");
    });
}

}  // namespace orvel::hotkey
