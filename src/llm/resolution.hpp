#pragma once
// Which language model a mode uses: a provider of the user's own (id, key,
// model) or the maker's account service. Pure reads of a settings copy.
#include <optional>
#include <string>
#include <variant>

#include "config/app_config.hpp"

namespace orvel::llm {

struct ProviderLlm {
    std::string provider;  // trimmed
    std::string api_key;   // trimmed
    std::string model;
};

struct CloudLlm {
    std::string base_url;  // trailing "/" removed
    std::string credential;
};

using ResolvedLlm = std::variant<ProviderLlm, CloudLlm>;

// The account service model when a credential is stored.
std::optional<ResolvedLlm> resolved_orvel_cloud_llm(const config::AppConfig& settings);

// None for an inheriting reference, a provider without a key, or no model.
std::optional<ResolvedLlm> resolve_llm_for_ref(const config::AppConfig& settings,
                                               const config::ModeModelRef& ref);

// The mode's own reference, else the global one, else the default mode's.
std::optional<ResolvedLlm> resolve_llm_for_dictation_mode(const config::AppConfig& settings,
                                                          const config::DictationMode& mode);

}  // namespace orvel::llm
