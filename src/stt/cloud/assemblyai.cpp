/*
 * Turns a span of float samples into one multipart request, and the reply into a
 * TranscriptionResult. The model and HTTP client are settled once in create; transcribe_blocking
 * then cuts the clip to assemblyai_sample_limit, attaches the JSON from assemblyai_config if there
 * is one, sends through cloud::send and decodes the body with read_reply. Each failure returns
 * early as an Error, so a result is built only from a reply that passed ok() and decoded.
 */
#include "stt/cloud/assemblyai.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "catalog/queries.hpp"
#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/groq.hpp"

namespace orvel::stt {
namespace {

constexpr float kDefaultCapSec = 120.0f;

struct AssemblyReply {
    std::string text;
    std::optional<double> confidence;
};

// Passed to json_read::decode as the reader. The text is required; confidence may be absent, and
// transcribe_blocking then uses 0.9.
AssemblyReply read_reply(const nlohmann::json& j) {
    json_read::expect_object(j);
    return {json_read::req_string(j, "text"), json_read::opt_number(j, "confidence")};
}

// A catalog cap under one second is raised to 1, so 0.2 becomes 1.0, and fmax also yields 1 for a
// NaN cap. A model with no catalog cap gets 120 seconds.
float cap_seconds(std::string_view model) {
    if (auto cap = catalog::stt_max_duration_sec("assemblyai", model)) return std::fmax(*cap, 1.0f);
    return kDefaultCapSec;
}

// A zero rate counts as 1, which keeps the sample limit above zero and the seconds in the clipping
// log line free of a division by zero.
float rate_of(std::uint32_t sample_rate) {
    return sample_rate == 0 ? 1.0f : static_cast<float>(sample_rate);
}

}  // namespace

std::size_t assemblyai_sample_limit(std::string_view model, std::uint32_t sample_rate) {
    const float raw = std::round(cap_seconds(model) * rate_of(sample_rate));
    std::size_t limit = 0;
    // Casting a float that does not fit in size_t is undefined, so the range is tested first. With
    // a 64-bit size_t the maximum rounds up to 2^64 as a float, which is already out of range,
    // hence >= rather than >. An ordinary case is 120 s at 16000 Hz, giving 1920000.
    if (raw >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
        limit = std::numeric_limits<std::size_t>::max();
    } else if (raw > 0) {
        limit = static_cast<std::size_t>(raw);
    }
    return limit < 1 ? 1 : limit;
}

std::optional<std::string> assemblyai_config(std::optional<std::string_view> prompt,
                                             std::optional<std::string_view> language) {
    nlohmann::json config = nlohmann::json::object();  // keys come out sorted
    if (prompt && !text::is_blank(*prompt)) {
        const std::string_view p = text::trim(*prompt);
        auto terms = nlohmann::json::array();
        std::size_t start = 0;
        // The prompt is read as a comma-separated list. For "a,b" the pieces start at 0 and 2; the
        // last one ends at the size, 3, so start becomes 4 and the loop stops. Blank pieces, as in
        // "a, ,b", are dropped.
        while (start <= p.size()) {
            std::size_t at = p.find(',', start);
            if (at == std::string_view::npos) at = p.size();
            const std::string_view term = text::trim(p.substr(start, at - start));
            if (!term.empty()) terms.push_back(std::string(term));
            start = at + 1;
        }
        // A prompt of nothing but commas leaves no terms, and the key is then left out instead of
        // being sent as an empty list.
        if (!terms.empty()) config["keyterms_prompt"] = std::move(terms);
    }
    if (language && !text::is_blank(*language)) {
        config["language_codes"] = nlohmann::json::array({std::string(text::trim(*language))});
    }
    if (config.empty()) return std::nullopt;
    // Dictionary terms come from the user's data and may hold invalid UTF-8;
    // the strict writer would throw on them.
    return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<AssemblyAiProvider> AssemblyAiProvider::create(std::string api_key,
                                                      std::chrono::milliseconds timeout,
                                                      std::optional<std::string> model,
                                                      std::string base_url) {
    // A missing or blank id falls back to the default; any other id is kept exactly as given,
    // without trimming.
    std::string chosen =
        model && !text::is_blank(*model) ? std::move(*model) : std::string(kDefaultModel);
    // The model travels in a header: a line break would split the request.
    if (auto ok = net::check_header("X-AAI-Model", chosen); !ok) {
        return fail("AssemblyAI model id is not usable: " + ok.error().to_string());
    }
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    return AssemblyAiProvider(std::move(api_key), std::move(chosen), std::move(*client),
                              std::move(base_url));
}

Result<TranscriptionResult> AssemblyAiProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> prompt, std::optional<std::string_view> language) {
    const std::size_t limit = assemblyai_sample_limit(model_, sample_rate);
    if (samples.size() > limit) {
        log::warn(kAssemblyAiLogTarget,
                  "AssemblyAI: clipping {} samples ({:.1f}s) to {} samples ({:.0f}s sync cap)",
                  samples.size(), static_cast<double>(samples.size()) / rate_of(sample_rate), limit,
                  cap_seconds(model_));
        // This only narrows the view, so the caller's samples are neither copied nor changed. It
        // follows the log line because that line reports the uncut size.
        samples = samples.first(limit);
    }

    net::Multipart form;
    form.add_file("audio", wav_from_samples(samples, sample_rate), "audio.wav", "audio/wav");
    if (auto config = assemblyai_config(prompt, language)) form.add_text("config", *config);

    net::Request req = net::Request::post(base_url_ + "/v1/transcribe");
    req.add_header("Authorization", std::string(text::trim(api_key_)));
    req.add_header("X-AAI-Model", model_);
    req.set_multipart(std::move(form));

    auto reply = cloud::send(client_, req, attempt_bounds());
    // Whatever its kind, a transport failure becomes Unknown with the client's own message here;
    // the classified variant is not used.
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    if (!reply->ok()) {
        log::error(kAssemblyAiLogTarget, "AssemblyAI STT failed: {} {}",
                   cloud::status_text(reply->status), cloud::body_excerpt(reply->body));
        // The reply body goes to the log only, while the returned error carries just the status.
        return std::unexpected(cloud::api_error(reply->status));
    }
    auto decoded = json_read::decode(reply->body, read_reply);
    if (!decoded) return std::unexpected(cloud::decode_error(decoded.error()));

    TranscriptionResult result;
    result.text = std::move(decoded->text);
    result.confidence = decoded->confidence ? cloud::confidence(*decoded->confidence) : 0.9f;
    // The reply is not read for a language, so the result repeats the caller's one as given.
    if (language) result.language = std::string(*language);
    return result;
}

// Only builds the request; sending it and judging the status are left to the caller.
net::Request assemblyai_key_check_request(std::string_view base_url, std::string_view api_key) {
    net::Request req = net::Request::get(std::string(base_url) + "/v2/account");
    req.add_header("Authorization", std::string(text::trim(api_key)));
    return req;
}

}  // namespace orvel::stt
