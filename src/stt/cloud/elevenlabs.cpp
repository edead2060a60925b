/*
 * Uploads a clip as a multipart form and maps the JSON reply to a TranscriptionResult. create
 * picks the model and client; transcribe_blocking fills the form, sends it through cloud::send and
 * decodes the body with read_elevenlabs_reply. The language in the result comes from the reply
 * first and from the caller second.
 */
#include "stt/cloud/elevenlabs.hpp"

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/groq.hpp"

namespace orvel::stt {
namespace {

struct ElevenLabsReply {
    std::string text;
    std::optional<std::string> language_code;
};

// The text is required, while a missing language_code is accepted and leads to the caller's
// language being used.
ElevenLabsReply read_elevenlabs_reply(const nlohmann::json& j) {
    json_read::expect_object(j);
    return {json_read::req_string(j, "text"), json_read::opt_string(j, "language_code")};
}

}  // namespace

Result<ElevenLabsProvider> ElevenLabsProvider::create(std::string api_key,
                                                      std::chrono::milliseconds timeout,
                                                      std::optional<std::string> model,
                                                      std::string base_url) {
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    // A blank model id counts as none given. A non-blank one is kept untrimmed and later sent as a
    // form field.
    std::string chosen =
        model && !text::is_blank(*model) ? std::move(*model) : std::string(kDefaultModel);
    return ElevenLabsProvider(std::move(api_key), std::move(chosen), std::move(*client),
                              std::move(base_url));
}

Result<TranscriptionResult> ElevenLabsProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> /*prompt*/, std::optional<std::string_view> language) {
    net::Multipart form;
    form.add_file("file", wav_from_samples(samples, sample_rate), "audio.wav", "audio/wav");
    form.add_text("model_id", model_);
    // A blank language is left out of the form altogether rather than sent as an empty field. The
    // prompt is not used at all.
    if (language && !text::is_blank(*language)) {
        form.add_text("language_code", std::string(text::trim(*language)));
    }

    net::Request req = net::Request::post(base_url_ + "/v1/speech-to-text");
    // The key goes in a header of its own, with no scheme word before it, and surrounding
    // whitespace is trimmed off.
    req.add_header("xi-api-key", std::string(text::trim(api_key_)));
    req.set_multipart(std::move(form));

    auto reply = cloud::send(client_, req, attempt_bounds());
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    if (!reply->ok()) {
        log::error(kElevenLabsLogTarget, "ElevenLabs STT failed: {} {}",
                   cloud::status_text(reply->status), cloud::body_excerpt(reply->body));
        return std::unexpected(cloud::api_error(reply->status));
    }
    auto decoded = json_read::decode(reply->body, read_elevenlabs_reply);
    if (!decoded) return std::unexpected(cloud::decode_error(decoded.error()));

    TranscriptionResult result;
    result.text = std::move(decoded->text);
    // If the caller passed "en" and the reply says "de", the result holds "de". With neither
    // present, the language is left as TranscriptionResult sets it.
    if (decoded->language_code) {
        result.language = std::move(*decoded->language_code);
    } else if (language) {
        result.language = std::string(*language);
    }
    // The reader takes no confidence from the reply, so this is a constant and says nothing about
    // the quality of a given transcript.
    result.confidence = 0.9f;
    return result;
}

// Only builds the request. It carries the key in the same header as a transcription does, but no
// audio.
net::Request elevenlabs_key_check_request(std::string_view base_url, std::string_view api_key) {
    net::Request req = net::Request::get(std::string(base_url) + "/v1/user");
    req.add_header("xi-api-key", std::string(text::trim(api_key)));
    return req;
}

}  // namespace orvel::stt
