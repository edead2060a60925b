#pragma once
// The applet's model: what it knows of the service, the popup and the
// animation, the messages that change it, and update.
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/snapshot.hpp"
#include "bus/types.hpp"
#include "toolkit/application.hpp"
#include "toolkit/core.hpp"

namespace orvel::panel_cosmic::app {

inline constexpr const char* kAppId = "com.orvel.Voice.Panel";
inline constexpr const char* kAutosizeId = "orvel-autosize-main";
inline constexpr const char* kAppLog = "orvel_panel_cosmic::app";

using MonoTime = std::chrono::steady_clock::time_point;

namespace msg {
struct TogglePopup {};
struct PopupClosed {
    unsigned id = 0;
};
struct Bus {
    bus::BusEvent event;
};
struct Tick {};
struct ChipClicked {};
struct ToggleRecording {};
struct StopRecording {};
struct Cancel {};
struct ToggleDictation {};
struct SetActiveMode {
    std::string mode_id;
};
struct OpenMainWindow {};
struct CopyLastTranscription {};
struct AcceptCommandReview {};
struct CopyCommandReview {};
struct DismissCommandReview {};
struct RetryPendingInjection {};
struct RetranscribeLast {};
struct OpenHealthFix {};
struct Quit {};
}  // namespace msg

using Message =
    std::variant<msg::TogglePopup, msg::PopupClosed, msg::Bus, msg::Tick, msg::ChipClicked,
                 msg::ToggleRecording, msg::StopRecording, msg::Cancel, msg::ToggleDictation,
                 msg::SetActiveMode, msg::OpenMainWindow, msg::CopyLastTranscription,
                 msg::AcceptCommandReview, msg::CopyCommandReview, msg::DismissCommandReview,
                 msg::RetryPendingInjection, msg::RetranscribeLast, msg::OpenHealthFix, msg::Quit>;

struct AppModel {
    toolkit::Core core;
    std::optional<unsigned> popup;
    bus::AppletSnapshot snapshot;
    std::vector<bus::PanelMode> modes;
    std::optional<MonoTime> record_start;
    std::optional<bus::RequestSender> requests;
    double level = 0.0;
    float phase = 0.0f;
    bool online = false;
};

AppModel init(toolkit::Core core);

// Applies one message; `now` is the monotonic time of its handling.
toolkit::Task update(AppModel& model, Message message, MonoTime now);

// Queues the request for the worker; dropped before its Ready.
void send_request(const AppModel& model, bus::BusRequest request);

// States during which the chip animates.
bool is_animated_state(std::string_view state);

// The popup the applet opens: a child of the main surface, 260-360 wide and
// 120-700 high.
toolkit::PopupSettings popup_settings(const AppModel& model, unsigned id);

}  // namespace orvel::panel_cosmic::app
