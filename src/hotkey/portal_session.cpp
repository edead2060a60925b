/*
 * Runs the desktop portal's side of the hotkeys as one coroutine that repeats cycles.
 * run_global_shortcuts awaits bind_and_listen, whose result steers it: a PortalStart ends the run,
 * while an empty result means a rebind or a stop, and the stop flag tells which. Within a cycle
 * the requests built from the registration list are bound or found still held, adopt publishes the
 * status and the owned ids, and incoming edges go to dispatch_portal_shortcut. The stop flag and
 * the status record are process-wide, and rebind_notify is the wake shared by hotkey changes and
 * stop_global_shortcuts.
 */
#include "hotkey/portal_session.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "common/text.hpp"
#include "hotkey/desktop_file.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/formats.hpp"
#include "hotkey/gnome.hpp"
#include "hotkey/kde_components.hpp"
#include "hotkey/portal_memory.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/shortcut_text.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

using namespace std::chrono_literals;

// The error the portal's registry answers when it cannot find the desktop
// entry (or when registering fails otherwise).
constexpr std::string_view kPortalFailed = "org.freedesktop.portal.Error.Failed";

// The mutex covers status and bound together, so a snapshot never pairs a new status with the
// shortcuts of an earlier one.
struct StatusRecord {
    std::mutex mutex;
    PortalStatus value;
};
StatusRecord& status_record() {
    static StatusRecord record;
    return record;
}

// Set by stop_global_shortcuts and cleared when a run begins. It carries no wake of its own, so a
// waiting cycle notices it only once rebind_notify fires.
std::atomic<bool>& stop_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Registrations that the portal can carry, in list order.
template <class F>
void for_each_qualifying(F&& visit) {
    auto& list = hotkey_registrations();
    // Held while `visit` runs: the mutex is not recursive, so a visitor must not call anything
    // that locks the registration list. It should copy what it keeps, since the description and
    // trigger are locals of this loop.
    std::lock_guard lock(list.mutex);
    for (const auto& reg : list.entries) {
        const auto description = shortcut_description(reg.id);
        if (!description) continue;
        const auto trigger = portal_preferred_trigger(hotkey_stored(reg.hotkey));
        if (!trigger) continue;
        visit(reg, *description, *trigger);
    }
}

// The session ends: nothing delivers its shortcuts any more, so the key
// listener takes them back until a new session binds.
runtime::Task<std::optional<PortalStart>> finish(GlobalShortcutsPortal* portal,
                                                 std::optional<PortalStart> outcome) {
    if (portal) co_await portal->close_session();
    set_portal_owned_ids({});
    co_return outcome;
}

}  // namespace

std::string_view portal_start_name(PortalStart start) {
    return start == PortalStart::Absent ? "Absent" : "Cancelled";
}

void set_portal_status(std::string status, BoundShortcuts bound) {
    auto& r = status_record();
    std::lock_guard lock(r.mutex);
    r.value.status = std::move(status);
    r.value.bound = std::move(bound);
}

PortalStatus portal_status_snapshot() {
    auto& r = status_record();
    std::lock_guard lock(r.mutex);
    return r.value;
}

std::vector<ShortcutRequest> shortcut_specs() {
    std::vector<ShortcutRequest> out;
    for_each_qualifying([&](const HotkeyRegistration& reg, std::string_view description,
                            const std::string& trigger) {
        out.push_back({reg.id, std::string(description), trigger});
    });
    return out;
}

std::vector<std::string> portal_owned_ids() {
    std::vector<std::string> out;
    for_each_qualifying([&](const HotkeyRegistration& reg, std::string_view, const std::string&) {
        out.push_back(reg.id);
    });
    return out;
}

// Only a cancellation is told apart, because it gives a different final status. Every other error
// becomes Absent, and a missing portal does so without a log line, being an ordinary state of a
// desktop.
PortalStart portal_start_from_error(const PortalError& error) {
    if (error.kind == PortalError::Kind::NotFound) return PortalStart::Absent;
    if (error.kind == PortalError::Kind::Cancelled) return PortalStart::Cancelled;
    log::info(kPortalTarget, "Linux shortcut portal bind failed: {}", error.text);
    return PortalStart::Absent;
}

