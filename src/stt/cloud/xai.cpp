/*
 * Sends a recording as a multipart form and maps the JSON reply to a transcription result with
 * timed words. Building the form fields is a separate function that depends only on model and
 * language, and the transcription call adds the file after them. The reply is decoded completely
 * before a result is filled, so a malformed word yields an error and not a partial transcript. The
 * key check builds a request with the same authorisation but leaves sending it to the caller.
 */
#include "stt/cloud/xai.hpp"

#include <algorithm>
#include <array>

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/cloud/whisper_verbose.hpp"

namespace orvel::stt {
namespace {

// Languages the service formats (punctuation, numbers) when asked.
constexpr std::array<std::string_view, 11> kFormatLanguages = {"ar", "zh", "en", "fr", "de", "ja",
                                                               "pt", "ru", "es", "sv", "vi"};

struct XaiReply {
    std::string text;
    std::optional<std::string> language;
    std::vector<SttWord> words;
};

XaiReply read_xai_reply(const nlohmann::json& j) {
    json_read::expect_object(j);
    XaiReply r;
    r.text = json_read::req_string(j, "text");
    r.language = json_read::opt_string(j, "language");
    if (const auto* words = json_read::opt_array(j, "words")) {
        for (const auto& w : *words) {
            json_read::expect_object(w);
            // All three members are read before the blank test, so even a blank word fails the
            // reply if its times are missing.
            const std::string t = json_read::req_string(w, "text");
            const double start = json_read::req_number(w, "start");
            const double end = json_read::req_number(w, "end");
            const std::string_view trimmed = text::trim(t);
            if (trimmed.empty()) continue;
            r.words.push_back({std::string(trimmed), seconds_to_ms(start), seconds_to_ms(end), 0});
        }
    }
    return r;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> xai_stt_fields(
    std::string_view model, std::optional<std::string_view> language) {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string_view m = text::trim(model);
    // The model is trimmed here because the provider stores it as given; a blank one falls back to
    // the default for direct callers too.
    fields.emplace_back("model",
                        m.empty() ? std::string(XaiProvider::kDefaultModel) : std::string(m));
    if (language) {
        const std::string_view lang = text::trim(*language);
        if (!lang.empty()) {
            fields.emplace_back("language", std::string(lang));
            // Only the part before '-' or '_' decides on formatting, while the full tag is sent:
            // "en-US" goes out whole and matches as "en". With no separator the whole tag is
            // compared. The match is case-sensitive, so "EN" gets no "format" field.
            const std::string_view primary = lang.substr(0, lang.find_first_of("-_"));
            if (primary.size() == 2 && std::find(kFormatLanguages.begin(), kFormatLanguages.end(),
                                                 primary) != kFormatLanguages.end()) {
                fields.emplace_back("format", "true");
            }
        }
    }
    return fields;
}

Result<XaiProvider> XaiProvider::create(std::string api_key, std::chrono::milliseconds timeout,
                                        std::optional<std::string> model, std::string base_url) {
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    // The base URL is stored unchanged and paths starting with '/' are appended to it, so it
    // should come without a trailing slash.
    std::string chosen =
        model && !text::is_blank(*model) ? std::move(*model) : std::string(kDefaultModel);
    return XaiProvider(std::move(api_key), std::move(chosen), std::move(*client),
                       std::move(base_url));
}

Result<TranscriptionResult> XaiProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> /*prompt*/, std::optional<std::string_view> language) {
    net::Multipart form;
    // The vector is a temporary that lives until the loop ends, so its strings can be moved into
    // the form.
    for (auto& [name, value] : xai_stt_fields(model_, language)) {
        form.add_text(std::move(name), std::move(value));
    }
    form.add_file("file", wav_from_samples(samples, sample_rate), "audio.wav", "audio/wav");

    net::Request req = net::Request::post(base_url_ + "/v1/stt");
    req.add_header("Authorization", cloud::bearer(text::trim(api_key_)));
    req.set_multipart(std::move(form));

    auto reply = cloud::send(client_, req, attempt_bounds());
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    // The log line gets the status and an excerpt of the body; the returned error is built from
    // the status alone.
    if (!reply->ok()) {
        log::error(kXaiLogTarget, "xAI STT failed: {} {}", cloud::status_text(reply->status),
                   cloud::body_excerpt(reply->body));
        return std::unexpected(cloud::api_error(reply->status));
    }
    auto decoded = json_read::decode(reply->body, read_xai_reply);
    if (!decoded) return std::unexpected(cloud::decode_error(decoded.error()));

    TranscriptionResult result;
    result.text = std::move(decoded->text);
    // The language named in the reply wins. Otherwise the caller's requested one is reported as it
    // was passed, untrimmed, and with neither the result keeps its default.
    if (decoded->language) {
        result.language = std::move(*decoded->language);
    } else if (language) {
        result.language = std::string(*language);
    }
    result.words = std::move(decoded->words);
    // The decoded reply carries no score, so this is a constant.
    result.confidence = 0.9f;
    return result;
}

// A GET of the model list needs no recording, and the key is trimmed just as for a transcription,
// so both present the same credential.
net::Request xai_key_check_request(std::string_view base_url, std::string_view api_key) {
    net::Request req = net::Request::get(std::string(base_url) + "/v1/models");
    req.add_header("Authorization", cloud::bearer(text::trim(api_key)));
    return req;
}

}  // namespace orvel::stt
