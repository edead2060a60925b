/*
 * Uploads a WAV to OpenAI's transcription endpoint with a form whose fields depend on the model.
 * The catalogue is asked first for the response format and the language field, and the model's
 * name decides only when it has no answer. transcribe_blocking puts these choices together, sends
 * once, and passes a good reply to whisper_verbose_outcome for both response formats. A bad status
 * is reduced to a few error fields for the log, while the returned error depends on the status
 * alone.
 */
#include "stt/cloud/openai.hpp"

#include <chrono>
#include <limits>

#include "catalog/queries.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/cloud/whisper_verbose.hpp"

namespace orvel::stt {
namespace {

constexpr std::string_view kCatalogProvider = "openai";
// Error fields come from the service; keep a hostile reply from flooding logs.
constexpr std::size_t kMetaChars = 100;

// A model missing from the catalogue, or one with the flag unset, gives false, so keywords are
// sent only on an explicit yes.
bool keywords_from_dictionary(std::string_view model) {
    const catalog::SupportModel* m = catalog::find_model(kCatalogProvider, model);
    return m && m->keywords_from_dictionary.value_or(false);
}

// Cuts each field to kMetaChars and shows an absent one as "-", which keeps the log line's shape
// fixed.
std::string meta_or_dash(const std::optional<std::string>& v) {
    return v ? net::truncate_chars(*v, kMetaChars) : std::string("-");
}

}  // namespace

// A catalogue entry settles the matter even against the name. Without one, "gpt-4o-transcribe"
// gives true and "whisper-1" gives false, in any letter case.
bool uses_gpt_transcribe_form(std::string_view model) {
    if (auto format = catalog::stt_response_format(kCatalogProvider, model)) {
        return *format == "json";
    }
    return text::to_lower(model).find("transcribe") != std::string::npos;
}

std::string_view transcription_language_field(std::string_view model) {
    if (auto field = catalog::stt_language_field(kCatalogProvider, model)) {
        // Returns a literal rather than the catalogue's own value; any unrecognised value falls
        // back to "language".
        return *field == "languages[]" ? "languages[]" : "language";
    }
    const std::string lower = text::to_lower(model);
    // Matches the exact name or the name followed by a dash, so "gpt-4o-transcribe" does not match
    // and gets the singular field.
    if (lower == "gpt-transcribe" || lower.starts_with("gpt-transcribe-")) return "languages[]";
    return "language";
}

// Splits at commas, trims, and drops empty pieces. A piece containing a line break or angle
// bracket is dropped whole, not cleaned. Duplicates stay, in prompt order.
std::vector<std::string> gpt_transcribe_keywords(std::string_view prompt) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound includes size() so that the tail after a trailing comma is handled as an empty
    // piece; substr accepts that position. For "alpha, ,beta" (12 characters) start runs 0, 6, 8
    // and then 13, which ends the loop with "alpha" and "beta" kept.
    while (start <= prompt.size()) {
        std::size_t at = prompt.find(',', start);
        if (at == std::string_view::npos) at = prompt.size();
        const std::string_view piece = text::trim(prompt.substr(start, at - start));
        if (!piece.empty() && piece.find_first_of("\n\r<>") == std::string_view::npos) {
            out.emplace_back(piece);
        }
        start = at + 1;
    }
    return out;
}

// Each field is read on its own, so one of the wrong type stays unset without losing the others. A
// body that is not JSON, or has no "error" object, gives an empty result.
OpenAiErrorMeta openai_error_meta(std::string_view body) {
    OpenAiErrorMeta meta;
    const auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return meta;
    const auto it = j.find("error");
    if (it == j.end() || !it->is_object()) return meta;
    const auto& e = *it;
    if (auto t = e.find("type"); t != e.end() && t->is_string()) meta.type = t->get<std::string>();
    if (auto c = e.find("code"); c != e.end()) {
        if (c->is_string()) {
            meta.code = c->get<std::string>();
        } else if (c->is_number_unsigned()) {
            // nlohmann reads every non-negative integer as unsigned.
            if (c->get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                meta.code = std::to_string(c->get<std::uint64_t>());
            }
        } else if (c->is_number_integer()) {
            meta.code = std::to_string(c->get<std::int64_t>());
        }
    }
    if (auto p = e.find("param"); p != e.end() && p->is_string())
        meta.param = p->get<std::string>();
    return meta;
}

