/*
 * Turns float samples into a transcript by sending one base64 WAV through up to three HTTP
 * requests. transcribe_blocking encodes the audio once and gives the same string to
 * interactions_stage and, unless that yields non-blank text, to generate_content_stage, whose
 * outcome is final. The free functions build JSON bodies and read replies without touching the
 * network; the provider's members supply the key, model, client and base address. Replies are
 * parsed without exceptions, and a text field that is absent or of the wrong type counts as no
 * text.
 */
#include "stt/cloud/gemini_stt.hpp"

#include <openssl/evp.h>

#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/cloud/groq.hpp"

namespace orvel::stt {
namespace {

using nlohmann::json;

// Entries from push_text_parts arrive trimmed, so a single space is enough: {"a", "b"} gives "a
// b", and an empty list gives "".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ' ';
        out += texts[i];
    }
    return out;
}

// A missing or non-string "type" gives false, so callers that exclude by type keep untyped
// entries.
bool has_type(const json& value, std::string_view type) {
    if (!value.is_object()) return false;
    const auto it = value.find("type");
    return it != value.end() && it->is_string() &&
           text::eq_ignore_ascii_case(it->get_ref<const std::string&>(), type);
}

// The pointer refers into `value` and is valid only while that JSON lives unchanged.
const json* array_member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it != value.end() && it->is_array() ? &*it : nullptr;
}

