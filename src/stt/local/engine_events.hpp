#pragma once
// Events the local engines send to the windows of the web interface (download
// progress). The sink is a plain function so start-up can wire it to the
// shell and tests can record what was sent; a failed send is never an error.
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::stt {

using EventSink =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Sends through the shell's application handle to every window; a null handle
// drops the events. The handle must outlive the sink.
EventSink events_to(ipc::AppHandle* app);

}  // namespace orvel::stt
