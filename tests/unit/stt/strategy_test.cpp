/*
 * Runs the transcription strategies against a scripted provider and synthetic audio. Speech
 * segments are found first; then they are either packed into windows with one request each, or
 * glued together for a single request. The provider records its requests, so the cases can check
 * which samples, prompt and language went out and how the replies were merged into one result. The
 * window arithmetic and the prompt passed from one window to the next are also tested on their
 * own. Some cases read a shared captured log, which they clear before the run they measure.
 */
#include "stt/strategy.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "peers/captured_log.hpp"

namespace orvel::stt {
namespace {

using catalog::StrategyKind;

constexpr std::uint32_t kStrategyRate = 16000;

// A provider that answers from a script and remembers what it was sent.
class ScriptedProvider final : public STTProvider {
public:
    // The samples are kept as a bare pointer and a size, so the pointer may be used only while the
    // audio it refers to is alive. The prompt and language arrive as views and are copied into
    // strings, which lets them be checked after the run.
    struct Call {
        const float* data;
        std::size_t size;
        std::optional<std::string> prompt;
        std::optional<std::string> language;
    };
    using Script = std::function<Result<TranscriptionResult>(std::size_t index, const Call&)>;

    explicit ScriptedProvider(Script script) : script_(std::move(script)) {}

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t, std::optional<std::string_view> prompt,
        std::optional<std::string_view> language) override {
        Call c{samples.data(), samples.size(), {}, {}};
        if (prompt) c.prompt = std::string(*prompt);
        if (language) c.language = std::string(*language);
        // The call is recorded before the script runs, so its index is size - 1, and a request
        // whose script fails or cancels is still counted.
        calls.push_back(c);
        return script_(calls.size() - 1, c);
    }
    bool requires_internet() const override { return false; }
    std::string_view name() const override { return "scripted"; }

    std::vector<Call> calls;

private:
    Script script_;
};

TranscriptionResult said(std::string text, std::vector<SttWord> words = {}, float conf = 0.8f,
                         std::string lang = "en") {
    TranscriptionResult r;
    r.text = std::move(text);
    r.words = std::move(words);
    r.confidence = conf;
    r.language = std::move(lang);
    return r;
}

// Silence with loud blocks; frame-aligned blocks give exact speech segments
// with a detector that adds no padding.
std::vector<float> recording(std::size_t total,
                             std::vector<std::pair<std::size_t, std::size_t>> loud) {
    std::vector<float> s(total, 0.0f);
    for (auto [a, b] : loud) {
        // Block ends are exclusive and must not exceed the total, since nothing here checks them.
        for (std::size_t i = a; i < b; ++i) s[i] = (i % 2) ? 0.5f : -0.5f;
    }
    return s;
}

audio::VADProcessor exact_detector() {
    return audio::VADProcessor(audio::VADConfig{0.3, 0.25, 0.0, 0.02f});
}

// One run's inputs with usual defaults; calling the object performs the run. It owns the samples,
// so pointers recorded by the provider can be compared with them as long as this object lives and
// its samples are not changed.
struct StrategyRun {
    std::vector<float> samples;
    float window_sec = 30.0f;
    std::size_t overlap = 16000;
    StrategyKind strategy = StrategyKind::whisper_pack;
    std::optional<std::string> vocab = std::nullopt;
    std::optional<runtime::CancellationToken> cancel = std::nullopt;

