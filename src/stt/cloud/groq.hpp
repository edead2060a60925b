#pragma once
// Groq's OpenAI-compatible transcription endpoint, and the 16-bit PCM WAV
// writer every cloud provider (and the recordings history) uploads with.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kGroqLogTarget = "orvel_voice::stt::groq";

// A complete WAV file in memory: 44-byte header, then the samples.
std::string create_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                       std::uint16_t channels);

// Clamped to -1..1, times 32767, truncated toward zero; NaN gives 0.
std::int16_t float_to_pcm16(float sample);
std::vector<std::int16_t> floats_to_pcm16(std::span<const float> samples);
// The mono 16-bit WAV of float samples, written in one pass straight from
// them: the same bytes as create_wav(floats_to_pcm16(samples), rate, 1).
std::string wav_from_samples(std::span<const float> samples, std::uint32_t sample_rate);

class GroqProvider final : public STTProvider {
public:
    static constexpr std::string_view kDefaultModel = "whisper-large-v3-turbo";

    // Model absent or blank: the default. `timestamps` asks for word and
    // segment timings.
    static Result<GroqProvider> create(std::string api_key, std::chrono::milliseconds timeout,
                                       std::optional<std::string> model, bool timestamps,
                                       std::string base_url = std::string(kGroqBaseUrl));

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return "Groq (whisper-large-v3-turbo)"; }

    const std::string& model() const { return model_; }

private:
    GroqProvider(std::string key, std::string model, net::HttpClient client, bool timestamps,
                 std::string base_url)
        : api_key_(std::move(key)),
          model_(std::move(model)),
          client_(std::move(client)),
          timestamps_(timestamps),
          base_url_(std::move(base_url)) {}

    std::string api_key_;
    std::string model_;
    net::HttpClient client_;
    bool timestamps_;
    std::string base_url_;
};

// The key check request: GET /openai/v1/models with the key as bearer.
net::Request groq_key_check_request(std::string_view base_url, std::string_view api_key);

}  // namespace orvel::stt