// Whitespace-only text is reported like a missing member, which lets extract_interaction_text move
// on to the next place.
std::optional<std::string> trimmed_text_member(const json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const std::string_view t = text::trim(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Malformed input gives a discarded value, which is not an object, so the helpers above find
// nothing in it.
json parse_lenient(std::string_view body) {
    return json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock also writes a NUL after the last character; it lands on the string's own
    // terminator, so the buffer needs no extra byte.
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Depth first: the value's own text, then "content", then "outputs", so texts keep the reply's
// order within each array. A "content" that is not an array is ignored.
void push_text_parts(const json& value, std::vector<std::string>& out) {
    if (!value.is_object()) return;
    if (auto t = trimmed_text_member(value, "text")) out.push_back(std::move(*t));
    if (const json* content = array_member(value, "content")) {
        for (const auto& e : *content) {
            // The type test comes before the recursion, so nothing nested inside an audio entry is
            // collected either.
            if (!has_type(e, "audio")) push_text_parts(e, out);
        }
    }
    if (const json* outputs = array_member(value, "outputs")) {
        for (const auto& e : *outputs) push_text_parts(e, out);
    }
}

// The places are tried in order and the first with text wins; they are never merged, so a
// transcript present in two of them is not doubled.
std::optional<std::string> extract_interaction_text(std::string_view body) {
    const json j = parse_lenient(body);
    if (j.is_discarded()) return std::nullopt;
    if (auto t = trimmed_text_member(j, "output_text")) return t;
    if (const json* outputs = array_member(j, "outputs")) {
        std::vector<std::string> texts;
        for (const auto& e : *outputs) push_text_parts(e, texts);
        if (!texts.empty()) return joined(texts);
    }
    if (const json* steps = array_member(j, "steps")) {
        std::vector<std::string> texts;
        for (const auto& e : *steps) {
            // Input steps are left out so that text belonging to the request cannot enter the
            // transcript.
            if (!has_type(e, "user_input")) push_text_parts(e, texts);
        }
        if (!texts.empty()) return joined(texts);
    }
    return std::nullopt;
}

json gemini_interactions_body(std::string_view model, const std::string& audio_b64,
                              std::optional<std::string_view> language) {
    json body = json::object();  // keys come out in alphabetical order
    body["model"] = std::string(model);
    body["input"] =
        json::array({{{"type", "audio"}, {"data", audio_b64}, {"mime_type", "audio/wav"}}});
    if (language && !text::is_blank(*language)) {
        // The whole "generation_config" is omitted without a language, so the "smart" mode is sent
        // only together with a language code.
        body["generation_config"] = {
            {"transcription_config",
             {{"language_codes", json::array({std::string(text::trim(*language))})},
              {"mode", {{"type", "smart"}}}}}};
    }
    return body;
}

// The instruction part precedes the audio part. The language becomes a sentence in the prompt
// here, not a config field: " de " adds "language code `de`".
json gemini_generate_body(const std::string& audio_b64, std::optional<std::string_view> language) {
    std::string instruction(GeminiSttProvider::kInstruction);
    if (language && !text::is_blank(*language)) {
        instruction += " The audio is primarily in language code `" +
                       std::string(text::trim(*language)) + "`.";
    }
    json parts = json::array();
    parts.push_back({{"text", instruction}});
    parts.push_back({{"inline_data", {{"mime_type", "audio/wav"}, {"data", audio_b64}}}});
    return {{"contents", json::array({{{"parts", std::move(parts)}}})}};
}

Result<GeminiSttProvider> GeminiSttProvider::create(std::string api_key,
                                                    std::chrono::milliseconds timeout,
                                                    std::optional<std::string> model,
                                                    std::string api_base) {
    auto client = cloud::make_client(timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    std::string chosen =
        model && !text::is_blank(*model) ? std::move(*model) : std::string(kDefaultModel);
    return GeminiSttProvider(std::move(api_key), std::move(chosen), std::move(*client),
                             std::move(api_base));
}

// Trims at send time and leaves api_key_ as given. Each request of both stages goes through here,
// so this is the single place that sets the key header.
net::Request GeminiSttProvider::authorised(net::Request req) const {
    req.add_header("x-goog-api-key", std::string(text::trim(api_key_)));
    return req;
}

// An error and an empty value both lead transcribe_blocking to the fallback; they differ only in
// what it logs.
Result<std::optional<std::string>> GeminiSttProvider::interactions_stage(
    const std::string& audio_b64, std::optional<std::string_view> language) {
    net::Request create = authorised(net::Request::post(api_base_ + "/interactions"));
    create.set_json(gemini_interactions_body(model_, audio_b64, language));
    auto reply = cloud::send(client_, create, attempt_bounds());
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    if (!reply->ok()) {
        log::error(kGeminiLogTarget, "Gemini Interactions failed: {} {}",
                   cloud::status_text(reply->status), cloud::body_excerpt(reply->body));
        return std::unexpected(cloud::api_error(reply->status));
    }
    if (auto t = extract_interaction_text(reply->body)) return t;

    // No text yet: the reply is parsed again for its "id". Without a string id there is nothing to
    // fetch, which counts as empty, not as a failure.
    const json j = parse_lenient(reply->body);
    if (j.is_discarded() || !j.is_object()) return std::optional<std::string>();
    const auto id = j.find("id");
    if (id == j.end() || !id->is_string()) return std::optional<std::string>();

    // The id comes from the reply: encoded so it stays one path segment.
    net::Request fetch =
        authorised(net::Request::get(api_base_ + "/interactions/" +
                                     net::encode_path_segment(id->get_ref<const std::string&>())));
    auto fetched = cloud::send(client_, fetch, attempt_bounds());
    if (!fetched) return std::unexpected(cloud::unknown_transport_error(fetched.error()));
    // Unlike the first request, a bad status here counts as an empty result; only a transport
    // failure is an error.
    if (!fetched->ok()) return std::optional<std::string>();
    return extract_interaction_text(fetched->body);
}

// Uses kFallbackModel whatever model_ says, so a custom model affects only the first stage.
Result<std::string> GeminiSttProvider::generate_content_stage(
    const std::string& audio_b64, std::optional<std::string_view> language) {
    net::Request req = authorised(net::Request::post(
        api_base_ + "/models/" + std::string(kFallbackModel) + ":generateContent"));
    req.set_json(gemini_generate_body(audio_b64, language));
    auto reply = cloud::send(client_, req, attempt_bounds());
    if (!reply) return std::unexpected(cloud::unknown_transport_error(reply.error()));
    if (!reply->ok()) {
        log::error(kGeminiLogTarget, "Gemini generateContent STT failed: {} {}",
                   cloud::status_text(reply->status), cloud::body_excerpt(reply->body));
        return std::unexpected(cloud::api_error(reply->status));
    }
    std::vector<std::string> texts;
    const json j = parse_lenient(reply->body);
    if (const json* candidates = array_member(j, "candidates")) {
        for (const auto& c : *candidates) {
            if (!c.is_object()) continue;
            // "content" is an object in this reply, and push_text_parts follows only arrays, so
            // the path down to "parts" is walked by hand.
            const auto content = c.find("content");
            if (content == c.end() || !content->is_object()) continue;
            if (const json* parts = array_member(*content, "parts")) {
                for (const auto& p : *parts) push_text_parts(p, texts);
            }
        }
    }
    // No stage follows, so an empty transcript has to become an error here.
    if (texts.empty()) {
        return std::unexpected(cloud::unknown_error("Gemini generateContent returned no text"));
    }
    return joined(texts);
}

// Blocks for up to three requests in turn. The prompt is unnamed because neither stage sends one.
Result<TranscriptionResult> GeminiSttProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate,
    std::optional<std::string_view> /*prompt*/, std::optional<std::string_view> language) {
    const std::string audio_b64 = base64_encode(wav_from_samples(samples, sample_rate));

    TranscriptionResult result;
    // The result repeats the caller's language untrimmed; no language is read from the replies.
    if (language) result.language = std::string(*language);

    auto first = interactions_stage(audio_b64, language);
    if (first && *first && !text::is_blank(**first)) {
        result.text = std::move(**first);
        // Both confidences are fixed per stage, 0.9 here and 0.85 for the fallback, not measured
        // by the service.
        result.confidence = 0.9f;
        return result;
    }
    if (first) {
        log::info(kGeminiLogTarget,
                  "Gemini Interactions returned empty transcript; trying generateContent fallback");
    } else {
        const auto* fault = transcription_error(first.error());
        log::warn(kGeminiLogTarget,
                  "Gemini Interactions STT failed ({}); trying generateContent fallback",
                  fault ? fault->display() : first.error().to_string());
    }

    auto second = generate_content_stage(audio_b64, language);
    // The caller sees only the second failure; the first survives just in the log line above.
    if (!second) return std::unexpected(std::move(second.error()));
    result.text = std::move(*second);
    result.confidence = 0.85f;
    return result;
}

// Trims the key as authorised() does, so the check sends the same header value as a transcription.
net::Request gemini_key_check_request(std::string_view api_base, std::string_view api_key) {
    net::Request req = net::Request::get(std::string(api_base) + "/models");
    req.add_header("x-goog-api-key", std::string(text::trim(api_key)));
    return req;
}

}  // namespace orvel::stt
