#pragma once
// The speech endpoint of the maker's account service: the raw WAV as the
// request body, authorised with the account service credential.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kOrvelCloudLogTarget = "orvel_voice::stt::orvel_cloud";

class OrvelCloudProvider final : public STTProvider {
public:
    // The base URL is trimmed and loses its trailing '/' characters.
    static Result<OrvelCloudProvider> create(std::string credential, std::string_view base_url,
                                             std::chrono::milliseconds timeout);

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return "Orvel Cloud (STT)"; }

    const std::string& base_url() const { return base_url_; }

private:
    OrvelCloudProvider(std::string credential, std::string base_url, net::HttpClient client)
        : credential_(std::move(credential)),
          base_url_(std::move(base_url)),
          client_(std::move(client)) {}

    std::string credential_;
    std::string base_url_;
    net::HttpClient client_;
};

// The credential for the maker's service from a transcription job's key map
// (the "orvel_cloud" entry, trimmed) or the speech settings' per-provider map.
// Never the legacy single key, which holds a vendor's key.
std::optional<std::string> orvel_cloud_credential(
    const std::map<std::string, std::string>* extra_keys,
    const std::map<std::string, std::string>& speech_api_keys);

}  // namespace orvel::stt
