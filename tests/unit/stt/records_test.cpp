/*
 * Pins down the plain records of the speech code: the error type with its two text forms, the JSON
 * form of a word, the result defaults, and the bytes of the WAV data built for upload. Errors are
 * also sent through the general error type and recovered from it. The WAV cases read header fields
 * back by byte offset, and then require the direct float path to match the path that converts
 * first and wraps afterwards.
 */
#include <gtest/gtest.h>

#include "stt/cloud/groq.hpp"
#include "stt/stt.hpp"

namespace orvel::stt {
namespace {

TEST(TranscriptionError, DisplayAndRetriableBounds) {
    struct Case {
        int status;
        bool retriable;
    };
    // Status 429 and the range 500 to 599 are retriable. 499 and 600 sit just outside that range
    // and check both of its ends.
    const Case cases[] = {{429, true},  {503, true},  {500, true},  {599, true},
                          {404, false}, {499, false}, {600, false}, {401, false}};
    for (const auto& c : cases) {
        const auto e = TranscriptionError::api(static_cast<std::uint16_t>(c.status));
        EXPECT_EQ(e.retriable, c.retriable) << c.status;
        EXPECT_EQ(e.display(), "API error status " + std::to_string(c.status) +
                                   " (retriable: " + (c.retriable ? "true" : "false") + ")");
    }
    EXPECT_EQ(TranscriptionError::network(true).display(), "Network error (retriable: true)");
    EXPECT_EQ(TranscriptionError::local(false).display(),
              "Local server error (server_down: false)");
    EXPECT_EQ(TranscriptionError::unknown("boom").display(), "boom");
    EXPECT_EQ(TranscriptionError::unknown("").display(), "");
}

TEST(TranscriptionError, DebugFormAndRecoveryFromTheGeneralError) {
    EXPECT_EQ(TranscriptionError::api(429).debug(), "Api { status: 429, retriable: true }");
    EXPECT_EQ(TranscriptionError::network(false).debug(), "Network { retriable: false }");
    EXPECT_EQ(TranscriptionError::local(true).debug(), "Local { server_down: true }");
    // The debug form escapes quotes and newlines. The expected value is a raw string, so its
    // backslashes are literal characters.
    EXPECT_EQ(TranscriptionError::unknown("say \"hi\"\n").debug(), R"(Unknown("say \"hi\"\n"))");

    Error e = TranscriptionError::api(503).to_error();
    // Added context must not hide the typed fault. It is still found afterwards, and root() still
    // gives the innermost message without the context.
    e.context("transcription failed");
    const TranscriptionError* fault = transcription_error(e);
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->kind, TranscriptionError::Kind::Api);
    EXPECT_TRUE(fault->retriable);
    EXPECT_EQ(e.root(), "API error status 503 (retriable: true)");
    EXPECT_EQ(transcription_error(Error("cancelled")), nullptr);
}

TEST(SttWord, JsonMembersInOrder) {
    const SttWord w{"hi", 0, 250, 2};
    EXPECT_EQ(to_json(w).dump(), R"({"text":"hi","start_ms":0,"end_ms":250,"piece":2})");
    EXPECT_EQ(words_to_json({w, w}).size(), 2u);
}

TEST(TranscriptionResult, Defaults) {
    const TranscriptionResult r;
    EXPECT_EQ(r.language, "unknown");
    EXPECT_FALSE(r.cold_start_ms);
    EXPECT_FLOAT_EQ(r.confidence, 0.9f);
}

// Reads four bytes as a little-endian number, starting from the highest byte. The cast to unsigned
// char stops bytes of 0x80 and above from being sign-extended into the upper bits. The caller must
// make sure that at + 3 lies inside the string.
std::uint32_t record_u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

std::uint16_t u16_at(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

TEST(CreateWav, HeaderBytes) {
    const std::string empty = create_wav({}, 16000, 1);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 with no samples, and 36
    // + 6 = 42 for the three samples below.
    EXPECT_EQ(record_u32_at(empty, 4), 36u);
    EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(record_u32_at(empty, 16), 16u);
    EXPECT_EQ(u16_at(empty, 20), 1u);
    EXPECT_EQ(u16_at(empty, 22), 1u);
    EXPECT_EQ(record_u32_at(empty, 24), 16000u);
    // Bytes per second are rate times channels times 2 bytes: 16000 * 1 * 2.
    EXPECT_EQ(record_u32_at(empty, 28), 32000u);
    EXPECT_EQ(u16_at(empty, 32), 2u);
    EXPECT_EQ(u16_at(empty, 34), 16u);
    EXPECT_EQ(empty.substr(36, 4), "data");
    EXPECT_EQ(record_u32_at(empty, 40), 0u);

    const std::int16_t three[] = {1, -2, 32767};
    const std::string wav = create_wav(three, 16000, 1);
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(record_u32_at(wav, 4), 42u);
    EXPECT_EQ(record_u32_at(wav, 40), 6u);
    // Samples start at byte 44 and take 2 bytes each, so the second one is at 46.
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 46)), -2);

    const std::string stereo = create_wav(three, 44100, 2);
    EXPECT_EQ(record_u32_at(stereo, 28), 44100u * 4);
    EXPECT_EQ(u16_at(stereo, 32), 4u);
}

// The one-pass WAV of the upload path is byte for byte the two-step one.
TEST(CreateWav, OnePassFromFloatsEqualsConvertThenWrap) {
    // Covers no samples, values outside -1 to 1, NaN, both infinities, and an odd count of 48001
    // samples, so that the two paths must agree on special values as well as on length.
    const std::vector<std::vector<float>> cases = {
        {},
        {0.0f},
        {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, NAN, INFINITY, -INFINITY, 0.99999f, -0.00001f},
        std::vector<float>(16000 * 3 + 1, 0.25f),
    };
    for (std::uint32_t rate : {16000u, 44100u}) {
        for (const auto& c : cases) {
            EXPECT_EQ(wav_from_samples(c, rate), create_wav(floats_to_pcm16(c), rate, 1))
                << c.size() << " samples at " << rate;
        }
    }
}

TEST(CreateWav, SampleConversion) {
    const float in[] = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 1.5f, -2.0f, 0.99999f, NAN, 0.0f};
    // Input is clamped to -1..1 and scaled by 32767, so -1 gives -32767 and -32768 does not occur.
    // The fraction is cut off, not rounded: 0.5 * 32767 = 16383.5 becomes 16383, and 0.99999
    // becomes 32766. NaN turns into 0.
    const std::vector<std::int16_t> want = {32767, -32767, 16383, 32767, -32767,
                                            32767, -32767, 32766, 0,     0};
    EXPECT_EQ(floats_to_pcm16(in), want);
}

}  // namespace
}  // namespace orvel::stt
