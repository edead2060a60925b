/*
 * Turns a recording into text through one blocking POST, and picks the credential that such a
 * request needs. The factory builds the HTTP client and a cleaned base URL, and the provider then
 * holds both with the credential for its later calls. A transcription moves from samples to WAV
 * body, to reply, to decoded text, and returns early with an error at the first step that fails.
 */
#include "stt/cloud/orvel_cloud.hpp"

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/groq.hpp"

namespace orvel::stt {
namespace {

std::optional<std::string> non_blank(const std::map<std::string, std::string>& m,
                                     const std::string& key) {
    // A blank entry counts as missing, so the caller can go on to its next source.
    const auto it = m.find(key);
    if (it == m.end() || text::is_blank(it->second)) return std::nullopt;
    return std::string(text::trim(it->second));
}

}  // namespace

Result<OrvelCloudProvider> OrvelCloudProvider::create(std::string credential,
                                                      std::string_view base_url,
                                                      std::chrono::milliseconds timeout) {
    log::debug(kOrvelCloudLogTarget, "Orvel Cloud blocking HTTP client timeout: {}",
               cloud::format_timeout(timeout));
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    std::string_view base = text::trim(base_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return OrvelCloudProvider(std::move(credential), std::string(base), std::move(*client));
}

Result<TranscriptionResult> OrvelCloudProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> /*prompt*/, std::optional<std::string_view> /*language*/) {
    net::Request req = net::Request::post(base_url_ + "/api/ai/transcribe");
    req.add_header("Authorization", cloud::bearer(credential_));
    req.set_body(wav_from_samples(samples, sample_rate), "audio/wav");

    auto reply = cloud::send(client_, req, attempt_bounds());
    // Failures are split by whether a response head had arrived: before it the transport error is
    // classified, after it the error is reported as unknown.
    if (!reply && !reply.error().head_received) {
        return std::unexpected(cloud::classified_transport_error(reply.error()));
    }
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    if (reply->status == 429) return std::unexpected(cloud::api_error(429));
    if (!reply->ok()) return std::unexpected(cloud::api_error(reply->status));

    auto decoded = json_read::decode(reply->body, [](const nlohmann::json& j) {
        json_read::expect_object(j);
        return json_read::req_string(j, "text");
    });
    if (!decoded) return std::unexpected(cloud::decode_error(decoded.error()));
    TranscriptionResult result;
    result.text = std::move(*decoded);
    // Only "text" is read from the reply, so the confidence is a fixed value and not a score from
    // the service.
    result.confidence = 0.9f;
    return result;
}

std::optional<std::string> orvel_cloud_credential(
    const std::map<std::string, std::string>* extra_keys,
    const std::map<std::string, std::string>& speech_api_keys) {
    // The job's map may be null; when it has a usable entry, that entry wins over the speech
    // settings.
    if (extra_keys) {
        if (auto v = non_blank(*extra_keys, "orvel_cloud")) return v;
    }
    return non_blank(speech_api_keys, "orvel_cloud");
}

}  // namespace orvel::stt
