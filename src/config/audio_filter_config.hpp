#pragma once
// Settings of the recording clean-up chain (high-pass, gate, compressor,
// normaliser). The preset is a label and an on/off switch; the chain reads
// only the values.
#include <cstdint>

namespace orvel::config {

enum class AudioFilterPreset : std::uint8_t { Off = 0, Light = 1, Moderate = 2, Custom = 3 };

struct AudioFilterConfig {
    bool enabled = true;
    AudioFilterPreset preset = AudioFilterPreset::Light;
    float highpass_cutoff_hz = 80.0f;
    float noise_gate_threshold_db = -45.0f;
    float compressor_ratio = 3.0f;
    float compressor_threshold_db = -18.0f;
    float normalize_target_db = -6.0f;

    bool operator==(const AudioFilterConfig&) const = default;
};

}  // namespace orvel::config
