#pragma once
// Real recordings for audio tests, made with espeak-ng and sox: speech, silence and
// tones as 16 kHz mono WAV (16-bit), raw s16le or raw f32le. Files are cached under
// <build>/test-cache/speech/ by a hash of what made them, so every test (and every
// later run) gets the same bytes without running the tools again. Files appear
// atomically, so parallel test processes may ask for the same recording.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

enum class AudioFormat {
    Wav,     // RIFF WAVE, 16 kHz, mono, 16-bit signed PCM
    RawS16,  // headerless 16 kHz mono signed 16-bit little-endian
    RawF32,  // headerless 16 kHz mono 32-bit float little-endian, in [-1, 1]
};

struct SpeechOptions {
    std::string voice = "en-us";
    int words_per_minute = 160;
    // Silence added before and after the speech.
    double lead_seconds = 0.0;
    double trail_seconds = 0.0;
};

class SpeechFixture {
public:
    static constexpr int kRate = 16000;

    // Uses <build>/test-cache/speech/, or the given folder.
    SpeechFixture();
    explicit SpeechFixture(std::filesystem::path cache_dir);

    const std::filesystem::path& cache_dir() const { return dir_; }

    // Throws std::runtime_error when espeak-ng or sox fail.
    std::filesystem::path speech(const std::string& text, AudioFormat format = AudioFormat::Wav,
                                 const SpeechOptions& options = {}) const;
    std::filesystem::path silence(double seconds, AudioFormat format = AudioFormat::Wav) const;
    // A sine tone; amplitude is a fraction of full scale.
    std::filesystem::path tone(double hertz, double seconds, AudioFormat format = AudioFormat::Wav,
                               double amplitude = 0.5) const;

    // Samples of a file made here: WAV (header skipped) or raw s16le.
    static std::vector<std::int16_t> read_s16(const std::filesystem::path& path);
    static std::vector<float> read_f32(const std::filesystem::path& path);
    // Root mean square of s16 samples as a fraction of full scale.
    static double rms(const std::vector<std::int16_t>& samples);

private:
    // The 16 kHz WAV for a key, made by `make` (which writes the given path) once.
    std::filesystem::path cached(const std::string& key, AudioFormat format,
                                 const std::vector<std::vector<std::string>>& make_wav) const;
    std::filesystem::path dir_;
};

}  // namespace orvel::test
