#pragma once
// JSON readers and writers of dictation modes, model references and voice
// commands, by the same record rules as the settings sections.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "config/json_reader.hpp"
#include "config/model_ref.hpp"
#include "config/modes.hpp"
#include "config/voice_commands.hpp"

namespace orvel::config {

std::string_view to_text(AppContentDepth v);  // "off", "label", "focused", "extended"
std::string_view to_text(AutoActivateOs v);
std::string_view to_text(CommandCategory v);
std::string_view to_text(TriggerMatchKind v);
std::string_view to_text(SelectionRequirement v);
std::string_view to_text(CommandDeliveryMode v);

json::Status read_json(json::ReadContext& c, const json::Node& n, ModeModelRef& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, AppContentDepth& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, ModeContextConfig& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, AutoActivateOs& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, AutoActivateRule& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, DictationMode& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, CommandCategory& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, TriggerMatchKind& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, SelectionRequirement& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, CommandDeliveryMode& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, CommandContextConfig& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, CommandActionSpec& out);
json::Status read_json(json::ReadContext& c, const json::Node& n, VoiceCommandItem& out);

nlohmann::ordered_json write_json(const ModeModelRef& v);
nlohmann::ordered_json write_json(const ModeContextConfig& v);
nlohmann::ordered_json write_json(const AutoActivateRule& v);
// Leaves out a model reference that inherits and an empty language list.
nlohmann::ordered_json write_json(const DictationMode& v);
nlohmann::ordered_json write_json(const CommandContextConfig& v);
// "kind" first, then every field of the variant.
nlohmann::ordered_json write_json(const CommandActionSpec& v);
nlohmann::ordered_json write_json(const VoiceCommandItem& v);

}  // namespace orvel::config
