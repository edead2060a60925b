#pragma once
// Where the cloud speech services live. Every provider and the key checks take
// their base URL as a parameter defaulting to these, so tests can point them at
// loopback stand-ins; users never set them.
#include <string>
#include <string_view>

namespace orvel::stt {

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kGroqBaseUrl = "https://api.groq.com";
inline constexpr std::string_view kXaiBaseUrl = "https://api.x.ai";
inline constexpr std::string_view kDeepgramBaseUrl = "https://api.deepgram.com";
inline constexpr std::string_view kAssemblyAiBaseUrl = "https://api.assemblyai.com";
inline constexpr std::string_view kElevenLabsBaseUrl = "https://api.elevenlabs.io";
// Already carries the API version path.
inline constexpr std::string_view kGeminiApiBase =
    "https://generativelanguage.googleapis.com/v1beta";

struct ServiceUrls {
    std::string openai{kOpenAiBaseUrl};
    std::string groq{kGroqBaseUrl};
    std::string xai{kXaiBaseUrl};
    std::string deepgram{kDeepgramBaseUrl};
    std::string assemblyai{kAssemblyAiBaseUrl};
    std::string elevenlabs{kElevenLabsBaseUrl};
    std::string gemini{kGeminiApiBase};
};

}  // namespace orvel::stt
