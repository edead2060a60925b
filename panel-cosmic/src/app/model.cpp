/*
 * Holds the applet's state changes: update takes one message, alters the model and returns the
 * task the toolkit should carry out. Bus events refresh the snapshot, the modes and the recording
 * clock, ticks move the animation, and menu actions become requests to the worker. Requests are
 * only queued; their effect on the state comes back later as further bus events. The sender for
 * them arrives with the Ready event, so nothing can be sent before that.
 */
#include "app/model.hpp"

#include <algorithm>

#include "chip/chip.hpp"
#include "logging/log.hpp"

namespace orvel::panel_cosmic::app {
namespace {

using chip::is_recording_state;

toolkit::Task toggle_popup(AppModel& m) {
    if (m.popup) {
        const unsigned id = *m.popup;
        // The id is cleared before the toolkit destroys the popup, so a PopupClosed that arrives
        // for it afterwards finds nothing left to clear.
        m.popup.reset();
        return toolkit::task::DestroyPopup{id};
    }
    // Asks for a fresh mode list on opening. The popup doesn't wait for it and shows the known
    // modes until the Modes event replaces them.
    send_request(m, bus::req::ListModes{});
    const unsigned id = m.core.fresh_window_id();
    m.popup = id;
    return toolkit::task::CreatePopup{popup_settings(m, id)};
}

toolkit::Task on_bus(AppModel& m, bus::BusEvent event, MonoTime now) {
    if (auto* ready = std::get_if<bus::ev::Ready>(&event)) {
        m.requests = std::move(ready->requests);
    } else if (auto* snap = std::get_if<bus::ev::Snapshot>(&event)) {
        m.online = true;
        m.snapshot = std::move(snap->snapshot);
        m.modes = std::move(snap->modes);
        // The snapshot brings no start time that is used here, so a recording already running when
        // it arrives is counted from now.
        m.record_start = is_recording_state(m.snapshot.State) ? std::optional(now) : std::nullopt;
    } else if (auto* changed = std::get_if<bus::ev::PropertiesChanged>(&event)) {
        // Both flags must be read before apply_changes overwrites State. They tell entering a
        // state from staying in it: a change within the recording states leaves record_start
        // alone.
        const bool was_capturing = is_recording_state(m.snapshot.State);
        const bool was_review = m.snapshot.State == "CommandReview";
        bus::apply_changes(m.snapshot, changed->changes);
        const bool capturing = is_recording_state(m.snapshot.State);
        if (!capturing)
            m.record_start.reset();
        else if (!was_capturing)
            m.record_start = now;
        if (bus::changes_mode_id(changed->changes)) send_request(m, bus::req::ListModes{});
        // Opens the popup by itself when an answer arrives. The popup test is needed because
        // toggle_popup would close one that is already open.
        if (m.snapshot.State == "CommandReview" && !was_review && !m.popup) return toggle_popup(m);
    } else if (auto* modes = std::get_if<bus::ev::Modes>(&event)) {
        m.modes = std::move(modes->modes);
    } else {
        // Any other event counts as losing the service. The sender and the mode list stay; the
        // snapshot and recording clock are reset.
        m.online = false;
        m.snapshot = bus::AppletSnapshot{};
        m.record_start.reset();
    }
    return toolkit::task::None{};
}

// The action's request, and whether the popup stays as it is afterwards.
struct Action {
    bus::BusRequest request;
    bool keeps_popup;
};

std::optional<Action> action_of(Message& message) {
    using namespace bus::req;
    // The visitor takes the message by mutable reference so that the mode id can be moved out; the
    // message is used up after this. Types without an action, such as Tick, give nullopt.
    return std::visit(
        [](auto& m) -> std::optional<Action> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::ToggleRecording>)
                return Action{ToggleRecording{}, false};
            if constexpr (std::is_same_v<M, msg::StopRecording>)
                return Action{StopRecording{}, true};
            if constexpr (std::is_same_v<M, msg::Cancel>) return Action{Cancel{}, true};
            if constexpr (std::is_same_v<M, msg::ToggleDictation>)
                return Action{ToggleDictation{}, true};
            if constexpr (std::is_same_v<M, msg::SetActiveMode>)
                return Action{SetActiveMode{std::move(m.mode_id)}, false};
            if constexpr (std::is_same_v<M, msg::OpenMainWindow>)
                return Action{OpenMainWindow{}, false};
            if constexpr (std::is_same_v<M, msg::CopyLastTranscription>)
                return Action{CopyLastTranscription{}, false};
            if constexpr (std::is_same_v<M, msg::AcceptCommandReview>)
                return Action{AcceptCommandReview{}, false};
            if constexpr (std::is_same_v<M, msg::CopyCommandReview>)
                return Action{CopyCommandReview{}, false};
            if constexpr (std::is_same_v<M, msg::DismissCommandReview>)
                return Action{DismissCommandReview{}, false};
            if constexpr (std::is_same_v<M, msg::RetryPendingInjection>)
                return Action{RetryPendingInjection{}, false};
            if constexpr (std::is_same_v<M, msg::RetranscribeLast>)
                return Action{RetranscribeLast{}, false};
            if constexpr (std::is_same_v<M, msg::OpenHealthFix>)
                return Action{OpenHealthFix{}, false};
            if constexpr (std::is_same_v<M, msg::Quit>) return Action{Quit{}, false};
            return std::nullopt;
        },
        message);
}

}  // namespace

