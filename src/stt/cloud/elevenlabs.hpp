/*
 * Declares a provider built through a factory that makes one blocking upload per transcription,
 * and a separate builder for the key check request. The settings are fixed at construction and
 * reused by each call.
 */
#pragma once
// ElevenLabs' speech-to-text API: a multipart form with the WAV, the model id
// and, when known, the language.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kElevenLabsLogTarget = "orvel_voice::stt::elevenlabs";

class ElevenLabsProvider final : public STTProvider {
public:
    static constexpr std::string_view kDefaultModel = "scribe_v2";

    // The private constructor makes this the way to get a provider, so each one starts with a
    // client that was created successfully. The key itself is not checked.
    static Result<ElevenLabsProvider> create(
        std::string api_key, std::chrono::milliseconds timeout, std::optional<std::string> model,
        std::string base_url = std::string(kElevenLabsBaseUrl));

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    // Returns a view into label_, valid only while this provider exists and is not moved from.
    std::string_view name() const override { return label_; }

    const std::string& model() const { return model_; }

private:
    ElevenLabsProvider(std::string key, std::string model, net::HttpClient client, std::string base)
        : api_key_(std::move(key)),
          model_(std::move(model)),
          label_("ElevenLabs (" + model_ + ")"),
          client_(std::move(client)),
          base_url_(std::move(base)) {}

    std::string api_key_;
    // Must stay declared before label_, whose initialiser reads it; in the other order the label
    // would be built from an unconstructed string.
    std::string model_;
    std::string label_;
    net::HttpClient client_;
    std::string base_url_;
};

net::Request elevenlabs_key_check_request(std::string_view base_url, std::string_view api_key);

}  // namespace orvel::stt
