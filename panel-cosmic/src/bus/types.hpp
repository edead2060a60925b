#pragma once
// What the model and the bus worker hand each other: requests one way,
// events the other, over the two queues of channel.hpp.
#include <string>
#include <variant>
#include <vector>

#include "bus/channel.hpp"
#include "bus/snapshot.hpp"
#include "bus/value.hpp"

namespace orvel::panel_cosmic::bus {

// One entry of ListModes, in the reply's (sss) order.
struct PanelMode {
    std::string id;
    std::string name;
    std::string accent;
    bool operator==(const PanelMode&) const = default;
};

namespace req {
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
struct ListModes {};
}  // namespace req

// One method of the service per variant; the order is the type's.
using BusRequest =
    std::variant<req::ToggleRecording, req::StopRecording, req::Cancel, req::ToggleDictation,
                 req::SetActiveMode, req::OpenMainWindow, req::CopyLastTranscription,
                 req::AcceptCommandReview, req::CopyCommandReview, req::DismissCommandReview,
                 req::RetryPendingInjection, req::RetranscribeLast, req::OpenHealthFix, req::Quit,
                 req::ListModes>;

// The D-Bus member a request calls.
const char* method_of(const BusRequest& request);

using RequestSender = Sender<BusRequest>;
using RequestReceiver = Receiver<BusRequest>;

namespace ev {
struct Ready {
    RequestSender requests;
};
struct Snapshot {
    AppletSnapshot snapshot;
    std::vector<PanelMode> modes;
};
struct PropertiesChanged {
    Changes changes;
};
struct Modes {
    std::vector<PanelMode> modes;
};
struct Disconnected {};
}  // namespace ev

using BusEvent =
    std::variant<ev::Ready, ev::Snapshot, ev::PropertiesChanged, ev::Modes, ev::Disconnected>;

using EventSender = Sender<BusEvent>;
using EventReceiver = Receiver<BusEvent>;

}  // namespace orvel::panel_cosmic::bus
