#pragma once
// One request for a JSON answer, each provider asked its own way
// (`generate_structured_data`), and the model test built on it: whether a
// provider, key and model answer at all (`test_llm_model`). Everything comes
// from the arguments; neither reads the settings.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "llm/endpoints.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm {

inline constexpr std::string_view kTestSystemPrompt =
    R"(You are a test bot. Reply with {"status": "ok"} in JSON.)";
inline constexpr std::string_view kTestUserText = "test";

// The model's answer, trimmed and otherwise as given (not checked to be
// JSON). Fails with "API key and model are required", "Unknown LLM
// provider: <id>", the status form or the client's text; never with a key.
runtime::Task<Result<std::string>> generate_structured_data(LlmUrls urls, std::string provider,
                                                            std::string api_key, std::string model,
                                                            std::string system_prompt,
                                                            std::string user_text);

// generate_structured_data with the test prompt: whatever the model answered.
runtime::Task<Result<std::string>> test_llm_model(LlmUrls urls, std::string provider,
                                                  std::string api_key, std::string model);

}  // namespace orvel::llm
