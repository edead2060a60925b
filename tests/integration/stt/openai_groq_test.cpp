/*
 * Sends short recordings through the OpenAI and Groq speech providers to a local server and
 * compares the multipart form, the parsed transcript, the errors and the log lines. For OpenAI the
 * model name decides the form: the reply format, the name of the language field and whether
 * keywords are added. Groq's form depends on the timestamp switch instead. The two also differ on
 * failure: OpenAI logs a short summary of the error reply, while Groq logs no warning or error
 * under its target.
 */
#include <gtest/gtest.h>

#include "stt/cloud/groq.hpp"
#include "stt/cloud/openai.hpp"
#include "stt_peers.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;
using testing::lines_of;
using testing::part_names;
using testing::tone;

constexpr const char* kPath = "/v1/audio/transcriptions";

// The key can be overridden so that one test can pass it with blanks around it. EXPECT is used
// because ASSERT macros cannot be used in a function that returns a value.
OpenAIProvider openai(const HttpServer& server, std::optional<std::string> model,
                      std::string key = "sk-test") {
    auto p = OpenAIProvider::create(std::move(key), 30s, std::move(model), server.base_url());
    EXPECT_TRUE(p);
    return std::move(*p);
}

TEST(OpenAIProvider, RequestShapeByModel) {
    struct Case {
        std::optional<std::string> model;
        std::string sent_model;
        std::string format;
        std::string language_field;
        bool keywords;
    };
    // In these cases a name containing "transcribe", in any letter case, asks for json, and other
    // names ask for verbose_json. Names starting with "gpt-transcribe" use the list field
    // languages[], but only the exact name gets keywords: "gpt-transcribe-next" has the list field
    // without them. A missing or blank model becomes gpt-transcribe.
    const Case cases[] = {
        {std::nullopt, "gpt-transcribe", "json", "languages[]", true},
        {"   ", "gpt-transcribe", "json", "languages[]", true},
        {"whisper-1", "whisper-1", "verbose_json", "language", false},
        {"gpt-4o-mini-transcribe", "gpt-4o-mini-transcribe", "json", "language", false},
        {"gpt-transcribe-next", "gpt-transcribe-next", "json", "languages[]", false},
        {"My-Transcribe-Model", "My-Transcribe-Model", "json", "language", false},
        {"plain-model", "plain-model", "verbose_json", "language", false},
    };
    // Splitting at the commas gives six pieces, of which three become keywords: alpha, beta and
    // delta. The piece in angle brackets, the blank one and the one with a line break are dropped.
    const std::string prompt = "alpha, beta ,<gamma>, ,delta,two\nlines";
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", kPath, Reply::json(200, {{"text", "ok"}}));
        auto p = openai(server, c.model, " sk-test ");
        EXPECT_EQ(p.name(), "OpenAI (" + c.sent_model + ")");
        ASSERT_TRUE(p.transcribe_blocking(tone(), 16000, prompt, "de"));

        const auto req = server.requests().at(0);
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, kPath);
        // Sent as configured (HTTP itself drops the trailing space).
        EXPECT_EQ(req.header("Authorization"), "Bearer  sk-test");
        const auto parts = req.parts();
        std::vector<std::string> want = {"file", "model", "response_format", c.language_field,
                                         "prompt"};
        // A list is sent by repeating the field, so three keywords mean three parts with the same
        // name.
        if (c.keywords) want.insert(want.end(), {"keywords", "keywords", "keywords"});
        // This has to stop the test on a mismatch, since the lines below index into the parts, up
        // to 7 when there are keywords.
        ASSERT_EQ(part_names(req), want) << c.sent_model;
        EXPECT_EQ(parts[0].file_name, "audio.wav");
        EXPECT_EQ(parts[0].content_type, "audio/wav");
        EXPECT_EQ(parts[0].data, testing::wav_of(tone()));
        EXPECT_EQ(parts[1].data, c.sent_model);
        EXPECT_EQ(parts[2].data, c.format);
        EXPECT_EQ(parts[3].data, "de");
        EXPECT_EQ(parts[4].data, prompt);  // the whole prompt, line break included
        if (c.keywords) {
            EXPECT_EQ(parts[5].data, "alpha");
            EXPECT_EQ(parts[6].data, "beta");
            EXPECT_EQ(parts[7].data, "delta");
        }
    }
}

