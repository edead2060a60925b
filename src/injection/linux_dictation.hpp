#pragma once
// How a dictation's text reaches the window it was meant for on Linux: the
// origin gate decides the road, edit steps go through the compositor where it
// has a road of its own, and the compositor or input-method insert is tried
// before the generic injector is allowed to type. Only the compositor insert
// is raced against the dictation's cancellation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "focus/linux_origin.hpp"
#include "injection/edit_action.hpp"
#include "injection/insert_roads.hpp"
#include "injection/wayland_insert.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection {

inline constexpr const char* kDictationInsertLog = "orvel_voice";
inline constexpr std::string_view kNotInsertedError = "Could not insert into the focused app";
inline constexpr std::string_view kNoTargetError = "No target window captured for this dictation";

struct LinuxInsertRequest {
    std::string text;  // may be empty when only edit steps were spoken
    std::vector<EditAction> edits;
    std::optional<focus::LinuxFocusTarget> target;
    bool restore_allowed = true;
    bool clipboard_allowed = true;
    // The session the program started in (its insert plan picks the road),
    // its kept portal session and its focus answer.
    InsertRoads roads;
    runtime::CancellationToken token;  // a fresh token never fires: no race in effect
};

// What the road left for the caller.
struct LinuxInsertRoute {
    bool cancelled = false;  // the token won the compositor race; nothing more may run
    std::optional<focus::OriginRoute> route;  // none when the gate refused
    LinuxCompositorOutcome outcome = LinuxCompositorOutcome::NotInserted();
    std::optional<std::string> error;  // set: the generic injector must not insert the text
    bool edits_done = false;           // the edit steps already went through the compositor
};

// The road of a dictation's text. On GNOME and KDE the portal session is made
// sure of first (its consent dialog takes the focus while it shows), then the
// gate on the blocking pool checks the target, the compositor's edit steps
// run, then the road the gate chose. An X11 window under Wayland that the
// compositor road could not reach, with nothing of the text sent, is left to
// the generic injector (XTest into Xwayland, where the gate found that window
// in front); a native window never is. Logs the gate's refusal; the caller
// logs the block.
runtime::Task<LinuxInsertRoute> route_linux_insert(LinuxInsertRequest request);

// The edit steps in order, each failure logged and the next one run.
// Callers keep `edits` alive until the task ends.
runtime::Task<void> run_compositor_edit_steps(const std::vector<EditAction>& edits,
                                              InsertRoads roads);
runtime::Task<void> run_injector_edit_steps(const std::vector<EditAction>& edits);

}  // namespace orvel::injection
