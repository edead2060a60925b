#pragma once
// `PolishRejectReason`: why a language model's answer to a polish must not be
// inserted. The timing record stores it by its text.
#include <cstdint>
#include <string_view>

namespace orvel::llm {

enum class PolishRejectReason : std::uint8_t {
    chat_reply,
    replaced_speech,
    invented_wrapper,
    added_content,
    unknown
};

// "chat_reply", "replaced_speech", "invented_wrapper", "added_content", "unknown".
std::string_view reject_reason_text(PolishRejectReason reason);
// One of the five texts; any other text reads as unknown.
PolishRejectReason read_reject_reason(std::string_view text);

}  // namespace orvel::llm
