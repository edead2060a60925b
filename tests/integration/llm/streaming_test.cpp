// The streamed completion against an OpenAI-compatible stand-in that writes
// server-sent events in pieces: lines and characters split across reads,
// the progress calls, and streams that stall or run too long.
#include "llm/streaming.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "common/text.hpp"
#include "peers/llm_services.hpp"

namespace orvel::llm {
namespace {

using namespace std::chrono_literals;
using test::LlmServices;

// Returns one whole server-sent event: a single choice as JSON after "data: ", then the blank line
// that ends the event. The prefix is six characters long, which a later test relies on when it
// cuts it off with substr(6).
std::string chunk(const nlohmann::json& delta, const nlohmann::json& reason = nullptr) {
    nlohmann::json c = {{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", reason}}}}};
    return "data: " + c.dump() + "\n\n";
}

// Googletest makes a new fixture for each test, so the recorded calls start empty there, but they
// add up over several stream() calls within one test.
class Streaming : public ::testing::Test {
protected:
    Result<PlainCompletion> stream(std::string provider = "groq", StreamOptions options = {}) {
        // Picked before provider is moved into the call below. A name other than anthropic or
        // openai gets the Groq key.
        const std::string_view key = provider == "anthropic" ? LlmServices::kAnthropicKey
                                     : provider == "openai"  ? LlmServices::kOpenAiKey
                                                             : LlmServices::kGroqKey;
        // The lock lets the callback run on another thread than the one that reads the list
        // through calls().
        auto on_progress = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            progress.push_back(text);
        };
        // The key goes in with a blank on either side in each call, so the Authorization check in
        // the first test also proves the trimming.
        return runtime::block_on(complete_plain_text_streaming(
            services.chat_urls(), std::move(provider), " " + std::string(key) + " ",
            "stand-in-model", "S", "U", on_progress, options));
    }
    // Hands out a copy taken under the lock, so a test can loop over it while holding nothing.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return progress;
    }
    // With an interval of zero the throttle holds nothing back, and a test sees each intermediate
    // text.
    static StreamOptions every_piece() {
        StreamOptions o;
        o.progress_interval = 0ms;
        return o;
    }
    // An hour outlasts any of these streams, so the throttle lets no intermediate call through.
    static StreamOptions only_final() {
        StreamOptions o;
        o.progress_interval = std::chrono::hours(1);
        return o;
    }

    LlmServices services;
    std::mutex mutex;
    std::vector<std::string> progress;
};

TEST_F(Streaming, RequestIsExactAndProgressGrowsToTheTrimmedAnswer) {
    services.set_stream({.pieces = {"  Hel", "lo", " world ", "\n"}, .gap = 5ms});
    auto done = stream("groq", every_piece());
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, (PlainCompletion{"Hello world", false}));
    // Each call carries the whole text so far, not the new piece. Leading blanks are gone from the
    // first call on, but trailing ones stay while more may follow: " world " gives "Hello world ",
    // and the line feed is kept after it. A fifth call then hands over the trimmed result.
    EXPECT_EQ(calls(), (std::vector<std::string>{"Hel", "Hello", "Hello world ", "Hello world \n",
                                                 "Hello world"}));

    const auto req = services.server().requests().back();
    EXPECT_EQ(req.path, "/groq/openai/v1/chat/completions");
    EXPECT_EQ(req.header("authorization"), "Bearer " + std::string(LlmServices::kGroqKey))
        << "the key is sent trimmed";
    EXPECT_EQ(req.header("accept"), "text/event-stream");
    std::string expected = R"({"model":"stand-in-model","messages":[)";
    expected += R"({"role":"system","content":"S"},{"role":"user","content":"U"}],)";
    expected += R"("stream":true,"temperature":0.2,"max_completion_tokens":4096})";
    EXPECT_EQ(req.body, expected);
}

TEST_F(Streaming, ProgressIsThrottledButTheFinalTextAlwaysArrives) {
    services.set_stream({.pieces = {"a", "b", "c", "d", "e", "f"}});
    auto done = stream("openai", only_final());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "abcdef");
    // Not even the first piece is reported, so the interval must already be running when it
    // arrives.
    EXPECT_EQ(calls(), (std::vector<std::string>{"abcdef"}))
        << "within the interval only the end-of-body call is made";

    // Without this the "abcdef" of the first stream would still be listed and break the last
    // check.
    progress.clear();
    services.set_stream({.raw = std::vector<std::string>{chunk({{"role", "assistant"}}),
                                                         chunk(nlohmann::json::object(), "stop"),
                                                         "data: [DONE]\n\n"}});
    auto empty = stream("groq", every_piece());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_TRUE(calls().empty()) << "a stream without text makes no progress call";
}

TEST_F(Streaming, AtTheDefaultIntervalABurstOfPiecesGivesFewCalls) {
    // Fifty pieces in one write reach the reader at once: at most one call per
    // 30 ms, so only a handful at the very most, and the final one whole.
    std::string burst;
    std::string whole;
    for (int i = 0; i < 50; ++i) {
        const std::string piece = "w" + std::to_string(i) + " ";
        burst += chunk({{"content", piece}});
        whole += piece;
    }
    burst += "data: [DONE]\n\n";
    services.set_stream({.raw = std::vector<std::string>{burst}});
    auto done = stream("groq");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->text, text::trim(whole));
    const auto made = calls();
    ASSERT_FALSE(made.empty());
    // Ten calls spaced 30 ms apart would need at least 270 ms, so the bound leaves a slow machine
    // some room.
    EXPECT_LT(made.size(), 10u);
    EXPECT_EQ(made.back(), done->text);
}

