/*
 * Sends text and key actions down the road that the insert plan picks for the desktop session.
 * Virtual-keyboard and input-method work is blocking, so it is handed to the runtime's blocking
 * call and awaited, while the libei calls are awaited directly and share the portal link in
 * `roads`. Text inserts fold failures into an outcome whose flags tell the caller whether another
 * road may still type the text. Key actions return an error string instead and leave logging to
 * the caller.
 */
#include "injection/linux_compositor.hpp"

#include <exception>

#include "injection/libei.hpp"
#include "injection/linux_plan.hpp"
#include "injection/wayland_vk.hpp"
#include "log/log.hpp"

namespace orvel::injection {

runtime::Task<LinuxCompositorOutcome> try_linux_compositor_insert(std::string text,
                                                                  bool clipboard_allowed,
                                                                  InsertRoads roads) {
    // Empty text ends here, before a plan is made, so it can neither open a portal session nor
    // touch the clipboard.
    if (text.empty()) co_return LinuxCompositorOutcome::NotInserted();
    const auto& desktop = roads.desktop;
    const auto plan = plan_linux_insert(desktop);
    switch (plan) {
        case LinuxInsertPlan::X11Xtest:
        case LinuxInsertPlan::WaylandUnsupported:
            log::debug(kLinuxInjectionLog, "Linux insert plan {}: skip compositor path",
                       to_string(plan));
            co_return LinuxCompositorOutcome::NotInserted();
        case LinuxInsertPlan::WaylandVirtualKeyboard: {
            // `desktop` refers into `roads`, a by-value parameter kept in this coroutine's frame,
            // so the frame has to outlive the job. The text is moved into the job because nothing
            // below needs it.
            auto work = [owned = std::move(text), clipboard_allowed, &desktop] {
                return inject_wayland_text_sync(owned, clipboard_allowed, desktop);
            };
            std::expected<LinuxCompositorOutcome, InjectionFailure> result;
            try {
                // The job reports ordinary failures through `result`; the catch is for exceptions,
                // which carry no flags and so become a plain NotInserted.
                result = co_await runtime::blocking(std::move(work));
            } catch (const std::exception& e) {
                log::warn(kLinuxInjectionLog, "Linux compositor insert task join error: {}",
                          e.what());
                co_return LinuxCompositorOutcome::NotInserted();
            }
            if (!result) {
                log::warn(kLinuxInjectionLog, "Linux compositor insert failed: {}",
                          result.error().message);
                // Checked before `maybe_inserted`: the text is on the clipboard but no paste is
                // confirmed, so the outcome must be neither a success nor a plain failure that
                // invites a second attempt.
                if (result.error().clipboard_offered) {
                    log::info(kLinuxInjectionLog,
                              "Linux compositor clipboard offered; not claiming insert");
                    co_return LinuxCompositorOutcome::ClipboardOffered();
                }
                auto out = LinuxCompositorOutcome::NotInserted();
                // Carries the doubt to the caller: route_linux_insert falls back to typing through
                // Xwayland only when this flag is false too, and losing it could put the text in
                // twice.
                out.maybe_inserted = result.error().maybe_inserted;
                co_return out;
            }
            log::info(kLinuxInjectionLog, "Linux compositor insert succeeded ({})", result->label);
            co_return *result;
        }
        case LinuxInsertPlan::WaylandLibei: {
            // This call opens the portal session if needed, so it can wait on a consent dialog;
            // the send's time limit starts only after that.
            auto insert = libei::try_libei_insert_inner(roads.portal, std::move(text),
                                                        clipboard_allowed, desktop);
            auto result = co_await std::move(insert);
            if (result) co_return LinuxCompositorOutcome::Inserted("wayland-libei");
            log::warn(libei::kLibeiLog, "Linux libei insert failed: {}", result.error().text);
            if (result.error().clipboard_offered) {
                log::info(kLinuxInjectionLog,
                          "Linux compositor clipboard offered; not claiming insert");
                co_return LinuxCompositorOutcome::ClipboardOffered();
            }
            auto out = LinuxCompositorOutcome::NotInserted();
            // A send cut off at its time limit arrives here with the flag true, because some
            // characters may already be in the window. A session that failed to start arrives with
            // it false, as nothing was sent.
            out.maybe_inserted = result.error().maybe_inserted;
            co_return out;
        }
    }
    // Every plan listed above returns inside the switch; this covers a value outside them.
    co_return LinuxCompositorOutcome::NotInserted();
}

runtime::Task<LinuxCompositorOutcome> try_linux_compositor_insert_if_needed(std::string text,
                                                                            bool clipboard_allowed,
                                                                            InsertRoads roads) {
    auto insert = try_linux_compositor_insert(std::move(text), clipboard_allowed, std::move(roads));
    co_return co_await std::move(insert);
}

// Makes no plan check: the caller decides that the input method is the right road. Only a complete
// commit counts as inserted. A partial one is reported as not inserted but with `maybe_inserted`
// set, which keeps the caller from retrying.
runtime::Task<LinuxCompositorOutcome> try_linux_ime_insert(std::string text) {
    auto work = [owned = std::move(text)] { return try_ime_commit_string(owned); };
    ImeCommit commit;
    try {
        commit = co_await runtime::blocking(std::move(work));
    } catch (const std::exception& e) {
        log::warn(kLinuxInjectionLog, "Linux IME insert task join error: {}", e.what());
        co_return LinuxCompositorOutcome::NotInserted();
    }
    if (commit == ImeCommit::Committed) {
        log::info(kLinuxInjectionLog, "Linux IME insert after restore succeeded");
        co_return LinuxCompositorOutcome::Inserted("wayland-ime");
    }
    log::info(kLinuxInjectionLog, "Linux IME insert after restore skipped (text-input not active)");
    auto out = LinuxCompositorOutcome::NotInserted();
    // Pieces already committed must not be typed a second time.
    out.maybe_inserted = commit == ImeCommit::Partial;
    co_return out;
}

namespace {

// Runs all `count` taps as one blocking job and turns both a returned error and a thrown exception
// into the error string, so callers have a single failure form to handle.
runtime::Task<KeyActionResult> vk_taps(std::uint32_t key, bool control, std::uint32_t count) {
    auto work = [key, control, count] { return vk::tap_key(key, control, count); };
    try {
        auto r = co_await runtime::blocking(std::move(work));
        if (!r) co_return std::unexpected(r.error().to_string());
        co_return KeyActionResult();
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

// Keeps only the message; the `maybe_inserted` and `clipboard_offered` flags are dropped, so a key
// action that was cut off looks like any other failure.
KeyActionResult from_libei(const libei::LibeiResult<>& r) {
    if (r) return {};
    return std::unexpected(r.error().text);
}

}  // namespace

runtime::Task<KeyActionResult> try_linux_compositor_return(InsertRoads roads) {
    if (plan_linux_insert(roads.desktop) == LinuxInsertPlan::WaylandLibei) {
        const std::string label = "Return";
        // Passes the key in two forms, a keysym for the portal and an evdev code for EIS, as
        // either road may end up sending it.
        auto action = libei::try_libei_keysym_or_evdev(roads.portal, label, libei::kXkReturn,
                                                       libei::kKeyEnter);
        auto done = co_await std::move(action);
        co_return from_libei(std::move(done));
    }
    co_return co_await vk_taps(vk::kKeyEnter, false, 1);
}

runtime::Task<KeyActionResult> try_linux_compositor_undo(InsertRoads roads) {
    switch (plan_linux_insert(roads.desktop)) {
        case LinuxInsertPlan::WaylandLibei: {
            auto done = co_await libei::try_libei_undo(roads.portal);
            co_return from_libei(std::move(done));
        }
        case LinuxInsertPlan::WaylandVirtualKeyboard:
            co_return co_await vk_taps(vk::kKeyZ, true, 1);
        case LinuxInsertPlan::X11Xtest:
        // These plans have no compositor road for keys, so they leave the switch for the error
        // below. route_linux_insert avoids this by running the compositor edit steps only on the
        // other two plans.
        case LinuxInsertPlan::WaylandUnsupported: break;
    }
    co_return std::unexpected(
        std::string("Undo is left to the input simulator on this insert plan"));
}

runtime::Task<KeyActionResult> try_linux_compositor_backspaces(std::uint32_t count,
                                                               InsertRoads roads) {
    switch (plan_linux_insert(roads.desktop)) {
        case LinuxInsertPlan::WaylandLibei: {
            // The whole count goes in one call because the time limit grows with it: 200 presses
            // get 3 s plus 200 × 10 ms, 5 s in all.
            auto done = co_await libei::try_libei_backspaces(roads.portal, count);
            co_return from_libei(std::move(done));
        }
        case LinuxInsertPlan::WaylandVirtualKeyboard:
            // Taps BackSpace `count` times without Ctrl, unlike undo, which taps its key once with
            // Ctrl.
            co_return co_await vk_taps(vk::kKeyBackspace, false, count);
        case LinuxInsertPlan::X11Xtest:
        case LinuxInsertPlan::WaylandUnsupported: break;
    }
    co_return std::unexpected(
        std::string("BackSpace presses are left to the input simulator on this insert plan"));
}

}  // namespace orvel::injection
