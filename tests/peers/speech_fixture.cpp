/*
 * Turns a request for speech, silence or a tone into a file path, running the tools only when the
 * cache has no such file. The parameters are hashed into a file name, a 16 kHz WAV is made under
 * that name, and a raw format is then converted from the WAV. Both steps write to a temp file and
 * rename it, so a file under its final name is complete. The static readers turn such files back
 * into samples for measuring.
 */
#include "peers/speech_fixture.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// Bump when the way recordings are made changes, so stale cache entries are not used.
constexpr const char* kRecipeVersion = "1";

std::string hash_key(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The first 12 digest bytes become 24 hex characters, which keeps file names short and free of
    // characters from the text.
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < 12 && i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

const char* extension(AudioFormat format) {
    switch (format) {
        case AudioFormat::Wav: return ".wav";
        case AudioFormat::RawS16: return ".s16";
        case AudioFormat::RawF32: return ".f32";
    }
    return ".wav";
}

// A name no other process or thread uses for its half-made file.
fs::path temp_name(const fs::path& final_path) {
    static std::atomic<unsigned> counter{0};
    // The temp file sits in the target's folder, so the rename stays on one filesystem and is
    // atomic. For a.wav in process 4242 the first name is .a.wav.4242-0.tmp; the pid tells
    // processes apart and the counter tells threads apart.
    return final_path.parent_path() /
           fmt::format(".{}.{}-{}.tmp", final_path.filename().string(), getpid(), counter++);
}

void sox(const std::vector<std::string>& args) {
    // -D turns off dithering, whose random noise would make repeated conversions differ; -V1
    // leaves only failure messages.
    std::vector<std::string> argv{"sox", "-D", "-V1"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_checked(argv, 60s);
}

// Makes final_path through a temp file and a rename, unless it exists already.
void make_once(const fs::path& final_path, const std::function<void(const fs::path&)>& make) {
    // Two processes may both find the file missing and both make it. That costs time only: the
    // later rename replaces a complete file with another made from the same parameters.
    if (fs::exists(final_path)) return;
    const auto tmp = temp_name(final_path);
    try {
        make(tmp);
        fs::rename(tmp, final_path);
    } catch (...) {
        // With an error_code the removal cannot throw, so the caller gets the failure that really
        // stopped the work.
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
}

// sox applies format options to the file name that follows them, so these go after the input and
// before the output.
const std::vector<std::string> kWavOut = {"-r", "16000", "-c", "1",
                                          "-b", "16",    "-e", "signed-integer"};

std::filesystem::path derive(const fs::path& wav, AudioFormat format) {
    if (format == AudioFormat::Wav) return wav;
    // The raw file shares the WAV's key and differs only in extension, so the format need not be
    // part of the hash.
    auto out = fs::path(wav).replace_extension(extension(format));
    make_once(out, [&](const fs::path& tmp) {
        if (format == AudioFormat::RawS16)
            sox({wav.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L",
                 tmp.string()});
        else
            sox({wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L",
                 tmp.string()});
    });
    return out;
}

std::string read_le(const std::string& bytes, std::size_t at, std::size_t n) {
    // A range that runs past the end gives an empty string instead of a short one, which u32 turns
    // into 0.
    return at + n <= bytes.size() ? bytes.substr(at, n) : std::string();
}

std::uint32_t u32(const std::string& b, std::size_t at) {
    auto s = read_le(b, at, 4);
    if (s.size() < 4) return 0;
    // Little-endian: the bytes 24 08 00 00 (hex) give 0x0824, or 2084. The unsigned char casts
    // stop bytes from 0x80 up from being sign-extended over the higher bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

// The sample bytes of a WAV file (its "data" chunk), or the whole raw file.
std::string sample_bytes(const fs::path& path) {
    std::string bytes = read_file(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return bytes;
    // Chunks start after "RIFF", a 4-byte size and "WAVE". Each has a 4-byte name and a 4-byte
    // size before its content, and others may come before "data", so its place is searched for,
    // not assumed.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = u32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // A declared size larger than what is left in the file is cut to the bytes present.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8);
            return bytes.substr(at + 8, n);
        }
        // RIFF pads odd chunks to an even length: a 5-byte chunk at 12 puts the next one at 12 + 8
        // + 5 + 1 = 26.
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

SpeechFixture::SpeechFixture() : SpeechFixture(fs::path(ORVEL_BINARY_DIR) / "test-cache/speech") {}

SpeechFixture::SpeechFixture(std::filesystem::path cache_dir) : dir_(std::move(cache_dir)) {
    fs::create_directories(dir_);
}

std::filesystem::path SpeechFixture::speech(const std::string& text, AudioFormat format,
                                            const SpeechOptions& options) const {
    if (text.empty()) throw std::invalid_argument("speech: empty text");
    // Whatever shapes the sound must be in the key, or a changed option would get an old
    // recording. Times are rounded to four decimals here and in the sox call alike, so values
    // sharing a key also share their audio.
    const std::string key = hash_key(
        fmt::format("speech|{}|{}|{}|{:.4f}|{:.4f}|{}", kRecipeVersion, options.voice,
                    options.words_per_minute, options.lead_seconds, options.trail_seconds, text));
    const auto wav = dir_ / (key + ".wav");
    make_once(wav, [&](const fs::path& tmp) {
        // The text goes through a file: never parsed as an option, any length.
        const auto text_file = fs::path(tmp).concat(".txt");
        // Both side files extend the unique temp name, so parallel makers do not share them.
        const auto voice_wav = fs::path(tmp).concat(".voice.wav");
        write_file(text_file, text);
        try {
            run_checked(
                {"espeak-ng", "-v", options.voice, "-s", std::to_string(options.words_per_minute),
                 "-w", voice_wav.string(), "-f", text_file.string()},
                60s);
            // sox takes the type from the extension: say it, the temp name has none.
            std::vector<std::string> args{voice_wav.string()};
            args.insert(args.end(), kWavOut.begin(), kWavOut.end());
            args.insert(args.end(), {"-t", "wav", tmp.string()});
            if (options.lead_seconds > 0 || options.trail_seconds > 0) {
                // Effects such as pad must follow the output file on sox's command line.
                args.insert(args.end(), {"pad", fmt::format("{:.4f}", options.lead_seconds),
                                         fmt::format("{:.4f}", options.trail_seconds)});
            }
            sox(args);
        } catch (...) {
            // make_once removes only the path it handed out, so the two side files must be removed
            // here on failure too.
            std::error_code ec;
            fs::remove(text_file, ec);
            fs::remove(voice_wav, ec);
            throw;
        }
        std::error_code ec;
        fs::remove(text_file, ec);
        fs::remove(voice_wav, ec);
    });
    return derive(wav, format);
}

std::filesystem::path SpeechFixture::silence(double seconds, AudioFormat format) const {
    const std::string key = hash_key(fmt::format("silence|{}|{:.4f}", kRecipeVersion, seconds));
    const auto wav = dir_ / (key + ".wav");
    make_once(wav, [&](const fs::path& tmp) {
        // -n is sox's null input, an endless silence that trim cuts to the wanted length.
        std::vector<std::string> args{"-n"};
        args.insert(args.end(), kWavOut.begin(), kWavOut.end());
        args.insert(args.end(),
                    {"-t", "wav", tmp.string(), "trim", "0", fmt::format("{:.4f}", seconds)});
        sox(args);
    });
    return derive(wav, format);
}

std::filesystem::path SpeechFixture::tone(double hertz, double seconds, AudioFormat format,
                                          double amplitude) const {
    const std::string key = hash_key(
        fmt::format("tone|{}|{:.4f}|{:.4f}|{:.4f}", kRecipeVersion, hertz, seconds, amplitude));
    const auto wav = dir_ / (key + ".wav");
    make_once(wav, [&](const fs::path& tmp) {
        std::vector<std::string> args{"-n"};
        args.insert(args.end(), kWavOut.begin(), kWavOut.end());
        // synth makes the full-scale sine and vol scales it: amplitude 0.5 peaks at half of full
        // scale, for an rms of about 0.354.
        args.insert(args.end(),
                    {"-t", "wav", tmp.string(), "synth", fmt::format("{:.4f}", seconds), "sine",
                     fmt::format("{:.4f}", hertz), "vol", fmt::format("{:.4f}", amplitude)});
        sox(args);
    });
    return derive(wav, format);
}

std::vector<std::int16_t> SpeechFixture::read_s16(const std::filesystem::path& path) {
    const std::string bytes = sample_bytes(path);
    // An odd last byte is dropped.
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Going through uint16_t keeps the bit pattern: bytes FF FF become 0xFFFF, then -1.
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return out;
}

std::vector<float> SpeechFixture::read_f32(const std::filesystem::path& path) {
    // Unlike read_s16 this skips no header, so it fits RawF32 files only; a WAV's header would
    // come out as samples.
    const std::string bytes = read_file(path);
    std::vector<float> out(bytes.size() / 4);
    // The files are little-endian, as is every machine this runs on.
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

double SpeechFixture::rms(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return 0.0;
    double sum = 0;
    // Squares are summed as doubles, since a few loud samples would overflow an int: 32768 squared
    // is already 2^30.
    for (auto s : samples) sum += static_cast<double>(s) * s;
    // Dividing by 32768 makes full scale 1.0: samples all at 16384 or -16384 give 0.5.
    return std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

}  // namespace orvel::test
