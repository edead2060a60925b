#include "injection/linux_dictation.hpp"

#include <exception>
#include <expected>

#include "injection/libei.hpp"
#include "injection/linux_compositor.hpp"
#include "injection/linux_plan.hpp"
#include "injection/text_injector.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::injection {
namespace {

bool compositor_plan(LinuxInsertPlan plan) {
    return plan == LinuxInsertPlan::WaylandVirtualKeyboard || plan == LinuxInsertPlan::WaylandLibei;
}

void log_edit_failure(const EditAction& edit, std::string_view error) {
    if (edit.kind == EditAction::Kind::Backspace)
        log::error(kDictationInsertLog, "Failed to inject backspaces: {}", error);
    else
        log::error(kDictationInsertLog, "Failed to inject undo: {}", error);
}

runtime::Task<std::expected<focus::OriginRoute, std::string>> run_gate(
    const std::optional<focus::LinuxFocusTarget>& target, bool restore_allowed, InsertRoads roads) {
    auto work = [owned = target, restore_allowed, roads] {
        return focus::prepare_linux_origin(owned, restore_allowed, roads.desktop,
                                           roads.focus.get());
    };
    try {
        co_return co_await runtime::blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

runtime::Task<void> run_compositor_edit_steps(const std::vector<EditAction>& edits,
                                              InsertRoads roads) {
    for (const auto& edit : edits) {
        auto keys = edit.kind == EditAction::Kind::Backspace
                        ? try_linux_compositor_backspaces(edit.count, roads)
                        : try_linux_compositor_undo(roads);
        const KeyActionResult r = co_await std::move(keys);
        if (!r) log_edit_failure(edit, r.error());
    }
}

runtime::Task<void> run_injector_edit_steps(const std::vector<EditAction>& edits) {
    for (const auto& edit : edits) {
        auto work = [edit] {
            return edit.kind == EditAction::Kind::Backspace
                       ? TextInjector::inject_backspaces(edit.count)
                       : TextInjector::inject_undo();
        };
        std::string error;
        try {
            auto r = co_await runtime::blocking(std::move(work));
            if (r) continue;
            error = r.error().to_string();
        } catch (const std::exception& e) {
            error = e.what();
        }
        log_edit_failure(edit, error);
    }
}

runtime::Task<LinuxInsertRoute> route_linux_insert(LinuxInsertRequest request) {
    LinuxInsertRoute out;
    const auto plan = plan_linux_insert(request.roads.desktop);
    const bool x11_target =
        request.target && std::holds_alternative<focus::X11Target>(*request.target);

    auto gating = run_gate(request.target, request.restore_allowed, request.roads);
    auto gate = co_await std::move(gating);
    if (!gate) {
        log::warn(kDictationInsertLog, "[injection-focus] Linux origin gate: {}", gate.error());
        out.error = gate.error();
        co_return out;
    }
    out.route = *gate;

    // The portal session, opened at the first use of the run; its consent
    // dialog may take the focus while it shows, so the gate looks again
    // after a dialog.
    std::optional<std::string> portal_failure;
    if (plan == LinuxInsertPlan::WaylandLibei && *gate == focus::OriginRoute::Compositor &&
        request.roads.portal && (!request.text.empty() || !request.edits.empty())) {
        auto ensuring = libei::ensure_session(request.roads.portal);
        auto ensured = co_await runtime::race_cancel(request.token, std::move(ensuring));
        if (!ensured) {
            out.cancelled = true;
            co_return out;
        }
        if (!*ensured) {
            portal_failure = ensured->error();
            log::warn(libei::kLibeiLog, "Linux libei insert failed: {}", *portal_failure);
        } else if (**ensured) {
            auto again = run_gate(request.target, request.restore_allowed, request.roads);
            auto regate = co_await std::move(again);
            if (!regate) {
                log::warn(kDictationInsertLog, "[injection-focus] Linux origin gate: {}",
                          regate.error());
                out.error = regate.error();
                co_return out;
            }
        }
    }

    // Keys through the compositor go to the window the gate just verified,
    // before the text they edit. Without the portal they are the injector's.
    if (compositor_plan(plan) && !portal_failure) {
        auto editing = run_compositor_edit_steps(request.edits, request.roads);
        co_await std::move(editing);
        out.edits_done = true;
    }

    switch (*gate) {
        case focus::OriginRoute::Injector: break;
        case focus::OriginRoute::InputMethod:
            if (!request.text.empty()) {
                auto ime = try_linux_ime_insert(request.text);
                out.outcome = co_await std::move(ime);
            }
            break;
        case focus::OriginRoute::Compositor: {
            if (portal_failure) break;
            // Where the compositor's EIS device takes no text it can only
            // paste, and a terminal takes Ctrl+V as a control byte: the X
            // server types into its own windows itself.
            if (x11_target && request.roads.desktop.wayland && request.roads.portal &&
                request.roads.portal->text_road() == libei::PortalTextRoad::Eis &&
                !request.roads.portal->eis_takes_text())
                break;
            auto insert = try_linux_compositor_insert_if_needed(
                request.text, request.clipboard_allowed, request.roads);
            auto raced = co_await runtime::race_cancel(request.token, std::move(insert));
            if (!raced) {
                out.cancelled = true;
                co_return out;
            }
            out.outcome = std::move(*raced);
            break;
        }
    }
    const bool nothing_sent =
        !out.outcome.inserted && !out.outcome.clipboard_offered && !out.outcome.maybe_inserted;
    if (nothing_sent && x11_target && request.roads.desktop.wayland &&
        *gate == focus::OriginRoute::Compositor) {
        // The X server itself can type into an X11 window the gate found in
        // front.
        log::info(kLinuxInjectionLog,
                  "Linux compositor road did not reach the X11 window; typing through Xwayland");
        co_return out;
    }
    if (!out.outcome.inserted && !out.outcome.clipboard_offered &&
        *gate != focus::OriginRoute::Injector && !request.text.empty())
        out.error = std::string(kNotInsertedError);
    co_return out;
}

}  // namespace orvel::injection
