/*
 * Checks WAV decoding on files built byte by byte in memory, and the playing of cue sounds through
 * a path resolver with an optional completion callback. The decoding tests vary the header fields
 * and compare the format, frame data and refusals. The cue tests separate two failures: a path
 * that cannot be resolved fails the call itself and drops the callback, while a file that cannot
 * be read is logged and the callback still runs. A counting probe observes the callbacks, with
 * short waits to catch a late or repeated one.
 */
#include "audio/playback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/wav.hpp"
#include "peers/captured_log.hpp"
#include "peers/test_env.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                    std::uint16_t bits, std::size_t data_bytes,
                                    bool odd_chunk = false) {
    std::vector<std::uint8_t> b;
    // WAV fields are little-endian, so the lowest byte goes first whatever the byte order of the
    // host.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag4 = [&](const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag4("RIFF");
    // The RIFF size stays zero. The tests expect these files to decode, so the reader must not
    // depend on this field.
    put32(0);
    tag4("WAVE");
    if (odd_chunk) {
        tag4("LIST");
        // The chunk declares 3 bytes but occupies 4, as RIFF pads odd chunks to an even length. A
        // reader that skips just 3 would look for "fmt " one byte too early.
        put32(3);
        for (char c : {'a', 'b', 'c', '\0'}) b.push_back(static_cast<std::uint8_t>(c));  // padded
    }
    tag4("fmt ");
    put32(16);
    put16(tag);
    put16(channels);
    put32(rate);
    // Bytes per second: 44100 Hz, 2 channels and 24 bits give 264600. The block size after it is 6
    // for the same format.
    put32(rate * channels * bits / 8);
    put16(static_cast<std::uint16_t>(channels * bits / 8));
    put16(bits);
    tag4("data");
    put32(static_cast<std::uint32_t>(data_bytes));
    for (std::size_t i = 0; i < data_bytes; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

TEST(Wav, ReadsTheCommonEncodings) {
    struct Case {
        std::uint16_t tag, channels, bits;
        alsa::SampleFormat format;
        std::uint32_t bytes_per_sample;
    };
    // The 24-bit case is reported as I32 with 3 bytes per sample, so the stride through the data
    // has to come from bytes_per_sample and not from the format.
    const Case cases[] = {
        {1, 1, 16, alsa::SampleFormat::I16, 2}, {1, 2, 8, alsa::SampleFormat::U8, 1},
        {1, 2, 24, alsa::SampleFormat::I32, 3}, {1, 1, 32, alsa::SampleFormat::I32, 4},
        {3, 2, 32, alsa::SampleFormat::F32, 4}, {3, 1, 64, alsa::SampleFormat::F64, 8},
    };
    for (const auto& c : cases) {
        const auto b = wav_bytes(c.tag, c.channels, 44100, c.bits, 1200, true);
        auto s = decode_wav(b);
        ASSERT_TRUE(s) << c.bits << ": " << s.error().message();
        EXPECT_EQ(s->format, c.format);
        EXPECT_EQ(s->bytes_per_sample, c.bytes_per_sample);
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->sample_rate, 44100u);
        const std::size_t frame = c.bytes_per_sample * c.channels;
        // Only whole frames may remain. The frames here take 2, 4, 6 or 8 bytes, all of which
        // divide 1200, so the full data is expected.
        EXPECT_EQ(s->data.size(), 1200 / frame * frame);
    }
}

TEST(Wav, RefusesWhatIsNotAudio) {
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'},
        wav_bytes(2, 1, 8000, 4, 100),   // ADPCM
        wav_bytes(1, 1, 8000, 12, 100),  // odd PCM size
        wav_bytes(1, 0, 8000, 16, 100),  // no channels
        wav_bytes(1, 1, 0, 16, 100),     // no rate
    };
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(decode_wav(bad[i])) << i;
    auto truncated = wav_bytes(1, 1, 8000, 16, 100);
    // The header still announces 100 bytes while 50 are present; the decoder must keep those 50
    // instead of refusing the file.
    truncated.resize(truncated.size() - 50);  // data shorter than its header says
    auto s = decode_wav(truncated);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->data.size(), 50u);
}

// The callback holds a pointer to the probe, so the probe must outlive any playback it was given
// to. The counter is atomic because the callback may run on another thread while the test polls.
struct CallbackProbe {
    std::atomic<int> calls{0};
    SoundCallback make() {
        return [this] { calls.fetch_add(1); };
    }
    bool wait_for(int n, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (calls.load() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        // Read once more after the loop, so a call that lands just as the time runs out still
        // counts.
        return calls.load() >= n;
    }
};

TEST(CueSound, RefusedPathFailsAtOnceAndDropsTheCallback) {
    CallbackProbe probe;
    ResourceResolver refuse = [](const std::filesystem::path&) -> Result<std::filesystem::path> {
        return fail("resource folder unknown");
    };
    auto r = play_sound_with_callback(refuse, "dictation-ended", probe.make());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to resolve sound path: resource folder unknown");
    // Names that climb out of the folder, contain a slash, are empty, or use capitals and a space
    // must all be refused before any file is opened.
    for (const char* name : {"../etc/passwd", "a/b", "", "Dictation Started"}) {
        auto bad =
            play_sound_with_callback(resource_folder_resolver("/usr/share"), name, probe.make());
        ASSERT_FALSE(bad) << name;
        EXPECT_TRUE(bad.error().message().starts_with("Failed to resolve sound path: ")) << name;
    }
    // A dropped callback can only be shown by waiting: a call made late by mistake has 50 ms to
    // appear.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.calls.load(), 0);
}

TEST(CueSound, MissingFileLogsAndStillCallsBackOnce) {
    auto& log = test::CapturedLog::instance();
    // The captured log is one shared instance, so lines left by earlier tests would upset the
    // count below.
    log.clear();
    test::TempDir dir;
    CallbackProbe probe;
    auto r = play_sound_with_callback(resource_folder_resolver(dir.path()), "dictation-ended",
                                      probe.make());
    // The name resolves, so the call succeeds although the folder is empty; the read error shows
    // up only in the log.
    ASSERT_TRUE(r);
    ASSERT_TRUE(probe.wait_for(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.calls.load(), 1);
    auto lines = log.starting_with("Failed to read sound file ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].target, kPlaybackLogTarget);
    EXPECT_NE(lines[0].message.find("dictation-ended.wav\""), std::string::npos)
        << lines[0].message;
}

TEST(CueSound, NoCallbackIsFine) {
    test::TempDir dir;
    EXPECT_TRUE(
        play_sound_with_callback(resource_folder_resolver(dir.path()), "started-in-background"));
}

}  // namespace
}  // namespace orvel::audio
