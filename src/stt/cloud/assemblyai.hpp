#pragma once
// AssemblyAI's synchronous transcription API: a multipart form with the WAV
// and an optional JSON configuration (language, key terms). The synchronous
// API takes short clips only, so recordings are cut to the catalog's cap.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kAssemblyAiLogTarget = "orvel_voice::stt::assemblyai";

class AssemblyAiProvider final : public STTProvider {
public:
    static constexpr std::string_view kDefaultModel = "universal-3-5-pro";

    // Fails for a model id that cannot travel in a header (line breaks).
    static Result<AssemblyAiProvider> create(
        std::string api_key, std::chrono::milliseconds timeout, std::optional<std::string> model,
        std::string base_url = std::string(kAssemblyAiBaseUrl));

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return label_; }

    const std::string& model() const { return model_; }

private:
    AssemblyAiProvider(std::string key, std::string model, net::HttpClient client, std::string base)
        : api_key_(std::move(key)),
          model_(std::move(model)),
          label_("AssemblyAI (" + model_ + ")"),
          client_(std::move(client)),
          base_url_(std::move(base)) {}

    std::string api_key_;
    std::string model_;
    std::string label_;
    net::HttpClient client_;
    std::string base_url_;
};

// The most samples one request carries for this model at this rate.
std::size_t assemblyai_sample_limit(std::string_view model, std::uint32_t sample_rate);

// The compact configuration JSON, or none when it would be empty.
std::optional<std::string> assemblyai_config(std::optional<std::string_view> prompt,
                                             std::optional<std::string_view> language);

net::Request assemblyai_key_check_request(std::string_view base_url, std::string_view api_key);

}  // namespace orvel::stt
