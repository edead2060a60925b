#pragma once
// Where the language-model services live: each base already carries its API
// version path. The program passes these defaults; tests point them at
// loopback stand-ins. Users never set them.
#include <string>

namespace orvel::llm {

struct LlmUrls {
    std::string openai = "https://api.openai.com/v1";
    std::string groq = "https://api.groq.com/openai/v1";
    std::string anthropic = "https://api.anthropic.com/v1";
    std::string gemini = "https://generativelanguage.googleapis.com/v1beta";
    std::string openrouter = "https://openrouter.ai/api/v1";
};

}  // namespace orvel::llm