    Result<TranscriptionResult> operator()(ScriptedProvider& p) const {
        const auto vad = exact_detector();
        return transcribe_with_strategy(
            p, samples, kStrategyRate, window_sec, vad, std::string_view("en"),
            vocab ? std::optional<std::string_view>(*vocab) : std::nullopt, strategy, overlap,
            cancel);
    }
};

// Turns a recorded pointer back into a sample range of the recording. This works only when the
// request is a slice of this very run's samples, as with windows. The single request sends a
// separate glued buffer, for which the subtraction would be meaningless.
std::pair<std::size_t, std::size_t> covered(const StrategyRun& run,
                                            const ScriptedProvider::Call& c) {
    const auto from = static_cast<std::size_t>(c.data - run.samples.data());
    return {from, from + c.size};
}

TEST(WindowMath, SplitAndPack) {
    // Each piece starts 128000 - 16000 = 112000 samples after the one before, so neighbours share
    // 16000 samples. The last piece ends with the segment and may be shorter.
    const SampleRange one[] = {{0, 320000}};
    EXPECT_EQ(split_segments_by_max_duration(one, 128000, 16000),
              (std::vector<SampleRange>{{0, 128000}, {112000, 240000}, {224000, 320000}}));
    // The second segment is empty and disappears, while the first fits and passes through
    // unchanged.
    const SampleRange fits[] = {{5, 100}, {200, 200}};
    EXPECT_EQ(split_segments_by_max_duration(fits, 1000, 10), (std::vector<SampleRange>{{5, 100}}));

    // The reversed segment is ignored. The first and third span 900 samples together and share a
    // pack. Adding the last would span 2000, so it starts a new pack, and it stays whole although
    // its own 1050 samples exceed the limit: packing does not split.
    const SampleRange segs[] = {{0, 100}, {150, 140}, {300, 900}, {950, 2000}};
    EXPECT_EQ(pack_segments(segs, 1000), (std::vector<SampleRange>{{0, 900}, {950, 2000}}));

    EXPECT_EQ(window_samples_for(8.0f, kStrategyRate), 128000u);
    // 0.2 s would be 3200 samples, which is raised to one second.
    EXPECT_EQ(window_samples_for(0.2f, kStrategyRate), 16000u);  // never under a second
    EXPECT_EQ(window_samples_for(NAN, kStrategyRate), 16000u);
    // A rate of zero counts as 1, so 2.5 s gives 2.5 samples, rounded to 3.
    EXPECT_EQ(window_samples_for(2.5f, 0), 3u);  // halves round away from zero
}

TEST(ChainedPrompt, TailVocabularyAndCap) {
    EXPECT_EQ(chained_window_prompt(std::nullopt, "Orvel"), "Orvel");
    EXPECT_EQ(chained_window_prompt(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(chained_window_prompt("   ", "Orvel"), "Orvel");
    EXPECT_EQ(chained_window_prompt("a  b\tc", std::nullopt), "a b c");

    std::string many;
    // Only the last 20 words of the previous text are carried on, so w1 to w5 drop out.
    for (int i = 1; i <= 25; ++i) many += "w" + std::to_string(i) + " ";
    EXPECT_EQ(chained_window_prompt(many, "Orvel, Sway"),
              "w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25, "
              "Orvel, Sway");

    // Over 800 characters the front is cut; a cut leaving ", " in front drops it.
    const std::string vocab(799, 'v');
    // "tail, " plus 799 characters make 805. Cutting 5 from the front leaves a lone space, which
    // is dropped as well.
    EXPECT_EQ(chained_window_prompt("tail", vocab), vocab);
    const std::string vocab2(797, 'v');
    // Here the total is 803, so 3 characters go and the "l" survives. The vocabulary at the end is
    // kept whole in both cases.
    EXPECT_EQ(chained_window_prompt("tail", vocab2), "l, " + vocab2);
}

TEST(Strategy, NoSpeechCallsNothing) {
    ScriptedProvider p([](std::size_t, const auto&) { return said("x"); });
    for (auto strategy : {StrategyKind::whisper_pack, StrategyKind::single_shot}) {
        StrategyRun run{.samples = std::vector<float>(48000, 0.0f), .strategy = strategy};
        test::CapturedLog::instance().clear();
        auto r = run(p);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, "");
        EXPECT_EQ(r->language, "unknown");
        // A confidence of 0 marks a run in which no speech was found. When speech is found but its
        // window is too short to send, the next test expects the default 0.9 instead.
        EXPECT_FLOAT_EQ(r->confidence, 0.0f);
        EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                      std::string("STT strategy=") + std::string(catalog::strategy_name(strategy)) +
                      " vad_segments=0 stt_skipped=true reason=no_speech_detected"),
                  1u);
    }
    EXPECT_TRUE(p.calls.empty());
}

TEST(Strategy, WindowsShorterThanATenthOfASecondAreSkipped) {
    ScriptedProvider p([](std::size_t, const auto&) { return said("x"); });
    // The loud block is 960 samples, or 60 ms, below the 1600 samples that make a tenth of a
    // second.
    StrategyRun run{.samples = recording(16000, {{0, 960}}), .overlap = 1};
    auto r = run(p);
    ASSERT_TRUE(r);
    EXPECT_TRUE(p.calls.empty());
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(r->language, "unknown");
    EXPECT_FLOAT_EQ(r->confidence, 0.9f);
}

