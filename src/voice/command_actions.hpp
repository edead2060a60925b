#pragma once
// The two actions of the executor that reach outside services: the user's
// webhook and the language-model command (with the Ask assistant). Both take
// the executor's normalised inputs.
#include <string>

#include "voice/executor.hpp"

namespace orvel::voice {

// Inputs after the executor's normalisation: blank texts are absent.
struct NormalisedCommand {
    config::VoiceCommandItem command;
    std::string trigger;
    std::string payload;
    CommandContext context;
};

runtime::Task<CommandResult> run_webhook_action(CommandPorts& ports, const NormalisedCommand& in,
                                                const config::AppConfig& settings);

runtime::Task<CommandResult> run_ai_prompt_action(CommandPorts& ports, const NormalisedCommand& in,
                                                  const config::AppConfig& settings,
                                                  const CommandServices& services);

}  // namespace orvel::voice