runtime::Task<PortalResult<void>> register_portal_app(GlobalShortcutsPortal& portal,
                                                      std::string app_id) {
    // Inside a sandbox the sandbox itself tells the portal who we are.
    if (valid_portal_app_id(app_id) && running_sandboxed()) co_return PortalResult<void>{};
    // The portal finds the application by its desktop entry, through a
    // folder watch that may not have seen an entry written just now (a new
    // applications folder is noticed only by a poll every few seconds). A
    // failed registration leaves nothing behind, so it is asked again.
    const auto deadline = std::chrono::steady_clock::now() + kRegisterPatience;
    // The pause doubles up to one second: 100, 200, 400, 800, 1000, 1000 ms and so on. If the
    // calls took no time, the sleeps would add up to 1.5 s after four and 19.5 s after eighteen
    // more, and that would be the last try, since another second would pass the 20 s deadline.
    auto pause = 100ms;
    bool waited = false;
    while (true) {
        bool absent_registry = false;
        auto registered = co_await portal.register_host_app(app_id, absent_registry);
        if (registered && absent_registry)
            log::info(kPortalTarget,
                      "Linux shortcut portal has no application registry; nothing to register");
        if (registered && waited)
            log::info(kPortalTarget, "Linux shortcut portal found the desktop entry of {}", app_id);
        // Only the error name that can mean "entry not seen yet" is worth another try; any other
        // failure returns at once. Adding the pause to the current time avoids a sleep that would
        // end after the deadline.
        if (registered || registered.error().name != kPortalFailed ||
            std::chrono::steady_clock::now() + pause > deadline)
            co_return registered;
        if (!waited)
            log::info(kPortalTarget,
                      "Linux shortcut portal does not know {} yet ({}); waiting for it to see the "
                      "desktop entry",
                      app_id, registered.error().text);
        waited = true;
        co_await runtime::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, 1s);
    }
}

// Both lists follow the order of `asked`, and each asked id lands in exactly one of them. With
// "hold" and "toggle" asked and the answer {"hold", "Ctrl+Space"}, {"toggle", " "}, "hold" is
// owned and "toggle" is keyless, because a blank trigger counts as no key. Ids in the answer that
// were not asked for are ignored.
OwnedShortcuts owned_of(const std::vector<ShortcutRequest>& asked, const BoundShortcuts& bound) {
    OwnedShortcuts out;
    for (const auto& spec : asked) {
        const auto it = std::find_if(bound.begin(), bound.end(),
                                     [&](const auto& b) { return b.first == spec.id; });
        if (it != bound.end() && !text::trim(it->second).empty())
            out.owned.push_back(spec.id);
        else
            out.keyless.push_back(spec.id);
    }
    return out;
}

// Compares ids only, so extra held shortcuts do no harm and an empty `asked` gives true.
// bind_and_listen returns before it gets here with no requests.
bool holds_all(const std::vector<ShortcutRequest>& asked, const BoundShortcuts& held) {
    return std::all_of(asked.begin(), asked.end(), [&](const ShortcutRequest& spec) {
        return std::any_of(held.begin(), held.end(),
                           [&](const auto& h) { return h.first == spec.id; });
    });
}

namespace {

// The kept record, with a session token (a new one is kept at once).
PortalMemory remembered_portal() {
    const auto path = portal_memory_path();
    PortalMemory memory = path ? load_portal_memory(*path) : PortalMemory{};
    if (memory.session_token.empty()) {
        // The empty bound list cannot equal a non-empty set of requests, so a new token leads to a
        // bind. The token is saved before any session uses it, so a start that fails later still
        // leaves it for the next one. Without a path, or when saving fails, the token still serves
        // this cycle but the next one may get another.
        memory = PortalMemory{new_session_token(), {}};
        if (path)
            if (auto saved = save_portal_memory(*path, memory); !saved)
                log::info(kPortalTarget, "Linux shortcut portal could not keep its session: {}",
                          saved.error().to_string());
    }
    return memory;
}

void remember_bound(PortalMemory memory) {
    const auto path = portal_memory_path();
    if (!path) return;
    if (auto saved = save_portal_memory(*path, memory); !saved)
        log::info(kPortalTarget, "Linux shortcut portal could not keep what it bound: {}",
                  saved.error().to_string());
}

// Takes what the desktop now holds: the portal-owned ids are those it gave a
// key; the rest stay with the key listener.
void adopt(const std::vector<ShortcutRequest>& asked, BoundShortcuts bound, bool announce) {
    // The split is worked out before `bound` is moved into the status record below; the other
    // order would read a moved-from list and make every shortcut keyless.
    const auto owned = owned_of(asked, bound);
    set_portal_owned_ids(owned.owned);
    set_portal_status("bound", std::move(bound));
    if (!owned.keyless.empty())
        log::info(kPortalTarget,
                  "Linux shortcut portal: the desktop gave no key to {}; the X11 key listener "
                  "keeps {}",
                  fmt::join(owned.keyless, ", "), owned.keyless.size() == 1 ? "it" : "them");
    else if (announce)
        log::info(kPortalTarget, "Linux shortcut portal: every shortcut has its key");
}

}  // namespace