TEST(Strategy, NearbySegmentsShareOneRequestWithTheSilenceBetween) {
    ScriptedProvider p([](std::size_t, const auto&) { return said("hello there"); });
    StrategyRun run{.samples = recording(48000, {{0, 16000}, {24000, 40000}})};
    auto r = run(p);
    ASSERT_TRUE(r);
    ASSERT_EQ(p.calls.size(), 1u);
    // The pause from 16000 to 24000 is sent as well, so the request is one unbroken slice and its
    // times map directly onto the recording.
    EXPECT_EQ(covered(run, p.calls[0]), (std::pair<std::size_t, std::size_t>{0, 40000}));
    EXPECT_EQ(r->text, "hello there");
    EXPECT_EQ(r->pieces, (std::vector<std::string>{"hello there"}));
}

TEST(Strategy, LongSpeechIsWindowedWithOverlapAndChainedPrompts) {
    // Window 2's text cleans to nothing: window 3 is still prompted from window 1.
    const std::vector<std::string> texts = {"first window words here", "   ", "third part"};
    ScriptedProvider p([&](std::size_t i, const auto&) {
        // Each window reports a word at 1.2 s into its own audio.
        return said(texts[i], {{"w", 1200, 1400, 0}}, 0.5f + 0.1f * static_cast<float>(i),
                    i == 0 ? "" : "de");
    });
    test::CapturedLog::instance().clear();
    StrategyRun run{
        .samples = recording(320000, {{0, 320000}}), .window_sec = 8.0f, .vocab = "Orvel, Sway"};
    auto r = run(p);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(p.calls.size(), 3u);
    using Span = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(covered(run, p.calls[0]), (Span{0, 128000}));
    // Splitting gives a second window from 112000, and its start is then moved back by another
    // 16000 samples to 96000. The third moves from 224000 to 208000 in the same way. A request can
    // therefore be longer than the window: this one has 144000 samples against 128000.
    EXPECT_EQ(covered(run, p.calls[1]), (Span{96000, 240000}));
    EXPECT_EQ(covered(run, p.calls[2]), (Span{208000, 320000}));

    EXPECT_EQ(p.calls[0].prompt, "Orvel, Sway");
    EXPECT_EQ(p.calls[1].prompt, "first window words here, Orvel, Sway");
    EXPECT_EQ(p.calls[2].prompt, "first window words here, Orvel, Sway");
    EXPECT_EQ(p.calls[2].language, "en");

    EXPECT_EQ(r->text, "first window words here third part");
    EXPECT_EQ(r->pieces, (std::vector<std::string>{"first window words here", "third part"}));
    EXPECT_EQ(r->language, "de");  // the first language reported by a window with text
    EXPECT_NEAR(r->confidence, (0.5f + 0.7f) / 2, 1e-6);
    ASSERT_EQ(r->words.size(), 3u);
    EXPECT_EQ(r->words[0], (SttWord{"w", 1200, 1400, 0}));
    // The window begins at sample 96000, which is 6000 ms, so 1200 becomes 7200. The word is kept
    // although the window's text is blank. Its piece number is the count of texts gathered so far,
    // which is 1 here and still 1 for the third window.
    EXPECT_EQ(r->words[1], (SttWord{"w", 7200, 7400, 1}));
    // The third window's audio begins 13 s in; one text was gathered before it.
    EXPECT_EQ(r->words[2], (SttWord{"w", 14200, 14400, 1}));
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "STT strategy=whisper_pack vad_segments=1 packs=3 elapsed_ms="),
              1u);
}