// An empty hint and a missing one differ here: "" still sends a language part with no data, and
// nullopt leaves the part out.
TEST(OpenAIProvider, LanguageFieldPresence) {
    HttpServer server;
    server.on("POST", kPath, Reply::json(200, {{"text", "ok"}}));
    auto p = openai(server, "whisper-1");
    ASSERT_TRUE(p.transcribe_blocking(tone(), 16000, std::nullopt, ""));
    ASSERT_TRUE(p.transcribe_blocking(tone(), 16000, std::nullopt, std::nullopt));
    const auto reqs = server.requests();
    EXPECT_EQ(part_names(reqs[0]),
              (std::vector<std::string>{"file", "model", "response_format", "language"}));
    EXPECT_EQ(reqs[0].parts()[3].data, "");
    EXPECT_EQ(part_names(reqs[1]), (std::vector<std::string>{"file", "model", "response_format"}));
}

// The warning holds just the status and three short fields of the error reply, with "-" for each
// one that is missing or unusable. The rest of the body stays out of the line, and the status
// decides whether a retry makes sense: 429 and 500 are retriable, 400 is not.
TEST(OpenAIProvider, ErrorRepliesAreSummarisedNotLogged) {
    struct Case {
        int status;
        std::string body;
        std::string line_end;
        bool retriable;
    };
    const std::string huge_type(5000, 't');
    // A code may be a string or an integer, so 42 is printed but 4.5 becomes "-". A body that is
    // HTML, or whose error is a plain string, gives three dashes.
    const Case cases[] = {
        {400, R"({"error": {"type": "x", "code": 42}})", "type=x code=42 param=-", false},
        {400, R"({"error": {"type": "x", "code": 4.5, "param": "file"}})",
         "type=x code=- param=file", false},
        {400, R"({"error": {"code": "bad_audio"}})", "type=- code=bad_audio param=-", false},
        {500, "<html>down</html>", "type=- code=- param=-", true},
        {429, R"({"error": "slow down"})", "type=- code=- param=-", true},
        {400, R"({"error": {"type": ")" + huge_type + R"("}})",
         "type=" + std::string(100, 't') + " code=- param=-", false},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", kPath, Reply::text(c.status, c.body, "application/json"));
        test::CapturedLog::instance().clear();
        auto r = openai(server, {}).transcribe_blocking(tone(), 16000, {}, {});
        ASSERT_FALSE(r);
        const auto& f = testing::fault_of(r.error());
        EXPECT_EQ(f.kind, TranscriptionError::Kind::Api);
        EXPECT_EQ(f.retriable, c.retriable);
        const auto warns = lines_of(kOpenAiLogTarget, log::Level::Warn);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_EQ(warns[0].message,
                  "OpenAI STT API error status=" + std::to_string(c.status) + " " + c.line_end);
        // The timing line is written for failed requests as well, once per call.
        EXPECT_EQ(test::CapturedLog::instance().count_starting_with("STT timing: wav_ms="), 1u);
    }
}

// Covers the plain json reply and the verbose one. Without a language in the reply or from the
// caller, the result says "unknown", and the confidence is the fixed 0.9.
TEST(OpenAIProvider, RepliesOfBothShapes) {
    HttpServer server;
    server.on("POST", kPath, Reply::json(200, {{"text", "hi"}}));
    auto r = openai(server, {}).transcribe_blocking(tone(), 16000, {}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "hi");
    EXPECT_EQ(r->language, "unknown");
    EXPECT_TRUE(r->words.empty());
    EXPECT_TRUE(r->pieces.empty());
    EXPECT_FLOAT_EQ(r->confidence, 0.9f);

    // Registering the same path again replaces the earlier reply, so the second provider gets the
    // verbose body.
    server.on("POST", kPath,
              Reply::text(200, R"({
        "text": "x", "language": "english",
        "segments": [{"text": " Hello", "start": 0, "end": 1, "avg_logprob": -0.1}],
        "words": [{"word": "Hello", "start": 0.1, "end": 0.9}]})",
                          "application/json"));
    auto verbose = openai(server, "whisper-1").transcribe_blocking(tone(), 16000, {}, {});
    ASSERT_TRUE(verbose);
    // The transcript is built from the segments and trimmed; the top-level "x" is ignored when
    // segments are present.
    EXPECT_EQ(verbose->text, "Hello");
    EXPECT_EQ(verbose->language, "english");
    // Times arrive in seconds and are stored in milliseconds, so 0.1 becomes 100 and 0.9 becomes
    // 900.
    EXPECT_EQ(verbose->words, (std::vector<SttWord>{{"Hello", 100, 900, 0}}));
    // Here the confidence comes from the segment's avg_logprob of -0.1, and the test fixes a
    // range, not an exact value.
    EXPECT_GT(verbose->confidence, 0.85f);
    EXPECT_LE(verbose->confidence, 1.0f);
}