// Each step needs the one before it: identity, connection, registration, interface check,
// subscription, then the session. Failures up to creating the session return directly, as nothing
// has been adopted yet; from the bind on, the ways out go through finish, which closes the session
// and gives the ids back to the key listener.
runtime::Task<std::optional<PortalStart>> bind_and_listen(platform::DesktopSession desktop) {
    auto identify = [] {
        ensure_dotted_desktop_file();
        return portal_app_id();
    };
    const std::optional<std::string> app_id = co_await runtime::blocking(std::move(identify));
    if (!app_id) {
        log::info(kPortalTarget, "Linux shortcut portal skipped: no desktop file for this process");
        co_return PortalStart::Absent;
    }

    auto connected = co_await GlobalShortcutsPortal::connect();
    if (!connected) {
        log::info(kPortalTarget, "Linux shortcut portal is unavailable: {}",
                  connected.error().text);
        co_return PortalStart::Absent;
    }
    // A reference into what `connected` holds, so `connected` must stay alive for the whole cycle.
    GlobalShortcutsPortal& portal = **connected;

    if (auto r = co_await register_portal_app(portal, *app_id); !r) {
        if (r.error().kind != PortalError::Kind::NotFound)
            log::info(kPortalTarget, "Linux shortcut portal register failed: {}", r.error().text);
        co_return PortalStart::Absent;
    }
    if (auto r = co_await portal.check_interface(); !r) {
        if (r.error().kind != PortalError::Kind::NotFound)
            log::info(kPortalTarget, "Linux shortcut portal is unavailable: {}", r.error().text);
        co_return PortalStart::Absent;
    }
    // Done before the session and the bind, so that signals following either of them find a
    // subscriber.
    if (auto r = co_await portal.subscribe(); !r) co_return PortalStart::Absent;

    // One snapshot serves the whole cycle: it is what gets bound, compared, remembered and
    // adopted. Changed hotkeys are picked up only by the next cycle. With nothing to bind the
    // result is Absent, which ends the run and not just this cycle.
    auto specs = shortcut_specs();
    if (specs.empty()) co_return PortalStart::Absent;

    PortalMemory memory = co_await runtime::blocking(remembered_portal);
    if (desktop.desktop == "kde") {
        auto drop = [token = memory.session_token] { return drop_stale_kde_components(token); };
        (void)co_await runtime::blocking(std::move(drop));
    }
    if (auto r = co_await portal.create_session(memory.session_token, specs); !r)
        co_return PortalStart::Absent;

    // What the desktop already holds under this token (Plasma keeps it across
    // starts). Bound before with the same shortcuts and all still held: no
    // bind, which on Plasma would open System Settings at every start.
    auto held = co_await portal.list_shortcuts();
    BoundShortcuts bound;
    // The vectors are compared element by element, so a reordered list or a new trigger for the
    // same id leads to a bind, even though holds_all, which looks at ids alone, would be
    // satisfied.
    if (held && memory.bound == specs && holds_all(specs, *held)) {
        bound = std::move(*held);
        log::info(kPortalTarget, "Linux shortcut portal kept {} shortcut(s) from the last start",
                  specs.size());
    } else {
        // GNOME's portal asks the user only for shortcuts it has not stored.
        auto store = [id = *app_id, desktop] { (void)store_gnome_shortcuts(id, desktop); };
        co_await runtime::blocking(std::move(store));

        bool rebind_asked = false;
        // Tells the pending bind whether to give up. Only a stop does that; a hotkey change leaves
        // the user's question open. Since take() uses up the wake, the change is noted in
        // `rebind_asked` and notified again after the answer, or the listening loop below would
        // never learn of it. The flag is captured by reference, which holds because this
        // coroutine's frame outlives the awaited bind.
        std::function<bool()> abandon = [&rebind_asked] {
            const bool stop = stop_requested().load();
            if (rebind_notify().take() && !stop) rebind_asked = true;
            return stop;
        };
        auto answer =
            co_await portal.bind_shortcuts(specs, rebind_notify().fd(), std::move(abandon));
        // A change of hotkeys while the user was being asked binds again next.
        if (rebind_asked) rebind_notify().notify();
        // The stop flag is looked at before the error: a bind abandoned for a stop must not be
        // reported as a missing portal or a refusal by the user.
        if (!answer) {
            if (stop_requested().load()) co_return co_await finish(&portal, std::nullopt);
            co_return co_await finish(&portal, portal_start_from_error(answer.error()));
        }
        if (answer->response != 0)
            log::info(kPortalTarget,
                      "Linux shortcut portal answered the bind with response {} and the bound "
                      "shortcuts; taken as bound",
                      answer->response);
        bound = std::move(answer->shortcuts);
        // Plasma 5.27 answers with the asked triggers even for keys it
        // refused (taken by another shortcut): what it then lists is what
        // it holds.
        if (auto now = co_await portal.list_shortcuts(); now && holds_all(specs, *now))
            bound = std::move(*now);
        // Keeps what was asked, not what the desktop granted, because the next start compares it
        // with its own requests. A shortcut that got no key therefore does not cause a new bind
        // each time. It is written only after a successful answer, so a refused bind is not
        // remembered as done.
        memory.bound = specs;
        auto keep = [memory] { remember_bound(memory); };
        co_await runtime::blocking(std::move(keep));
        log::info(kPortalTarget, "Linux shortcut portal bound {} shortcut(s)", specs.size());
    }
    adopt(specs, std::move(bound), false);

    PortalEvents events;
    while (true) {
        // Emptied each round, so edges already dispatched cannot be delivered a second time.
        events = {};
        const bool got = co_await portal.wait_events(rebind_notify().fd(), events);
        if (got) {
            // A changed list replaces the whole ownership, and is adopted before the edges of the
            // same round are dispatched.
            if (events.changed) adopt(specs, std::move(*events.changed), true);
            for (const auto& edge : events.edges) dispatch_portal_shortcut(edge.id, edge.released);
            continue;
        }
        // Reached when the wait brought no events. Hotkey change and stop both leave with an empty
        // result; the caller reads the stop flag to choose between another cycle and the end.
        if (rebind_notify().take() || stop_requested().load()) break;
    }
    co_return co_await finish(&portal, std::nullopt);
}

