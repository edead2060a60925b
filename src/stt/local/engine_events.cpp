#include "stt/local/engine_events.hpp"

#include "ipc/call.hpp"

namespace orvel::stt {

EventSink events_to(ipc::AppHandle* app) {
    return [app](std::string_view event, const nlohmann::ordered_json& payload) {
        if (!app) return;
        try {
            // The handle takes plain JSON; the members' order is the page's
            // business from here on.
            app->emit(event, nlohmann::json::parse(payload.dump()));
        } catch (...) {
            // Progress is informational: a send that fails loses one event.
        }
    };
}

}  // namespace orvel::stt
