#pragma once
// A small RIFF/WAVE reader for the cue sounds: PCM 8/16/24/32-bit, IEEE
// float 32/64-bit and the extensible form of both.
#include <cstdint>
#include <span>

#include "audio/alsa_layer.hpp"
#include "common/error.hpp"

namespace orvel::audio {

// Recognises the format from the content; fails on anything that is not a
// readable WAVE file.
Result<alsa::PcmSound> decode_wav(std::span<const std::uint8_t> bytes);

}  // namespace orvel::audio
