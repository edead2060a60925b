#include "voice/command_ports.hpp"

#include <nlohmann/json.hpp>

namespace orvel::voice {

std::string command_notch_progress_json(const CommandNotchProgress& p) {
    nlohmann::ordered_json j;
    j["command_id"] = p.command_id;
    j["command_name"] = p.command_name;
    j["context_sources"] = p.context_sources;
    j["instruction"] = p.instruction;
    j["partial_text"] = p.partial_text ? nlohmann::ordered_json(*p.partial_text) : nullptr;
    j["stage"] = p.stage;
    j["target_app_label"] =
        p.target_app_label ? nlohmann::ordered_json(*p.target_app_label) : nullptr;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvel::voice
