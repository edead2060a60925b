// SpeechFixture: recordings in the promised formats, made once and then served
// from the cache.
#include <gtest/gtest.h>

#include <cmath>

#include "peers/peer_process.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

// Each test asks a SpeechFixture for a recording and checks the file it returns: header fields
// through the soxi tool, samples through the fixture's static readers. All but the last give the
// fixture a fresh temporary cache, so no recording from an earlier run can answer for it; the last
// uses the default folder. soxi strips trailing newlines so that its result compares as a plain
// string, and a failed run is recorded as a test failure while the output is still returned.
std::string soxi(const char* flag, const std::filesystem::path& file) {
    auto r = run_command({"soxi", flag, file.string()});
    EXPECT_TRUE(r.ok()) << r.describe();
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

TEST(SpeechFixture, SpeechComesInAllThreeFormatsWithTheSameSamples) {
    TempDir cache("orvel-speech");
    SpeechFixture speech(cache.path());
    const auto wav = speech.speech("hello world", AudioFormat::Wav);
    EXPECT_EQ(soxi("-t", wav), "wav");
    EXPECT_EQ(soxi("-r", wav), "16000");
    EXPECT_EQ(soxi("-c", wav), "1");
    EXPECT_EQ(soxi("-b", wav), "16");
    EXPECT_EQ(soxi("-e", wav), "Signed Integer PCM");

    const auto samples = SpeechFixture::read_s16(wav);
    ASSERT_GT(samples.size(), 8000u) << "under half a second of speech";
    EXPECT_GT(SpeechFixture::rms(samples), 0.02) << "speech is not silence";

    const auto s16 = speech.speech("hello world", AudioFormat::RawS16);
    EXPECT_EQ(SpeechFixture::read_s16(s16), samples) << "raw s16 holds the WAV's samples";

    const auto f32 = speech.speech("hello world", AudioFormat::RawF32);
    // Raw f32 has no header, so the size is exactly four bytes for each sample.
    EXPECT_EQ(std::filesystem::file_size(f32), samples.size() * 4);
    const auto floats = SpeechFixture::read_f32(f32);
    // Must hold before the loop, which indexes both vectors with one counter.
    ASSERT_EQ(floats.size(), samples.size());
    double worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        worst = std::max(worst, std::abs(floats[i] - samples[i] / 32768.0));
    // One 16-bit step is 1/32768, about 0.00003, so the limit leaves room for roughly three steps
    // of rounding.
    EXPECT_LT(worst, 1e-4) << "f32 is the same signal scaled to [-1, 1]";
}

TEST(SpeechFixture, TheCacheServesTheSameFileAndTellsRecipesApart) {
    TempDir cache("orvel-speech");
    SpeechFixture speech(cache.path());
    const auto first = speech.speech("open the door");
    // The time is kept along with the bytes because a remade file could have identical contents.
    const auto made = std::filesystem::last_write_time(first);
    const auto bytes = read_file(first);

    // A second object on the same folder shares no memory with the first, so a hit has to come
    // from what is on disk.
    SpeechFixture again(cache.path());
    const auto second = again.speech("open the door");
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::filesystem::last_write_time(second), made) << "the file was made again";
    EXPECT_EQ(read_file(second), bytes);

    SpeechOptions slow;
    slow.words_per_minute = 100;
    SpeechOptions other_voice;
    other_voice.voice = "en-gb";
    const auto slower = speech.speech("open the door", AudioFormat::Wav, slow);
    EXPECT_NE(slower, first);
    // A different path alone would only show that the speed is part of the cache key; the greater
    // length shows that it also changed the speech.
    EXPECT_GT(SpeechFixture::read_s16(slower).size(), SpeechFixture::read_s16(first).size());
    EXPECT_NE(speech.speech("open the door", AudioFormat::Wav, other_voice), first);
    EXPECT_NE(speech.speech("open the window"), first);
    // Only finished files are left in the cache.
    for (const auto& entry : std::filesystem::directory_iterator(cache.path()))
        EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();
}

TEST(SpeechFixture, LeadingSilenceComesBeforeTheSpeech) {
    TempDir cache("orvel-speech");
    SpeechFixture speech(cache.path());
    SpeechOptions padded;
    padded.lead_seconds = 0.5;
    padded.trail_seconds = 0.25;
    const auto plain = SpeechFixture::read_s16(speech.speech("send an email"));
    const auto with_pad =
        SpeechFixture::read_s16(speech.speech("send an email", AudioFormat::Wav, padded));
    // At 16000 samples a second, 0.5 s of lead is 8000 samples and 0.25 s of trail is 4000.
    EXPECT_EQ(with_pad.size(), plain.size() + 8000 + 4000);
    // ASSERT stops at the first wrong sample instead of reporting up to 8000 of them.
    for (std::size_t i = 0; i < 8000; ++i) ASSERT_EQ(with_pad[i], 0) << "sample " << i;
}

TEST(SpeechFixture, SilenceAndTonesHaveTheAskedLengthAndLevel) {
    TempDir cache("orvel-speech");
    SpeechFixture speech(cache.path());
    const auto quiet = SpeechFixture::read_s16(speech.silence(0.75, AudioFormat::RawS16));
    // 0.75 s at 16000 samples a second.
    ASSERT_EQ(quiet.size(), 12000u);
    for (auto s : quiet) ASSERT_EQ(s, 0);

    const auto tone = SpeechFixture::read_s16(speech.tone(440, 1.0, AudioFormat::Wav, 0.5));
    ASSERT_EQ(tone.size(), 16000u);
    // A sine of amplitude A has an RMS of A divided by the square root of 2, here about 0.354. rms
    // therefore reports on a scale where full level is 1, although the samples are 16-bit
    // integers.
    EXPECT_NEAR(SpeechFixture::rms(tone), 0.5 / std::sqrt(2.0), 0.01);

    const auto tone_f32 = SpeechFixture::read_f32(speech.tone(440, 1.0, AudioFormat::RawF32, 0.5));
    ASSERT_EQ(tone_f32.size(), 16000u);
    float peak = 0;
    for (float v : tone_f32) peak = std::max(peak, std::abs(v));
    // A 440 Hz cycle spans about 36 samples, so some sample falls close enough to the crest for
    // this tolerance.
    EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST(SpeechFixture, TextIsNeverTakenForAnOption) {
    TempDir cache("orvel-speech");
    SpeechFixture speech(cache.path());
    const auto marker = cache.path() / "ran";
    // The text begins like an option and contains a command substitution. A shell that expanded it
    // would create the marker file, and a program that took it for a flag would not speak it,
    // which the level check would notice.
    const auto wav = speech.speech("--help me; $(touch " + marker.string() + ")");
    EXPECT_GT(SpeechFixture::rms(SpeechFixture::read_s16(wav)), 0.02);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SpeechFixture, DefaultCacheLivesInTheBuildTree) {
    SpeechFixture speech;
    EXPECT_EQ(speech.cache_dir(), std::filesystem::path(ORVEL_BINARY_DIR) / "test-cache/speech");
    // Makes or reuses a real recording, so the folder is checked for the file itself and not just
    // for the reported setting.
    const auto wav = speech.speech("hello world");
    EXPECT_EQ(wav.parent_path(), speech.cache_dir());
}

}  // namespace
}  // namespace orvel::test
