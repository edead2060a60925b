#pragma once
// What an utterance is for, decided from its words and the settings alone:
// the Ask rewrite, the configured command it speaks (also once a spoken
// "press enter" is taken off), a capture phrase, and the press-enter request
// or notice. The open answer, the decide step and the branches themselves
// are the program's (app/transcript_routes).
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "voice/command_match.hpp"

namespace orvel::pipeline {

struct RoutePlan {
    std::string routed_text;   // the transcript after the Ask rewrite
    std::string command_text;  // the routed text less a requested "press enter"
    std::optional<voice::MatchedVoiceCommand> first_match;
    std::optional<voice::MatchedVoiceCommand> matched;  // on the command text, else the first
    bool capture_prefix = false;
    bool press_enter_request = false;
    bool press_enter_notice = false;
};

RoutePlan plan_route(std::string_view transcript, bool has_selection, bool ask_session,
                     const config::AppConfig& settings);

// The branch a planned utterance takes when no answer is being refined and
// the decide step added nothing.
enum class RouteBranch { Refine, Command, Capture, VoiceEdit, Plain };
RouteBranch route_branch(bool refining, bool has_command, bool capture_prefix,
                         bool has_capture_action, bool voice_edit);

// The command may be taken from the decide step: it exists, is enabled and
// its selection need is met.
std::optional<config::VoiceCommandItem> decided_command(std::string_view id, bool has_selection,
                                                        const config::AppConfig& settings);

}  // namespace orvel::pipeline
