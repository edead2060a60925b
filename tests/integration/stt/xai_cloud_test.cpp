/*
 * Pins down what two cloud speech providers send and how they read the answers, using a local HTTP
 * server whose reply on a route is swapped between calls. One provider sends a multipart form
 * whose fields depend on the language; the other sends the bare WAV and ignores prompt and
 * language. The form fields and the choice of credential are checked as plain functions, with no
 * server. Failures are judged by their typed cause and, where the wording of the log matters, by
 * the captured lines, which are shared and so cleared before the call.
 */
#include <gtest/gtest.h>

#include "stt/cloud/orvel_cloud.hpp"
#include "stt/cloud/xai.hpp"
#include "stt_peers.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;
using testing::part_names;
using testing::tone;

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(XaiProvider, FormFields) {
    struct Case {
        std::optional<std::string> language;
        Fields want;
    };
    // The language is trimmed but otherwise sent as written, with case and separator kept. Here
    // "format" goes along with " en-US " and "zh_Hans" but not with "EN", "eng" or "nl". A
    // language of blanks counts as none, and then neither field is sent.
    const Case cases[] = {
        {" en-US ", {{"model", "m"}, {"language", "en-US"}, {"format", "true"}}},
        {"zh_Hans", {{"model", "m"}, {"language", "zh_Hans"}, {"format", "true"}}},
        {"EN", {{"model", "m"}, {"language", "EN"}}},
        {"eng", {{"model", "m"}, {"language", "eng"}}},
        {"nl", {{"model", "m"}, {"language", "nl"}}},
        {"   ", {{"model", "m"}}},
        {std::nullopt, {{"model", "m"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xai_stt_fields(" m ", c.language), c.want) << c.language.value_or("<none>");
    }
    // A blank model name falls back to the default, just as " m " above is trimmed to "m".
    EXPECT_EQ(xai_stt_fields("  ", std::nullopt), (Fields{{"model", "grok-voice-transcribe-2.0"}}));
}

TEST(XaiProvider, RequestAndReply) {
    HttpServer server;
    // The reply is awkward on purpose: a null language, a word that is only a blank and a start
    // before zero. None of these may make the transcription fail.
    server.on("POST", "/v1/stt",
              Reply::text(200, R"({"text": " Hello ", "language": null,
                  "words": [{"text": " ", "start": 0, "end": 0.1},
                            {"text": "Hello", "start": -0.3, "end": 0.25}]})",
                          "application/json"));
    auto p = XaiProvider::create(" abc ", 30s, " grok-x ", server.base_url());
    ASSERT_TRUE(p);
    // The display name keeps the model as it was passed, blanks included, while the form field
    // checked below carries it trimmed.
    EXPECT_EQ(p->name(), "xAI ( grok-x )");
    auto r = p->transcribe_blocking(tone(), 16000, "Orvel, Sway", " en-US ");
    ASSERT_TRUE(r) << r.error().to_string();

    const auto req = server.requests().at(0);
    EXPECT_EQ(req.header("Authorization"), "Bearer abc");
    EXPECT_EQ(part_names(req), (std::vector<std::string>{"model", "language", "format", "file"}));
    const auto parts = req.parts();
    EXPECT_EQ(parts[0].data, "grok-x");
    EXPECT_EQ(parts[3].data, testing::wav_of(tone()));
    EXPECT_EQ(req.body.find("Orvel"), std::string::npos);  // no prompt is sent

    EXPECT_EQ(r->text, " Hello ");
    EXPECT_EQ(r->language, " en-US ");  // the reply has none: the argument as passed
    // The blank word is dropped, the start of -0.3 s is raised to 0, and the end of 0.25 s becomes
    // 250 ms.
    EXPECT_EQ(r->words, (std::vector<SttWord>{{"Hello", 0, 250, 0}}));
    EXPECT_FLOAT_EQ(r->confidence, 0.9f);

    // Registering the route again replaces its reply. The language in the reply wins over the
    // argument "de"; with neither, the result says "unknown".
    server.on("POST", "/v1/stt", Reply::json(200, {{"text", "t"}, {"language", "fr"}}));
    EXPECT_EQ(p->transcribe_blocking(tone(), 16000, {}, "de")->language, "fr");
    server.on("POST", "/v1/stt", Reply::json(200, {{"text", "t"}}));
    auto none = p->transcribe_blocking(tone(), 16000, {}, {});
    EXPECT_EQ(none->language, "unknown");
    EXPECT_TRUE(none->words.empty());
}