Result<OpenAIProvider> OpenAIProvider::create(std::string api_key,
                                              std::chrono::milliseconds timeout,
                                              std::optional<std::string> model,
                                              std::string base_url) {
    log::debug(kOpenAiLogTarget, "OpenAI blocking HTTP client timeout: {}",
               cloud::format_timeout(timeout));
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    std::string chosen =
        model && !text::is_blank(*model) ? std::move(*model) : std::string(kDefaultModel);
    return OpenAIProvider(std::move(api_key), std::move(chosen), std::move(*client),
                          std::move(base_url));
}

// One attempt, no retry. The form must be complete before it is moved into the request.
Result<TranscriptionResult> OpenAIProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> prompt, std::optional<std::string_view> language) {
    const auto wav_started = std::chrono::steady_clock::now();
    log::info(kOpenAiLogTarget, "Creating WAV: {} samples at {}Hz", samples.size(), sample_rate);
    std::string wav = wav_from_samples(samples, sample_rate);
    const auto wav_ms = cloud::ms_since(wav_started);

    // Decided from model_ on each call; it selects only the response format, while the language
    // field and the keywords have rules of their own.
    const bool gpt_form = uses_gpt_transcribe_form(model_);
    net::Multipart form;
    form.add_file("file", std::move(wav), "audio.wav", "audio/wav");
    form.add_text("model", model_);
    form.add_text("response_format", gpt_form ? "json" : "verbose_json");
    if (language) {
        form.add_text(std::string(transcription_language_field(model_)), std::string(*language));
    }
    // For models with the keyword flag the prompt is sent twice: whole as "prompt", then split
    // into one "keywords" field per term.
    if (prompt) {
        form.add_text("prompt", std::string(*prompt));
        if (keywords_from_dictionary(model_)) {
            for (auto& k : gpt_transcribe_keywords(*prompt))
                form.add_text("keywords", std::move(k));
        }
    }

    net::Request req = net::Request::post(base_url_ + "/v1/audio/transcriptions");
    req.add_header("Authorization", cloud::bearer(api_key_));
    req.set_multipart(std::move(form));

    const auto http_started = std::chrono::steady_clock::now();
    auto reply = cloud::send(client_, req, attempt_bounds());
    // Only a failure before the response head is classified; a later one is logged with its timing
    // and returned as an unknown transport error.
    if (!reply && !reply.error().head_received) {
        return std::unexpected(cloud::classified_transport_error(reply.error()));
    }
    log::info(kOpenAiLogTarget, "STT timing: wav_ms={} http_ms={} model={}", wav_ms,
              cloud::ms_since(http_started), model_);
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));

    if (!reply->ok()) {
        const auto meta = openai_error_meta(reply->body);
        // Logs three shortened fields instead of the body, so the rest of the service's reply
        // stays out of the log.
        log::warn(kOpenAiLogTarget, "OpenAI STT API error status={} type={} code={} param={}",
                  reply->status, meta_or_dash(meta.type), meta_or_dash(meta.code),
                  meta_or_dash(meta.param));
        return std::unexpected(cloud::api_error(reply->status));
    }

    // The plain "json" form goes through the same parser as "verbose_json", so that parser has to
    // accept both.
    auto outcome = whisper_verbose_outcome(reply->body);
    if (!outcome) return std::unexpected(cloud::unknown_error(outcome.error().to_string()));
    TranscriptionResult result;
    result.text = std::move(outcome->text);
    result.language = std::move(outcome->language);
    result.words = std::move(outcome->words);
    result.confidence = outcome->confidence;
    return result;
}

// Takes the base without a version path, like transcribe_blocking; both append "/v1" themselves.
net::Request openai_key_check_request(std::string_view base_url, std::string_view api_key) {
    net::Request req = net::Request::get(std::string(base_url) + "/v1/models");
    req.add_header("Authorization", cloud::bearer(api_key));
    return req;
}

}  // namespace orvel::stt