TEST_F(Streaming, LinesAndCharactersSplitAcrossReadsAreJoinedFirst) {
    // "é" is two bytes; the first read ends between them, and the second
    // chunk's line is cut in the middle of its JSON.
    const std::string first = chunk({{"content", "caf\u00e9"}});
    // dump() writes "é" as its raw bytes C3 A9, so C3 can be found here. The cut lies one past it:
    // the first piece ends in C3 and the next begins with A9.
    const std::size_t cut = first.find("\xC3") + 1;
    const std::string second = chunk({{"content", " au lait"}});
    // The gap makes the pieces arrive as separate reads. Cutting at 20 leaves "data: " and 14
    // characters of JSON, up to the opening quote of the first key inside the choice.
    services.set_stream({.gap = 30ms,
                         .raw = std::vector<std::string>{first.substr(0, cut), first.substr(cut),
                                                         second.substr(0, 20), second.substr(20),
                                                         "data: [DONE]\n\n"}});
    auto done = stream("groq", every_piece());
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->text, "caf\u00e9 au lait");
    // EF BF BD is the replacement character U+FFFD, which would show up if half a character were
    // decoded alone. Progress texts are checked as well as the result.
    for (const auto& p : calls()) EXPECT_EQ(p.find("\xEF\xBF\xBD"), std::string::npos) << p;
}

TEST_F(Streaming, OnlyDataLinesWithChunksCount) {
    services.set_stream(
        {.raw = std::vector<std::string>{
             ": keep-alive comment\n\n", "event: ping\ndata: {\"type\":\"ping\"}\n\n",
             "data:" + chunk({{"content", "A"}}).substr(6),  // no blank after the colon
             "data: not json at all\n\n", "data: [DONE]\n\n",
             // Reading goes on after [DONE]; a chunk there still counts.
             chunk({{"content", "B"}}), chunk(nlohmann::json::object(), "length"),
             // A last line without its line feed is not handled.
             "data: " + nlohmann::json({{"choices", {{{"delta", {{"content", "C"}}}}}}}).dump()}});
    auto done = stream("groq", every_piece());
    ASSERT_TRUE(done) << done.error().message();
    // The flag comes from "length" in a chunk whose delta is empty.
    EXPECT_EQ(*done, (PlainCompletion{"AB", true})) << "a finish reason without text sets the flag";
}

TEST_F(Streaming, AnOverlongLineIsDroppedWithoutLosingTheNext) {
    // The line feed comes in a piece of its own, after 3 MiB of text. The reader must go on
    // discarding until it, then take up the next line as usual.
    services.set_stream(
        {.raw = std::vector<std::string>{"data: " + std::string(3 << 20, 'x'), "\n\n",
                                         chunk({{"content", "kept"}}), "data: [DONE]\n\n"}});
    auto done = stream("groq", every_piece());
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->text, "kept");
}

TEST_F(Streaming, AStalledStreamEndsWithTheTextSoFarWithinTheIdleTimer) {
    // The third piece would follow after a minute's stall, so "ld" is missing from the text below
    // and the 400 ms timer decides the outcome.
    services.set_stream({.pieces = {"Hello", " wor", "ld"}, .stall_after = 2, .stall = 60s});
    StreamOptions options = every_piece();
    options.idle_timeout = 400ms;
    auto done = stream("groq", options);
    ASSERT_FALSE(done) << "a stalled answer is not a success: " << done->text;
    const auto* cut = stream_cut_off(done.error());
    ASSERT_NE(cut, nullptr) << done.error().message();
    EXPECT_EQ(cut->text, "Hello wor");
    EXPECT_EQ(done.error().message(), "answer cut off: timed out: no data for 400 ms");
    EXPECT_EQ(calls().back(), "Hello wor");
}

TEST_F(Streaming, TheOverallCapCutsASteadyButEndlessStream) {
    std::vector<std::string> pieces(400, "x");
    // 400 pieces at 20 ms would take about 8 seconds, far beyond the 700 ms cap, while data keeps
    // coming.
    services.set_stream({.pieces = pieces, .gap = 20ms});
    StreamOptions options = only_final();
    options.overall_timeout = 700ms;
    auto done = stream("openai", options);
    ASSERT_FALSE(done);
    const auto* cut = stream_cut_off(done.error());
    ASSERT_NE(cut, nullptr) << done.error().message();
    // How many pieces got through depends on timing, so no exact text is expected. It is there
    // although no interval has passed, so it does not depend on an earlier progress call.
    EXPECT_FALSE(cut->text.empty());
    EXPECT_TRUE(done.error().message().starts_with("answer cut off: timed out"))
        << done.error().message();
}

TEST_F(Streaming, RefusalsAndUnstreamedProvidersFollowThePlainCompletion) {
    services.server().on("POST", "/groq/openai/v1/chat/completions",
                         test::Reply::json(401, {{"error", {{"message", "bad key"}}}}));
    auto refused = stream("groq", every_piece());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), R"(401 Unauthorized: {"error":{"message":"bad key"}})");
    // A refusal comes before any answer text, so it is a plain error and not a cut-off one.
    EXPECT_EQ(stream_cut_off(refused.error()), nullptr);

    services.set_answer("From the plain road.");
    auto plain = stream("anthropic", every_piece());
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->text, "From the plain road.");
    // The list was not cleared after the refused Groq call, so this covers that one too.
    EXPECT_TRUE(calls().empty()) << "the callback is never called for Anthropic";
    EXPECT_EQ(services.server().requests().back().path, "/anthropic/v1/messages");

    // Called directly because stream() would put a real key between the blanks.
    auto blank = runtime::block_on(complete_plain_text_streaming(
        services.chat_urls(), "groq", "  ", "m", "S", "U", [](const std::string&) {}));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "API key and model are required");
}

}  // namespace
}  // namespace orvel::llm
