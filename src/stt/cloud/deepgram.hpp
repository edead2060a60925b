/*
 * Declares a provider that is obtained from a factory and then makes one blocking request per
 * transcription, along with the free functions that build its URL and its key check. Key, model
 * and base URL are fixed at construction, and no setter changes them later.
 */
#pragma once
// Deepgram's listen API: the WAV as the request body, the model and options
// in the query.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kDeepgramLogTarget = "orvel_voice::stt::deepgram";

class DeepgramProvider final : public STTProvider {
public:
    static constexpr std::string_view kDefaultModel = "nova-3";

    // Fails only when the HTTP client cannot be made. The key is not tried here, so a wrong one
    // shows up as an error status on the first request.
    static Result<DeepgramProvider> create(std::string api_key, std::chrono::milliseconds timeout,
                                           std::optional<std::string> model,
                                           std::string base_url = std::string(kDeepgramBaseUrl));

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    // The view points into label_, so it must not be kept longer than the provider.
    std::string_view name() const override { return label_; }

    const std::string& model() const { return model_; }

private:
    // The label reads the member model_, because the parameter has been moved from by then. This
    // relies on model_ being declared before label_, as members are initialised in declaration
    // order.
    DeepgramProvider(std::string key, std::string model, net::HttpClient client, std::string base)
        : api_key_(std::move(key)),
          model_(std::move(model)),
          label_("Deepgram (" + model_ + ")"),
          client_(std::move(client)),
          base_url_(std::move(base)) {}

    std::string api_key_;
    std::string model_;
    std::string label_;
    net::HttpClient client_;
    std::string base_url_;
};

// Percent-encoding of a query value: ASCII letters, digits, '-', '.' and '_'
// stay; every other byte becomes %XX (upper-case hex).
std::string deepgram_query_encode(std::string_view value);

// "/v1/listen?model=...&smart_format=true[&language=...]".
std::string deepgram_listen_target(std::string_view model,
                                   std::optional<std::string_view> language);

net::Request deepgram_key_check_request(std::string_view base_url, std::string_view api_key);

}  // namespace orvel::stt
