#pragma once
// Ogg Opus (RFC 7845) in memory, on libopus and libogg's page framing. Our
// own writer and reader rather than libopusenc/libopusfile: those resample
// to 48 kHz, while recordings are encoded and decoded at their own rate.
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace orvel::history::ogg_opus {

// The rates the Opus codec takes directly.
bool is_opus_rate(std::uint32_t rate);

// Mono, voice application, 32 kbit/s, 20 ms frames. The final granule
// position is samples x (48000 / rate) + pre-skip, so a reader drops the
// padding that flushed the encoder's delay. `rate` must be an Opus rate.
Result<std::vector<std::uint8_t>> encode(std::span<const float> samples, std::uint32_t rate);

struct Decoded {
    std::vector<float> samples;  // the first channel
    std::uint32_t sample_rate = 0;
    // From the identification header and the last page, in 48 kHz units.
    std::uint16_t pre_skip = 0;
    std::int64_t final_granule = -1;
};

// Decodes at the header's input rate when Opus takes it, else at 48 kHz;
// pre-skip and the end trim are converted from 48 kHz units to that rate.
Result<Decoded> decode(std::span<const std::uint8_t> bytes);

}  // namespace orvel::history::ogg_opus
