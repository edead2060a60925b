#pragma once
// xAI's speech-to-text endpoint: the recording in a multipart form (text
// fields first, the file last); the reply carries text, language and timed
// words. No prompt is sent.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kXaiLogTarget = "orvel_voice::stt::xai";

class XaiProvider final : public STTProvider {
public:
    static constexpr std::string_view kDefaultModel = "grok-voice-transcribe-2.0";

    static Result<XaiProvider> create(std::string api_key, std::chrono::milliseconds timeout,
                                      std::optional<std::string> model,
                                      std::string base_url = std::string(kXaiBaseUrl));

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return display_name_; }

    const std::string& model() const { return model_; }

private:
    XaiProvider(std::string key, std::string model, net::HttpClient client, std::string base)
        : api_key_(std::move(key)),
          model_(std::move(model)),
          display_name_("xAI (" + model_ + ")"),
          client_(std::move(client)),
          base_url_(std::move(base)) {}

    std::string api_key_;
    std::string model_;
    std::string display_name_;
    net::HttpClient client_;
    std::string base_url_;
};

// The form's text fields in order: "model", then "language" and "format" when
// the language asks for them.
std::vector<std::pair<std::string, std::string>> xai_stt_fields(
    std::string_view model, std::optional<std::string_view> language);

net::Request xai_key_check_request(std::string_view base_url, std::string_view api_key);

}  // namespace orvel::stt
