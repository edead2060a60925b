#pragma once
// The reply records of the three chat families, read strictly: a required
// member that is missing or of the wrong type fails the whole reply. For the
// clients of this folder only.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "llm/chat_completion.hpp"

namespace orvel::llm {

// The float as the double of its shortest decimal form: 0.2f is sent as 0.2.
double json_float(float value);

// The first choice's message content and its finish reason.
Result<PlainCompletion> decode_openai_reply(std::string_view body);
// The first block of type "text" that carries a text, and the stop reason.
Result<PlainCompletion> decode_anthropic_reply(std::string_view body);
// The first part of the first candidate, and that candidate's finish reason.
Result<PlainCompletion> decode_gemini_reply(std::string_view body);

// One streamed chunk: the first choice's delta text and finish reason. None
// when the payload is not a chunk.
struct StreamChunk {
    std::optional<std::string> content;
    std::optional<std::string> finish_reason;
};
std::optional<StreamChunk> decode_stream_chunk(std::string_view payload);

}  // namespace orvel::llm
