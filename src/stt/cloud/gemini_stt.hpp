#pragma once
// Google's Gemini API in two stages: the Interactions API with the dedicated
// transcription model (create, and fetch once when the first reply has no
// text), then, when that fails or gives nothing, a generateContent request to
// a fixed general model told to transcribe. The audio travels inline as
// base64; the key travels in the "x-goog-api-key" header, never in a URL.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kGeminiLogTarget = "orvel_voice::stt::gemini_stt";

class GeminiSttProvider final : public STTProvider {
public:
    static constexpr std::string_view kDefaultModel = "gemini-3.5-transcribe";
    static constexpr std::string_view kFallbackModel = "gemini-3.1-flash-lite";
    static constexpr std::string_view kInstruction =
        "Transcribe this audio verbatim. Return only the spoken words with no preamble.";

    // `api_base` already ends in the version path ("/v1beta").
    static Result<GeminiSttProvider> create(std::string api_key, std::chrono::milliseconds timeout,
                                            std::optional<std::string> model,
                                            std::string api_base = std::string(kGeminiApiBase));

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return label_; }

    const std::string& model() const { return model_; }

private:
    GeminiSttProvider(std::string key, std::string model, net::HttpClient client, std::string base)
        : api_key_(std::move(key)),
          model_(std::move(model)),
          label_("Gemini (" + model_ + ")"),
          client_(std::move(client)),
          api_base_(std::move(base)) {}

    // A text, nothing (std::nullopt in the value) or a failure.
    Result<std::optional<std::string>> interactions_stage(const std::string& audio_b64,
                                                          std::optional<std::string_view> language);
    Result<std::string> generate_content_stage(const std::string& audio_b64,
                                               std::optional<std::string_view> language);
    net::Request authorised(net::Request req) const;

    std::string api_key_;
    std::string model_;
    std::string label_;
    net::HttpClient client_;
    std::string api_base_;
};

// The transcript of an Interactions reply, if it holds one.
std::optional<std::string> extract_interaction_text(std::string_view body);
// Appends the non-blank texts found in one JSON value (recursively, skipping
// audio content).
void push_text_parts(const nlohmann::json& value, std::vector<std::string>& out);

// Standard padded base64.
std::string base64_encode(std::string_view bytes);

nlohmann::json gemini_interactions_body(std::string_view model, const std::string& audio_b64,
                                        std::optional<std::string_view> language);
nlohmann::json gemini_generate_body(const std::string& audio_b64,
                                    std::optional<std::string_view> language);

net::Request gemini_key_check_request(std::string_view api_base, std::string_view api_key);

}  // namespace orvel::stt
