#pragma once
// A completion through the maker's account service: the system prompt and
// the user message to its complete endpoint (the service picks the model).
// The same answer record as the provider completions; no streaming form.
#include <string>

#include "common/error.hpp"
#include "llm/chat_completion.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm {

inline constexpr std::string_view kCloudQuotaMessage =
    "Orvel Cloud monthly AI quota reached. Resets next month.";

// POST <base>/api/ai/complete with the credential as bearer. Fails without
// a request when the base is blank (or only slashes), is not https (plain
// http only to this machine), or the credential is blank.
runtime::Task<Result<PlainCompletion>> complete_plain_text_orvel_cloud(std::string base_url,
                                                                       std::string credential,
                                                                       std::string system_prompt,
                                                                       std::string user_message);

}  // namespace orvel::llm
