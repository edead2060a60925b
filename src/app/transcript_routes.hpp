#pragma once
// What the program does with a transcript that is not plain dictation: a
// configured voice command (inserted, shown for review, or just run), a
// spoken capture phrase, a voice edit of the selection, or a follow-up to the
// answer open in the command notch. Plain dictation goes back to the
// processing task with the text the polish takes and the press-enter request.
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"
#include "voice/command_ports.hpp"
#include "voice/command_review.hpp"
#include "voice/executor.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::app {

// The neighbours of the branches: the command actions' desktop, the service
// roots, and the decide service's transport.
struct RouteNeighbours {
    voice::CommandPorts& ports;
    voice::CommandServices services;
};

runtime::Task<pipeline::RoutedOutcome> route_transcript_in_program(app_state::AppState& state,
                                                                   pipeline::SessionHooks& hooks,
                                                                   RouteNeighbours neighbours,
                                                                   pipeline::RouteRequest request);

// Shows an answer in the command notch and on the panel and keeps it (with
// its pending insertion) for the user to accept, refine or dismiss.
runtime::Task<void> present_command_answer(app_state::AppState& state,
                                           std::optional<std::string> target_app,
                                           voice::ActiveCommandReview review, bool first_turn);

// The voice edit's user prompt: the selection fenced by three double quotes,
// then the instruction.
std::string voice_edit_user_prompt(std::string_view selection, std::string_view instruction);

}  // namespace orvel::app
