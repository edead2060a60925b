/*
 * Sends a clip as a WAV request body, with the model and language in the URL, and reduces the
 * nested JSON reply to one transcript. deepgram_listen_target builds the path and query using
 * deepgram_query_encode for the caller-supplied values; transcribe_blocking adds the key and
 * audio, sends through cloud::send and decodes with read_deepgram_reply. Transport, status and
 * decoding failures each return early with their own kind of error.
 */
#include "stt/cloud/deepgram.hpp"

#include <fmt/format.h>

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/groq.hpp"

namespace orvel::stt {
namespace {

struct Alternative {
    std::string transcript;
    std::optional<double> confidence;
};

// The first alternative of the first channel, if any; the whole shape is
// checked so a malformed reply is reported rather than half read.
std::optional<Alternative> read_deepgram_reply(const nlohmann::json& j) {
    json_read::expect_object(j);
    const auto* results = json_read::member(j, "results");
    // Only `results` itself is mandatory. Absent channels or alternatives are accepted and simply
    // leave nothing to return.
    if (!results) throw json_read::ShapeError("missing field `results`");
    json_read::expect_object(*results);
    std::optional<Alternative> first;
    if (const auto* channels = json_read::opt_array(*results, "channels")) {
        for (std::size_t c = 0; c < channels->size(); ++c) {
            const auto& ch = (*channels)[c];
            json_read::expect_object(ch);
            const auto* alts = json_read::opt_array(ch, "alternatives");
            if (!alts) continue;
            for (std::size_t a = 0; a < alts->size(); ++a) {
                const auto& alt = (*alts)[a];
                json_read::expect_object(alt);
                // Read for every alternative, even those then thrown away, because reading is what
                // checks the fields: a bad transcript in the second channel fails the whole reply.
                Alternative read{json_read::req_string(alt, "transcript"),
                                 json_read::opt_number(alt, "confidence")};
                // Strictly the first of the first. If channel 0 has no alternatives, the result
                // stays empty even when channel 1 has some.
                if (c == 0 && a == 0) first = std::move(read);
            }
        }
    }
    return first;
}

}  // namespace

// Works on bytes, not characters: a space becomes %20, and "é" in UTF-8 becomes %C3%A9.
std::string deepgram_query_encode(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Plain char may be signed, and a byte above 127 would then format as a negative number
        // instead of two hex digits.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else {
            out += fmt::format("%{:02X}", u);
        }
    }
    return out;
}

// The model "nova-3" with the language " de " gives
// "/v1/listen?model=nova-3&smart_format=true&language=de". A language that is blank after trimming
// adds no parameter.
std::string deepgram_listen_target(std::string_view model,
                                   std::optional<std::string_view> language) {
    std::string target = "/v1/listen?model=" + deepgram_query_encode(model) + "&smart_format=true";
    if (language) {
        const std::string_view lang = text::trim(*language);
        // Encoded like the model, so a language text cannot add parameters.
        if (!lang.empty()) target += "&language=" + deepgram_query_encode(lang);
    }
    return target;
}

// The model id needs no header check here, since it travels percent-encoded in the query, where a
// line break turns into %0A.
Result<DeepgramProvider> DeepgramProvider::create(std::string api_key,
                                                  std::chrono::milliseconds timeout,
                                                  std::optional<std::string> model,
                                                  std::string base_url) {
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    std::string chosen =
        model && !text::is_blank(*model) ? std::move(*model) : std::string(kDefaultModel);
    return DeepgramProvider(std::move(api_key), std::move(chosen), std::move(*client),
                            std::move(base_url));
}

Result<TranscriptionResult> DeepgramProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> /*prompt*/, std::optional<std::string_view> language) {
    // The prompt is ignored, so dictionary terms have no effect with this provider.
    net::Request req = net::Request::post(base_url_ + deepgram_listen_target(model_, language));
    req.add_header("Authorization", "Token " + std::string(text::trim(api_key_)));
    req.set_body(wav_from_samples(samples, sample_rate), "audio/wav");

    auto reply = cloud::send(client_, req, attempt_bounds());
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    if (!reply->ok()) {
        log::error(kDeepgramLogTarget, "Deepgram STT failed: {} {}",
                   cloud::status_text(reply->status), cloud::body_excerpt(reply->body));
        return std::unexpected(cloud::api_error(reply->status));
    }
    auto decoded = json_read::decode(reply->body, read_deepgram_reply);
    if (!decoded) return std::unexpected(cloud::decode_error(decoded.error()));

    TranscriptionResult result;
    result.confidence = 0.9f;
    // There are two layers: decoded says whether the body could be read, *decoded whether it held
    // an alternative. Without one the call still succeeds, with empty text and confidence 0.9.
    if (*decoded) {
        result.text = std::move((*decoded)->transcript);
        if ((*decoded)->confidence) result.confidence = cloud::confidence(*(*decoded)->confidence);
    }
    // Repeats the language the caller passed, untrimmed; the query used the trimmed form.
    if (language) result.language = std::string(*language);
    return result;
}

// Uses the same "Token" scheme as transcription, so the key is presented in the same way in both
// requests.
net::Request deepgram_key_check_request(std::string_view base_url, std::string_view api_key) {
    net::Request req = net::Request::get(std::string(base_url) + "/v1/projects");
    req.add_header("Authorization", "Token " + std::string(text::trim(api_key)));
    return req;
}

}  // namespace orvel::stt