TEST(XaiProvider, ErrorBodyIsCutBeforeLogging) {
    HttpServer server;
    server.on("POST", "/v1/stt", Reply::text(500, std::string(5000, 'e')));
    auto p = XaiProvider::create("k", 30s, {}, server.base_url());
    test::CapturedLog::instance().clear();
    auto r = p->transcribe_blocking(tone(), 16000, {}, {});
    ASSERT_FALSE(r);
    const auto errors = testing::lines_of(kXaiLogTarget, log::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Of the 5000 characters sent, the log keeps 200 after the status. The exact comparison
    // catches a longer cut as well as a shorter one.
    EXPECT_EQ(errors[0].message,
              "xAI STT failed: 500 Internal Server Error " + std::string(200, 'e'));
}

TEST(OrvelCloudProvider, RawWavToTheNormalisedBase) {
    HttpServer server;
    server.on("POST", "/api/ai/transcribe",
              Reply::json(200, {{"text", " hi "}, {"usage", {{"seconds", 1}}}}));
    // The base has a blank in front and two slashes behind. Both must go, or the joined path would
    // not match the route.
    auto p = OrvelCloudProvider::create(" cred ", " " + server.base_url() + "//", 30s);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->base_url(), server.base_url());
    EXPECT_TRUE(p->name().ends_with(" (STT)"));

    auto r = p->transcribe_blocking(tone(), 16000, "Orvel", "de");
    ASSERT_TRUE(r);
    // The same audio without prompt or language, as the baseline for the comparisons below.
    ASSERT_TRUE(p->transcribe_blocking(tone(), 16000, std::nullopt, std::nullopt));
    EXPECT_EQ(r->text, " hi ");
    // The argument "de" is not echoed here, unlike with the xAI provider, which falls back to it.
    EXPECT_EQ(r->language, "unknown");
    EXPECT_FLOAT_EQ(r->confidence, 0.9f);

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/api/ai/transcribe");
    // The first blank belongs to the scheme, the second is the one in front of the credential as
    // passed.
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer  cred");  // untrimmed in front
    EXPECT_EQ(reqs[0].header("Content-Type"), "audio/wav");
    EXPECT_EQ(reqs[0].body, testing::wav_of(tone()));
    // Prompt and language change nothing.
    EXPECT_EQ(reqs[0].body, reqs[1].body);
    // Comparing the full header lists shows that the prompt and language are not passed on by that
    // way either.
    EXPECT_EQ(reqs[0].headers, reqs[1].headers);
}

TEST(OrvelCloudProvider, StatusesAndReplyShapes) {
    HttpServer server;
    auto p = OrvelCloudProvider::create("cred", server.base_url(), 30s);
    struct Case {
        Reply reply;
        TranscriptionError::Kind kind;
        bool retriable;
    };
    // The status alone decides the flag: the 429 stays retriable although its body says otherwise.
    // With a 200, a missing text and a null one are both errors and do not turn into an empty
    // transcript.
    const Case cases[] = {
        {Reply::json(429, {{"retry", false}}), TranscriptionError::Kind::Api, true},
        {Reply::text(503, "busy"), TranscriptionError::Kind::Api, true},
        {Reply::text(401, "who"), TranscriptionError::Kind::Api, false},
        {Reply::json(200, {{"transcript", "x"}}), TranscriptionError::Kind::Unknown, false},
        {Reply::json(200, {{"text", nullptr}}), TranscriptionError::Kind::Unknown, false},
    };
    for (const auto& c : cases) {
        // One provider goes through all the rows, so only the scripted reply changes from one to
        // the next.
        server.on("POST", "/api/ai/transcribe", c.reply);
        auto r = p->transcribe_blocking(tone(), 16000, {}, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(testing::fault_of(r.error()).kind, c.kind) << r.error().to_string();
        EXPECT_EQ(testing::fault_of(r.error()).retriable, c.retriable);
    }
}

// The extra map comes first, then the settings, each under "orvel_cloud" only. A blank value
// counts as absent, so {"  "} falls through to "stored", and the map pointer may be null. A "groq"
// entry alone yields nothing.
TEST(OrvelCloudCredential, NeverFallsBackToTheLegacyVendorKey) {
    const std::map<std::string, std::string> extra = {{"orvel_cloud", "  acct  "}};
    const std::map<std::string, std::string> blank = {{"orvel_cloud", "  "}};
    const std::map<std::string, std::string> settings = {{"orvel_cloud", "stored"},
                                                         {"groq", "gsk"}};
    const std::map<std::string, std::string> none;
    EXPECT_EQ(orvel_cloud_credential(&extra, settings), "acct");
    EXPECT_EQ(orvel_cloud_credential(&blank, settings), "stored");
    EXPECT_EQ(orvel_cloud_credential(nullptr, none), std::nullopt);
    EXPECT_EQ(orvel_cloud_credential(&blank, {{"groq", "gsk"}}), std::nullopt);
}

}  // namespace
}  // namespace orvel::stt