TEST(Strategy, WindowTextsAreCleanedOfEchoesAndSilentThankYou) {
    ScriptedProvider p([](std::size_t i, const auto& call) {
        if (i == 0) return said("Orvel, Sway");  // the prompt echoed back
        // A "thank you" placed beyond the window's audio.
        const auto ms = static_cast<std::uint32_t>(call.size * 1000 / kStrategyRate);
        return said("Real words. Thank you.", {{"Real", 0, 300, 0},
                                               {"words.", 300, 600, 0},
                                               {"Thank", ms + 10, ms + 100, 0},
                                               {"you.", ms + 100, ms + 200, 0}});
    });
    StrategyRun run{
        .samples = recording(320000, {{0, 320000}}), .window_sec = 12.0f, .vocab = "Orvel, Sway"};
    auto r = run(p);
    ASSERT_TRUE(r);
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_EQ(p.calls[1].prompt, "Orvel, Sway");  // the echo produced no text
    EXPECT_EQ(r->text, "Real words.");
    // Pieces are stored before the prompt echo is removed but after the silent "thank you" is cut.
    // That is why the echo is still listed here while the joined text lacks it.
    EXPECT_EQ(r->pieces, (std::vector<std::string>{"Orvel, Sway", "Real words."}));
    EXPECT_EQ(r->words.size(), 2u);
}

TEST(Strategy, SingleRequestKeepsRawPieceAndDropsWords) {
    ScriptedProvider p([](std::size_t, const auto&) {
        auto r = said("  Orvel, Sway: hello  ", {{"hello", 0, 100, 0}}, 0.7f, "");
        r.cold_start_ms = 1234;
        return r;
    });
    // The two loud blocks are 24000 samples apart and hold 8000 each. Gluing them gives 16000
    // samples, so word times in the reply would count from the glued audio and not from the
    // recording.
    StrategyRun run{.samples = recording(64000, {{0, 8000}, {32000, 40000}}),
                    .strategy = StrategyKind::single_shot_local,
                    .vocab = "Orvel, Sway"};
    test::CapturedLog::instance().clear();
    auto r = run(p);
    ASSERT_TRUE(r);
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].size, 16000u);  // only speech, glued together
    EXPECT_EQ(p.calls[0].prompt, "Orvel, Sway");
    EXPECT_EQ(r->text, "hello");
    EXPECT_EQ(r->pieces, (std::vector<std::string>{"  Orvel, Sway: hello  "}));
    EXPECT_TRUE(r->words.empty());
    // An empty language from the provider is replaced by "unknown", while the cold start time and
    // confidence pass through.
    EXPECT_EQ(r->language, "unknown");
    EXPECT_EQ(r->cold_start_ms, 1234u);
    EXPECT_FLOAT_EQ(r->confidence, 0.7f);
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "STT strategy=single_shot_local vad_segments=2 packed_samples=16000 elapsed_ms="),
              1u);
}

TEST(Strategy, CancellationAndProviderFailure) {
    runtime::CancellationToken token;
    ScriptedProvider cancels([&](std::size_t, const auto&) {
        token.cancel();
        return said("first");
    });
    // The run holds a copy of the token, and cancelling the original from inside the script must
    // reach that copy. The reply to the first window is then discarded and no second request is
    // made.
    StrategyRun run{
        .samples = recording(320000, {{0, 320000}}), .window_sec = 8.0f, .cancel = token};
    auto r = run(cancels);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "cancelled");
    EXPECT_EQ(cancels.calls.size(), 1u);

    // Cancelled before the start: not even the detector runs.
    ScriptedProvider idle([](std::size_t, const auto&) { return said("x"); });
    StrategyRun single = run;
    single.strategy = StrategyKind::single_shot;
    EXPECT_EQ(single(idle).error().to_string(), "cancelled");
    EXPECT_TRUE(idle.calls.empty());

    // The return type is spelled out because the two return statements have different types, which
    // a lambda cannot deduce.
    ScriptedProvider failing([](std::size_t i, const auto&) -> Result<TranscriptionResult> {
        if (i == 1) return std::unexpected(TranscriptionError::api(503).to_error());
        return said("ok");
    });
    StrategyRun windows{.samples = recording(320000, {{0, 320000}}), .window_sec = 8.0f};
    auto f = windows(failing);
    ASSERT_FALSE(f);
    // The provider's typed error comes through unchanged. The failure in the second window ends
    // the run, so the third is not requested and the text of the first is not returned.
    ASSERT_NE(transcription_error(f.error()), nullptr);
    EXPECT_EQ(transcription_error(f.error())->status, 503);
    EXPECT_EQ(failing.calls.size(), 2u);
}

}  // namespace
}  // namespace orvel::stt
