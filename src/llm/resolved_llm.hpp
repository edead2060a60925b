#pragma once
// `ResolvedLlm`: the language model a polish or a voice command calls, a
// provider of the user's own or the maker's account service. Plain data, so
// the completion clients can take it without the settings headers.
#include <string>
#include <utility>
#include <variant>

namespace orvel::llm {

struct ProviderLlm {
    std::string provider;  // trimmed
    std::string api_key;   // trimmed
    std::string model;
    bool operator==(const ProviderLlm&) const = default;
};

struct CloudLlm {
    std::string base_url;  // trailing "/" removed
    std::string credential;
    bool operator==(const CloudLlm&) const = default;
};

using ResolvedLlm = std::variant<ProviderLlm, CloudLlm>;

// The provider label and the model label that records and logs show:
// provider id and model id, or "orvel_cloud" and "server".
std::pair<std::string, std::string> resolved_llm_labels(const ResolvedLlm& resolved);

}  // namespace orvel::llm