runtime::Task<void> run_global_shortcuts(platform::DesktopSession desktop) {
    // Clears a stop left from an earlier run, which would otherwise end this one after its first
    // cycle.
    stop_requested().store(false);
    PortalStart stopped = PortalStart::Absent;
    while (true) {
        auto cycle = bind_and_listen(desktop);
        const auto outcome = co_await std::move(cycle);
        // Checked before the outcome, so a stop wins over whatever the cycle returned. This way
        // out leaves the published status as it was.
        if (stop_requested().load()) {
            set_portal_owned_ids({});
            co_return;
        }
        if (outcome) {
            stopped = *outcome;
            break;
        }
        // By now finish has cleared the owned ids, so the key listener serves the hotkeys during
        // this pause and until the new bind is adopted.
        set_portal_status("reconnecting", {});
        log::info(kPortalTarget, "Linux shortcut portal ended; binding again");
        co_await runtime::sleep_for(1s);
    }
    set_portal_status(stopped == PortalStart::Absent ? "fallback_xrecord" : "cancelled_by_user",
                      {});
    log::info(kHotkeyTarget, "Linux shortcut portal stopped ({})", portal_start_name(stopped));
    set_portal_owned_ids({});
}

void stop_global_shortcuts() {
    // The flag goes first: a cycle woken by the notification must already find it set, or it would
    // take the wake for a hotkey change and bind again.
    stop_requested().store(true);
    rebind_notify().notify();
}

void spawn_linux_hotkey_backend_once(const platform::DesktopSession& desktop) {
    static std::atomic<bool> started{false};
    // The exchange lets exactly one caller see false, even when several call at once. Later calls
    // do nothing, and their `desktop` is ignored.
    if (started.exchange(true)) return;
    runtime::spawn(run_global_shortcuts(desktop), "portal global shortcuts");
}

}  // namespace orvel::hotkey