AppModel init(toolkit::Core core) {
    AppModel m;
    m.core = std::move(core);
    return m;
}

bool is_animated_state(std::string_view s) {
    return s == "Recording" || s == "Listening" || s == "Processing" || s == "Cancelling" ||
           s == "CommandProgress";
}

toolkit::PopupSettings popup_settings(const AppModel& model, unsigned id) {
    toolkit::PopupSettings p;
    p.id = id;
    p.parent = model.core.main_window;
    return p;
}

void send_request(const AppModel& model, bus::BusRequest request) {
    if (!model.requests) return;
    // A fresh copy of the sender per request: its own slot beyond the capacity.
    const bus::RequestSender sender = *model.requests;
    if (!sender.try_send(std::move(request)))
        logging::warn(kAppLog, "bus request dropped: {}", bus::kReceiverGone);
}

toolkit::Task update(AppModel& m, Message message, MonoTime now) {
    if (std::holds_alternative<msg::TogglePopup>(message)) return toggle_popup(m);
    if (auto* closed = std::get_if<msg::PopupClosed>(&message)) {
        // An empty optional never equals an id, and a late close of an earlier popup doesn't match
        // the current one, so neither disturbs the model.
        if (m.popup == closed->id) m.popup.reset();
        return toolkit::task::None{};
    }
    if (auto* b = std::get_if<msg::Bus>(&message)) return on_bus(m, std::move(b->event), now);
    if (std::holds_alternative<msg::Tick>(message)) {
        m.phase = m.phase + 0.087f;
        const double target = std::clamp(m.snapshot.Level, 0.0, 1.0);
        // Covers 22 percent of the remaining distance per tick: from 0 towards 1 the level goes to
        // 0.22, then 0.3916, easing in without overshoot.
        m.level = m.level + (target - m.level) * 0.22;
        return toolkit::task::None{};
    }
    if (std::holds_alternative<msg::ChipClicked>(message)) {
        // While recording, a click on the chip stops it and leaves the popup alone; otherwise it
        // works like TogglePopup.
        if (is_recording_state(m.snapshot.State)) {
            send_request(m, bus::req::StopRecording{});
            return toolkit::task::None{};
        }
        return toggle_popup(m);
    }
    auto action = action_of(message);
    if (!action) return toolkit::task::None{};
    send_request(m, std::move(action->request));
    // Stopping, cancelling and switching dictation leave the popup as it is. After the other
    // actions the toggle closes the open menu.
    if (action->keeps_popup) return toolkit::task::None{};
    return toggle_popup(m);
}

}  // namespace orvel::panel_cosmic::app
