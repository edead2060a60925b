// A spoken phrase (espeak-ng, resampled by sox) goes through the windowed
// strategy with the Groq provider against a stand-in that answers each window
// with its share of the phrase.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "audio/child_process.hpp"
#include "peers/test_env.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/strategy.hpp"
#include "stt_peers.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;

std::vector<float> speak(const std::string& phrase, const test::TempDir& dir) {
    const auto wav = (dir / "phrase.wav").string();
    const auto raw = (dir / "phrase.raw").string();
    auto said = audio::detail::run_tool({"espeak-ng", "-s", "150", "-w", wav, phrase}, {}, 30s);
    if (!said.succeeded()) return {};
    auto converted = audio::detail::run_tool({"sox", wav, "-r", "16000", "-c", "1", "-b", "16",
                                              "-e", "signed-integer", "-t", "raw", raw},
                                             {}, 30s);
    if (!converted.succeeded()) return {};
    const std::string bytes = test::read_file(raw);
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        samples[i] = static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f;
    }
    return samples;
}

std::vector<std::string> split_words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(WindowedSpeech, PhraseIsJoinedAcrossWindows) {
    const std::string phrase = "open the door and send an email to john before the meeting starts";
    test::TempDir dir("orvel-stt-speech");
    const auto samples = speak(phrase, dir);
    ASSERT_GT(samples.size(), 16000u * 2) << "espeak-ng and sox must make at least two seconds";

    // The windows the runner will send, to share the phrase out over them.
    const audio::VADProcessor vad(audio::VADConfig::for_preset(audio::VADPreset::Balanced));
    std::vector<SampleRange> segments;
    for (const auto& s : vad.process(samples)) segments.push_back({s.start, s.end});
    ASSERT_FALSE(segments.empty());
    const float window_sec = 1.0f;
    const std::size_t overlap = 4000;
    const auto windows = split_segments_by_max_duration(
        pack_segments(segments, window_samples_for(window_sec, 16000)),
        window_samples_for(window_sec, 16000), overlap);
    ASSERT_GE(windows.size(), 2u);

    const auto words = split_words(phrase);
    std::vector<std::string> shares(windows.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto& share = shares[std::min(i * windows.size() / words.size(), windows.size() - 1)];
        share += (share.empty() ? "" : " ") + words[i];
    }

    test::HttpServer server;
    std::atomic<std::size_t> next{0};
    server.on("POST", "/openai/v1/audio/transcriptions", [&](const test::ReceivedRequest&) {
        const std::size_t i = next++;
        return test::Reply::json(
            200, {{"text", i < shares.size() ? " " + shares[i] : ""}, {"language", "en"}});
    });
    auto groq = GroqProvider::create("gsk", 30s, {}, false, server.base_url());
    ASSERT_TRUE(groq);
    auto r = transcribe_with_strategy(*groq, samples, 16000, window_sec, vad, "en", "Orvel",
                                      catalog::StrategyKind::whisper_pack, overlap, std::nullopt);
    ASSERT_TRUE(r) << r.error().to_string();

    // Every window reaches back by the overlap, so none is too short to send.
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), windows.size());
    EXPECT_EQ(r->text, phrase);
    EXPECT_EQ(r->language, "en");
    // Each window is prompted with the previous window's words and the vocabulary.
    const auto first = reqs[0].parts();
    EXPECT_EQ(first.back().name, "prompt");
    EXPECT_EQ(first.back().data, "Orvel");
    EXPECT_EQ(reqs[1].parts().back().data, shares[0] + ", Orvel");
    // The first window's audio is exactly its samples.
    const std::size_t first_len =
        windows[0].end - (windows[0].start > overlap ? windows[0].start - overlap : 0);
    EXPECT_EQ(first[0].data.size(), 44 + 2 * first_len);
}

}  // namespace
}  // namespace orvel::stt
