#pragma once
// Whether a language-model key works: one small structured-data request to
// the provider's model, judged by whether a well-formed answer comes back.
#include <chrono>
#include <string>

#include "common/error.hpp"
#include "llm/endpoints.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm {

inline constexpr std::string_view kTestSystemPrompt =
    R"(You are a test bot. Reply with {"status": "ok"} in JSON.)";
inline constexpr std::string_view kTestUserText = "test";

struct LlmTestOptions {
    LlmUrls urls;
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// Succeeds when the provider answered the test prompt. Fails with
// "Unsupported provider: <id>" for a provider without a chat road, with
// "<code> <reason>: <body excerpt>" for a refused request, or with the
// transport's text. No error text, and no URL, ever holds the key.
runtime::Task<Result<void>> test_llm_model(std::string provider, std::string api_key,
                                           std::string model, LlmTestOptions options = {});

}  // namespace orvel::llm
