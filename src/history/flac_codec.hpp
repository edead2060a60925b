#pragma once
// FLAC in memory on libFLAC: one channel, 16 bits, 4096-sample blocks when
// writing; any channel count and depth when reading (the first channel).
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace orvel::history::flac_codec {

// Errors begin "flac config: ", "flac encode: " or "flac write: ".
Result<std::vector<std::uint8_t>> encode(std::span<const std::int16_t> samples, std::uint32_t rate);

struct Decoded {
    std::vector<float> samples;  // first channel, sample / 2^(bits - 1)
    std::uint32_t sample_rate = 0;
};

Result<Decoded> decode(std::span<const std::uint8_t> bytes);

}  // namespace orvel::history::flac_codec
