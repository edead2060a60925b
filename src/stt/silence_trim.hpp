#pragma once
// Filters that drop words a speech service returned for stretches of the
// recording that hold no speech, judged from the samples under each word's
// time stamps. The windowed strategy runs both on every window, in this order.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stt/stt.hpp"

namespace orvel::stt {

// Removes a closing "thank you" (repeatedly) whose two words lie over audio
// that is too quiet, too short or outside the recording. Word times are
// relative to `samples`; removed words leave `words`.
std::string strip_trailing_silence_hallucination(std::string_view text, std::vector<SttWord>& words,
                                                 std::span<const float> samples,
                                                 float amplitude_threshold,
                                                 std::uint32_t sample_rate);

// Removes runs of three or more consecutive words that all lie over silence,
// when the run can be found in the text.
std::string strip_silent_word_runs(std::string_view text, std::vector<SttWord>& words,
                                   std::span<const float> samples, float amplitude_threshold,
                                   std::uint32_t sample_rate);

// The word's ASCII letters, lower-cased ("Thank," -> "thank").
std::string norm_word_alpha(std::string_view word);

}  // namespace orvel::stt
