#pragma once
// OpenAI's audio transcription endpoint. Whisper models get the verbose reply
// format; the GPT transcription models get "json", may take the language as
// "languages[]", and where the catalog says so receive the vocabulary terms as
// separate "keywords" fields.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "net/http.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

inline constexpr std::string_view kOpenAiLogTarget = "orvel_voice::stt::openai";

class OpenAIProvider final : public STTProvider {
public:
    static constexpr std::string_view kDefaultModel = "gpt-transcribe";

    // Model absent or blank: the default; otherwise kept as given.
    static Result<OpenAIProvider> create(std::string api_key, std::chrono::milliseconds timeout,
                                         std::optional<std::string> model,
                                         std::string base_url = std::string(kOpenAiBaseUrl));

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return display_name_; }

    const std::string& model() const { return model_; }

private:
    OpenAIProvider(std::string key, std::string model, net::HttpClient client, std::string base)
        : api_key_(std::move(key)),
          model_(std::move(model)),
          display_name_("OpenAI (" + model_ + ")"),
          client_(std::move(client)),
          base_url_(std::move(base)) {}

    std::string api_key_;
    std::string model_;
    std::string display_name_;
    net::HttpClient client_;
    std::string base_url_;
};

// Whether the model takes the GPT transcription request shape ("json").
bool uses_gpt_transcribe_form(std::string_view model);
// "language" or "languages[]".
std::string_view transcription_language_field(std::string_view model);
// The comma-separated terms of a vocabulary prompt, trimmed; pieces that are
// empty or hold a line break or angle bracket are dropped.
std::vector<std::string> gpt_transcribe_keywords(std::string_view prompt);

struct OpenAiErrorMeta {
    std::optional<std::string> type;
    std::optional<std::string> code;
    std::optional<std::string> param;
};
// The "error" object's type, code and param of a failed reply.
OpenAiErrorMeta openai_error_meta(std::string_view body);

net::Request openai_key_check_request(std::string_view base_url, std::string_view api_key);

}  // namespace orvel::stt