TEST(OpenAIProvider, KeywordSplit) {
    EXPECT_EQ(gpt_transcribe_keywords("alpha, beta ,<gamma>, ,delta"),
              (std::vector<std::string>{"alpha", "beta", "delta"}));
    // Empty pieces vanish but duplicates stay, in their order.
    EXPECT_EQ(gpt_transcribe_keywords(",,a,a,"), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(openai_error_meta("not json").type, std::nullopt);
    EXPECT_EQ(openai_error_meta(R"({"error": {"code": -7}})").code, "-7");
    // The number is 2^64 - 1, too large for a signed 64-bit integer, so the code is treated as
    // absent rather than wrapping to -1.
    EXPECT_EQ(openai_error_meta(R"({"error": {"code": 18446744073709551615}})").code, std::nullopt);
}

GroqProvider groq(const HttpServer& server, std::optional<std::string> model, bool timestamps) {
    auto p = GroqProvider::create("gsk-test", 30s, std::move(model), timestamps, server.base_url());
    EXPECT_TRUE(p);
    return std::move(*p);
}

// Compares a request with timestamps and a hint against one with neither. The display name does
// not follow the configured model: it shows whisper-large-v3-turbo even when whisper-large-v3 is
// sent. A blank model selects the turbo one.
TEST(GroqProvider, RequestShape) {
    HttpServer server;
    server.on("POST", "/openai/v1/audio/transcriptions", Reply::json(200, {{"text", "ok"}}));
    test::CapturedLog::instance().clear();

    auto with_ts = groq(server, "whisper-large-v3", true);
    EXPECT_EQ(with_ts.name(), "Groq (whisper-large-v3-turbo)");
    ASSERT_TRUE(with_ts.transcribe_blocking(tone(), 16000, "caf\xC3\xA9", "de "));
    auto plain = groq(server, "  ", false);
    EXPECT_EQ(plain.model(), "whisper-large-v3-turbo");
    ASSERT_TRUE(plain.transcribe_blocking(tone(), 16000, std::nullopt, std::nullopt));

    const auto reqs = server.requests();
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer gsk-test");
    EXPECT_EQ(
        part_names(reqs[0]),
        (std::vector<std::string>{"file", "model", "response_format", "timestamp_granularities[]",
                                  "timestamp_granularities[]", "language", "prompt"}));
    const auto parts = reqs[0].parts();
    EXPECT_EQ(parts[0].data, testing::wav_of(tone()));
    EXPECT_EQ(parts[1].data, "whisper-large-v3");
    EXPECT_EQ(parts[2].data, "verbose_json");
    EXPECT_EQ(parts[3].data, "word");
    EXPECT_EQ(parts[4].data, "segment");
    // The hint is passed on untrimmed, trailing blank included.
    EXPECT_EQ(parts[5].data, "de ");
    EXPECT_EQ(parts[6].data, "caf\xC3\xA9");
    EXPECT_EQ(part_names(reqs[1]), (std::vector<std::string>{"file", "model", "response_format"}));
    EXPECT_EQ(reqs[1].parts()[1].data, "whisper-large-v3-turbo");
    EXPECT_EQ(
        test::CapturedLog::instance().count_starting_with("Groq transcription prompt (4 chars)"),
        1u);
}

// The error is made from the status alone, so the service's message shows up neither in the
// returned error nor in a warning or error line under Groq's target.
TEST(GroqProvider, ErrorReplyIsNeitherParsedNorLogged) {
    HttpServer server;
    server.on("POST", "/openai/v1/audio/transcriptions",
              Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}}));
    test::CapturedLog::instance().clear();
    auto r = groq(server, {}, false).transcribe_blocking(tone(), 16000, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "API error status 401 (retriable: false)");
    EXPECT_TRUE(lines_of(kGroqLogTarget, log::Level::Warn).empty());
    EXPECT_TRUE(lines_of(kGroqLogTarget, log::Level::Error).empty());
}

}  // namespace
}  // namespace orvel::stt
