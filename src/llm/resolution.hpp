#pragma once
// Which language model a mode or a voice command uses: a provider of the
// user's own (id, key, model) or the maker's account service. Pure reads of
// a settings copy and the model catalog.
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "llm/resolved_llm.hpp"

namespace orvel::llm {

// The account service model when a credential is stored and the service's
// address may carry it (https, or http to this machine); a blank address is
// the built-in one.
std::optional<ResolvedLlm> resolved_orvel_cloud_llm(const config::AppConfig& settings);

// None for an inheriting reference, a provider without a key, a provider the
// completion client cannot serve, or no model.
std::optional<ResolvedLlm> resolve_llm_for_ref(const config::AppConfig& settings,
                                               const config::ModeModelRef& ref);

// The mode's own reference, else the global one, else the default mode's.
std::optional<ResolvedLlm> resolve_llm_for_dictation_mode(const config::AppConfig& settings,
                                                          const config::DictationMode& mode);

// The active mode's model, else the older global choice, else the first
// provider with a key (its catalog default model), else the account service.
std::optional<ResolvedLlm> resolve_llm_for_voice_command(const config::AppConfig& settings);

// Whether the completion client speaks to this provider id ("openai",
// "groq", "openrouter", "anthropic", "gemini", in any letter case).
bool completion_serves_provider(std::string_view provider);

// "Unknown LLM provider: <id>" for a trimmed, non-blank provider id that is
// neither the account service nor one the completion client serves.
std::optional<std::string> unknown_llm_provider_message(std::string_view provider);

}  // namespace orvel::llm
