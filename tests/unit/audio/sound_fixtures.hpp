#pragma once
// Test signals: made with espeak-ng and sox (real speech and real noise) or
// generated here.
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::test {

// Runs argv (no shell) and returns its standard output; empty on failure.
std::string run_capture(const std::vector<std::string>& argv);

// A spoken sentence as 16 kHz mono floats.
std::vector<float> espeak_speech_16k(const std::string& text, const std::string& voice = "en");
// `sox -n ... synth <secs> <args...>` as 16 kHz mono floats.
std::vector<float> sox_synth_16k(double seconds, const std::vector<std::string>& synth_args);

std::vector<float> sine(double freq, double rate, std::size_t n, float amplitude = 0.5f);

}  // namespace orvel::test
