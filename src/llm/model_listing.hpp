#pragma once
// The models a provider offers to the holder of a key, for the settings
// window's pickers: chat models (Groq, OpenAI, OpenRouter, Anthropic,
// Gemini) and speech models that transcribe a finished recording (xAI,
// Groq, OpenAI, Gemini, Deepgram, ElevenLabs; AssemblyAI lists none). Each
// call builds its own client (30 s per request); nothing is cached.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "llm/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "stt/cloud/endpoints.hpp"

namespace orvel::llm {

struct ListingUrls {
    LlmUrls chat;             // roots with their version path
    stt::ServiceUrls speech;  // xAI, Deepgram and ElevenLabs hosts (no path)
};

// A paged listing stops after this many pages, or at a cursor it has seen.
inline constexpr int kMaxListingPages = 25;

// Sorted byte-wise; duplicates kept. Fails with "API key is required",
// "Unknown LLM provider: <id>", the status form or the client's text.
runtime::Task<Result<std::vector<std::string>>> fetch_llm_models(ListingUrls urls,
                                                                 std::string provider,
                                                                 std::string api_key);

// Sorted byte-wise, without duplicates. Fails with "API key is required",
// "STT model listing not supported for provider: <id>", the status form or
// the client's text.
runtime::Task<Result<std::vector<std::string>>> fetch_stt_models(ListingUrls urls,
                                                                 std::string provider,
                                                                 std::string api_key);

bool is_whisper_model_id(std::string_view id);
bool is_chat_listable_model_id(std::string_view id);
bool is_gemini_polish_model_id(std::string_view name, const std::vector<std::string>& methods);

bool is_live_or_realtime_model_id(std::string_view id);
bool is_openai_file_transcription_model_id(std::string_view id);
bool is_groq_file_transcription_model_id(std::string_view id);
bool is_gemini_file_transcription_model_id(std::string_view id);
bool is_elevenlabs_batch_stt_model_id(std::string_view id);
bool is_xai_file_transcription_model_id(std::string_view id);

}  // namespace orvel::llm
