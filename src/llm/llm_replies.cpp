/*
 * Turns reply bodies of the three chat families, and single streamed chunks, into small records.
 * Each decoder hands jr::decode a reader that walks the parsed JSON, checks the shape of all
 * entries and keeps only the first useful one. A malformed later entry therefore fails the whole
 * reply even though its content would not be used. Finish reasons go through
 * provider_hit_length_limit, except in streamed chunks, which pass the reason on as it came.
 */
#include "llm/llm_replies.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include "common/json_strict.hpp"

namespace orvel::llm {
namespace {

using nlohmann::json;
namespace jr = json_read;

// An optional array: missing or null is none.
const json* nullable_array(const json& obj, std::string_view key) {
    const json* v = jr::member(obj, key);
    // Null is settled here, so opt_array sees only a value that is really there.
    if (!v || v->is_null()) return nullptr;
    return jr::opt_array(obj, key);
}

// An optional object: missing or null is none.
const json* nullable_object(const json& obj, std::string_view key) {
    const json* v = jr::member(obj, key);
    if (!v || v->is_null()) return nullptr;
    jr::expect_object(*v);
    return v;
}

// Throws instead of returning a Result, so it belongs inside a reader run by jr::decode. The
// reference points into the parsed document and is valid only as long as that is.
const json& required_object(const json& obj, std::string_view key) {
    const json* v = jr::member(obj, key);
    if (!v) throw jr::ShapeError("missing field `" + std::string(key) + "`");
    jr::expect_object(*v);
    return *v;
}

}  // namespace

// A plain cast of 0.2f gives 0.20000000298..., which would show up in the JSON. Writing the
// shortest decimal "0.2" and reading it back gives the double nearest to 0.2.
double json_float(float value) {
    std::array<char, 32> buffer{};
    // The last byte is held back for the terminator that strtod needs, because to_chars writes
    // none.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, value);
    if (ec != std::errc()) return value;
    *end = '\0';
    return std::strtod(buffer.data(), nullptr);
}

Result<PlainCompletion> decode_openai_reply(std::string_view body) {
    return jr::decode(body, [](const json& j) {
        jr::expect_object(j);
        PlainCompletion out;
        const json& choices = jr::req_array(j, "choices");
        bool first = true;
        // The loop goes on after the first choice only to check the others. An empty list is
        // accepted and gives an empty text with no length limit hit.
        for (const auto& choice : choices) {
            jr::expect_object(choice);
            const json& msg = required_object(choice, "message");
            jr::req_string(msg, "role");
            std::string content = jr::req_string(msg, "content");
            auto reason = jr::opt_string(choice, "finish_reason");
            if (first) {
                out.text = std::move(content);
                out.hit_length_limit = provider_hit_length_limit(reason);
                first = false;
            }
        }
        return out;
    });
}

// Blocks of other types may come before the text; they need only a "type". If no block has a
// usable text the reply still decodes, with an empty text.
Result<PlainCompletion> decode_anthropic_reply(std::string_view body) {
    return jr::decode(body, [](const json& j) {
        jr::expect_object(j);
        PlainCompletion out;
        bool found = false;
        for (const auto& block : jr::req_array(j, "content")) {
            jr::expect_object(block);
            const std::string type = jr::req_string(block, "type");
            auto text = jr::opt_string(block, "text");
            if (!found && type == "text" && text) {
                out.text = std::move(*text);
                found = true;
            }
        }
        out.hit_length_limit = provider_hit_length_limit(jr::opt_string(j, "stop_reason"));
        return out;
    });
}

Result<PlainCompletion> decode_gemini_reply(std::string_view body) {
    return jr::decode(body, [](const json& j) {
        jr::expect_object(j);
        PlainCompletion out;
        const json* candidates = nullable_array(j, "candidates");
        // A reply without candidates is an empty completion, not a failure.
        if (!candidates) return out;
        bool first_candidate = true;
        for (const auto& candidate : *candidates) {
            jr::expect_object(candidate);
            auto reason = jr::opt_string(candidate, "finishReason");
            std::optional<std::string> first_text;
            if (const json* content = nullable_object(candidate, "content")) {
                if (const json* parts = nullable_array(*content, "parts")) {
                    for (const auto& part : *parts) {
                        jr::expect_object(part);
                        // Each part must carry a "text", including those after the first, or the
                        // whole reply fails.
                        std::string t = jr::req_string(part, "text");
                        if (!first_text) first_text = std::move(t);
                    }
                }
            }
            // Only the first candidate counts, even when it has no text: the result is then empty
            // and does not fall back to the second.
            if (first_candidate) {
                out.text = first_text.value_or("");
                out.hit_length_limit = provider_hit_length_limit(reason);
                first_candidate = false;
            }
        }
        return out;
    });
}

// Callers can tell two cases apart: none means the payload could not be read, while a chunk with
// both fields unset is valid but carries nothing.
std::optional<StreamChunk> decode_stream_chunk(std::string_view payload) {
    auto chunk = jr::decode(payload, [](const json& j) {
        jr::expect_object(j);
        StreamChunk out;
        const json* choices = jr::opt_array(j, "choices");
        // Missing or empty choices make a valid chunk without content.
        if (!choices || choices->empty()) return out;
        bool first = true;
        for (const auto& choice : *choices) {
            jr::expect_object(choice);
            std::optional<std::string> content;
            // The delta may be absent, as on a choice that brings only a finish reason, but if
            // present it has to be an object.
            if (const json* delta = jr::member(choice, "delta")) {
                jr::expect_object(*delta);
                content = jr::opt_string(*delta, "content");
            }
            auto reason = jr::opt_string(choice, "finish_reason");
            if (first) {
                out.content = std::move(content);
                out.finish_reason = std::move(reason);
                first = false;
            }
        }
        return out;
    });
    if (!chunk) return std::nullopt;
    return std::move(*chunk);
}

}  // namespace orvel::llm
