#pragma once
// Reading Whisper-style transcription replies (the verbose shape with timed
// segments and words, or the plain shape with only "text"), dropping segments
// whose scores mark them as unreliable.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "stt/stt.hpp"

namespace orvel::stt {

struct WhisperVerboseOutcome {
    std::string text;
    std::string language;  // "unknown" when the reply has none
    std::vector<SttWord> words;
    float confidence = 0.9f;  // 0..1
};

// Fails with "verbose json: " and the reader's description for a body of the
// wrong shape.
Result<WhisperVerboseOutcome> whisper_verbose_outcome(std::string_view body);

// Seconds to whole milliseconds: negative and NaN give 0, rounded half away
// from zero, saturated at the largest 32-bit value.
std::uint32_t seconds_to_ms(double seconds);

}  // namespace orvel::stt
