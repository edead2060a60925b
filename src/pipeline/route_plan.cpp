/*
 * Turns a transcript and the settings into a plan, and a few flags into one branch. plan_route
 * looks for a configured command twice, before and after a spoken "press enter" is taken off;
 * route_branch picks by a fixed precedence. decided_command vets a command that was named by id
 * rather than by its words.
 */
#include "pipeline/route_plan.hpp"

#include "common/text.hpp"
#include "voice/capture.hpp"

namespace orvel::pipeline {

RoutePlan plan_route(std::string_view transcript, bool has_selection, bool ask_session,
                     const config::AppConfig& settings) {
    RoutePlan plan;
    const std::string trimmed(text::trim(transcript));
    plan.routed_text = voice::ask_orvel_transcript(trimmed, ask_session, has_selection, settings);
    plan.first_match = voice::match_configured_command(plan.routed_text, has_selection, settings);
    // A capture phrase counts only while the command list is empty; a single entry, even a
    // disabled one, rules it out.
    plan.capture_prefix =
        settings.commands.empty() && voice::is_voice_capture_prefix(plan.routed_text);
    plan.command_text = plan.routed_text;
    // A first match or a capture phrase leaves the text whole, so a command whose own words end in
    // "press enter" is not cut short.
    if (!plan.capture_prefix && !plan.first_match &&
        voice::has_press_enter_suffix(plan.routed_text)) {
        plan.press_enter_request = voice::is_press_enter_enabled(settings);
        plan.press_enter_notice = !plan.press_enter_request;
        if (plan.press_enter_request)
            plan.command_text = voice::strip_press_enter_suffix(plan.routed_text).first;
    }
    if (auto again = voice::match_configured_command(plan.command_text, has_selection, settings))
        plan.matched = std::move(again);
    else
        plan.matched = plan.first_match;
    return plan;
}

RouteBranch route_branch(bool refining, bool has_command, bool capture_prefix,
                         bool has_capture_action, bool voice_edit) {
    if (refining) return RouteBranch::Refine;
    if (!has_command && !capture_prefix && !has_capture_action)
        return voice_edit ? RouteBranch::VoiceEdit : RouteBranch::Plain;
    // A command wins over capture: with has_command and capture_prefix both true, the result is
    // Command.
    if (has_command) return RouteBranch::Command;
    return RouteBranch::Capture;
}

std::optional<config::VoiceCommandItem> decided_command(std::string_view id, bool has_selection,
                                                        const config::AppConfig& settings) {
    auto command = voice::find_command_by_id(id, settings);
    if (!command || !command->enabled) return std::nullopt;
    if (command->selection_requirement == config::SelectionRequirement::Required && !has_selection)
        return std::nullopt;
    return command;
}

}  // namespace orvel::pipeline
