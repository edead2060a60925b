/*
 * Checks what the Deepgram and AssemblyAI providers send and how they read the replies, by
 * pointing each at a test HttpServer that gives canned answers and keeps the requests. Deepgram
 * carries its options in the query string with a bare WAV as body, while AssemblyAI uses headers
 * and a multipart form. Tests that loop over request cases start a fresh server for each row, so
 * request 0 belongs to that row. The log capture is shared, so tests that count lines clear it
 * just before the calls they measure.
 */
#include <gtest/gtest.h>

#include "stt/cloud/assemblyai.hpp"
#include "stt/cloud/deepgram.hpp"
#include "stt_peers.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;
using testing::part_names;
using testing::tone;

TEST(DeepgramProvider, QueryHeadersAndBody) {
    struct Case {
        std::optional<std::string> model;
        std::optional<std::string> language;
        std::string query;
        std::string label;
        // The caller's language comes back exactly as passed, blanks included; "unknown" appears
        // only when none was given.
        std::string result_language;
    };
    // Language is trimmed for the query and left out when blank. A blank model falls back to
    // nova-3, but a non-blank one keeps its outer spaces: " m~x " becomes %20m%7Ex%20.
    const Case cases[] = {
        {std::nullopt, " de ", "model=nova-3&smart_format=true&language=de", "Deepgram (nova-3)",
         " de "},
        {"  ", "   ", "model=nova-3&smart_format=true", "Deepgram (nova-3)", "   "},
        {" m~x ", std::nullopt, "model=%20m%7Ex%20&smart_format=true", "Deepgram ( m~x )",
         "unknown"},
        // A language can never add parameters of its own.
        {"nova-3", "en&model=evil", "model=nova-3&smart_format=true&language=en%26model%3Devil",
         "Deepgram (nova-3)", "en&model=evil"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", "/v1/listen",
                  Reply::text(200, R"({"results": {"channels": [{"alternatives": [
                      {"transcript": " a b ", "confidence": 0.5}]}]}})",
                              "application/json"));
        // The key is padded on purpose: the header expected below is "Token dg-key", without the
        // blanks.
        auto p = DeepgramProvider::create(" dg-key ", 30s, c.model, server.base_url());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->name(), c.label);
        // The prompt "Orvel" is passed but must leave no trace in the query, which is compared
        // whole.
        auto r = p->transcribe_blocking({}, 16000, "Orvel", c.language);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->text, " a b ");
        EXPECT_FLOAT_EQ(r->confidence, 0.5f);
        EXPECT_EQ(r->language, c.result_language);

        const auto req = server.requests().at(0);
        EXPECT_EQ(req.path, "/v1/listen");
        // Compared undecoded, so both the parameter order and the escaping are fixed by this test.
        EXPECT_EQ(req.raw_query, c.query);
        EXPECT_EQ(req.header("Authorization"), "Token dg-key");
        EXPECT_EQ(req.header("Content-Type"), "audio/wav");
        EXPECT_EQ(req.body.size(), 44u);  // an empty recording is still a WAV
    }
}

TEST(DeepgramProvider, ReplyShapes) {
    struct Case {
        const char* body;
        bool ok;
        std::string text;
        float confidence;
    };
    // Absent or empty channels, or empty alternatives, mean silence: success with empty text and
    // the default confidence 0.9. An alternative without a transcript, null channels or missing
    // results is an error. A null confidence also gives 0.9, and 7 is clamped to 1.0.
    const Case cases[] = {
        {R"({"results": {"channels": []}})", true, "", 0.9f},
        {R"({"results": {}})", true, "", 0.9f},
        {R"({"results": {"channels": [{"alternatives": []}]}})", true, "", 0.9f},
        {R"({"results": {"channels": [{"alternatives": [{"transcript": "x", "confidence": null}]}]}})",
         true, "x", 0.9f},
        {R"({"results": {"channels": [{"alternatives": [{"transcript": "x", "confidence": 7}]}]}})",
         true, "x", 1.0f},
        {R"({"metadata": {}})", false, "", 0},
        {R"({"results": {"channels": [{"alternatives": [{"confidence": 0.3}]}]}})", false, "", 0},
        {R"({"results": {"channels": null}})", false, "", 0},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", "/v1/listen", Reply::text(200, c.body, "application/json"));
        auto p = DeepgramProvider::create("k", 30s, {}, server.base_url());
        auto r = p->transcribe_blocking(tone(), 16000, {}, {});
        // Must be an ASSERT: the branches below read either the value or the error, and only the
        // matching one exists.
        ASSERT_EQ(static_cast<bool>(r), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(r->text, c.text);
            EXPECT_FLOAT_EQ(r->confidence, c.confidence);
        } else {
            // The HTTP status was 200, so an unreadable body is classed as Unknown.
            EXPECT_EQ(testing::fault_of(r.error()).kind, TranscriptionError::Kind::Unknown);
        }
    }
}

TEST(DeepgramProvider, ErrorLine) {
    HttpServer server;
    server.on("POST", "/v1/listen", Reply::text(401, "bad key"));
    auto p = DeepgramProvider::create("k", 30s, {}, server.base_url());
    test::CapturedLog::instance().clear();
    ASSERT_FALSE(p->transcribe_blocking(tone(), 16000, {}, {}));
    const auto errors = testing::lines_of(kDeepgramLogTarget, log::Level::Error);
    // One failed call must log exactly one error line, holding the status code, its reason phrase
    // and the reply body.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Deepgram STT failed: 401 Unauthorized bad key");
}

TEST(AssemblyAiProvider, SampleLimits) {
    // The cap is 120 seconds of samples: 120 * 16000 = 1920000. A model outside the catalog gets
    // the same cap, and a rate of 0 counts as 1, giving 120.
    EXPECT_EQ(assemblyai_sample_limit("universal-3-5-pro", 16000), 1920000u);
    EXPECT_EQ(assemblyai_sample_limit("not-in-catalog", 16000), 1920000u);
    EXPECT_EQ(assemblyai_sample_limit("universal-3-5-pro", 0), 120u);
}

TEST(AssemblyAiProvider, ClipsLongRecordingsToTheSyncCap) {
    HttpServer server;
    server.on("POST", "/v1/transcribe", Reply::json(200, {{"text", "long"}}));
    auto p = AssemblyAiProvider::create("k", 30s, {}, server.base_url());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name(), "AssemblyAI (universal-3-5-pro)");

    test::CapturedLog::instance().clear();
    // Exactly at the cap, so nothing may be clipped or warned about; this catches an off-by-one in
    // the comparison.
    const std::vector<float> at_limit(1920000, 0.1f);
    ASSERT_TRUE(p->transcribe_blocking(at_limit, 16000, {}, {}));
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with("AssemblyAI: clipping"), 0u);

    const std::vector<float> longer(2000000, 0.1f);
    ASSERT_TRUE(p->transcribe_blocking(longer, 16000, {}, {}));
    const auto warns = testing::lines_of(kAssemblyAiLogTarget, log::Level::Warn);
    // The log was not cleared between the two calls, so a single warning also proves that the
    // first call gave none. 2000000 / 16000 is the 125.0 s in the message.
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].message,
              "AssemblyAI: clipping 2000000 samples (125.0s) to 1920000 samples (120s sync cap)");

    const auto reqs = server.requests();
    // A 44-byte WAV header plus two bytes per sample makes 3840044 bytes. Both uploads have this
    // size, the first because it fits and the second because it was cut.
    EXPECT_EQ(reqs[0].parts().at(0).data.size(), 44u + 2 * 1920000);
    EXPECT_EQ(reqs[1].parts().at(0).data.size(), 44u + 2 * 1920000);
}

TEST(AssemblyAiProvider, FormConfigAndHeaders) {
    struct Case {
        std::optional<std::string> prompt;
        std::optional<std::string> language;
        // The exact JSON of the config part, or nullopt when that part must not be sent at all.
        std::optional<std::string> config;
    };
    // The prompt is split at commas, trimmed, and stripped of empty terms, while order and
    // duplicates stay: "a, b, a" gives a, b, a. With no terms and no language there is no config.
    // In the last row the byte FF becomes EF BF BD, the UTF-8 form of the replacement character.
    const Case cases[] = {
        {"Orvel, Kubernetes", "de",
         R"({"keyterms_prompt":["Orvel","Kubernetes"],"language_codes":["de"]})"},
        {" , ,, ", std::nullopt, std::nullopt},
        {"a, b, a", "  ", R"({"keyterms_prompt":["a","b","a"]})"},
        {std::nullopt, " fr ", R"({"language_codes":["fr"]})"},
        // A dictionary term with a byte that is not UTF-8 is sent, not thrown on.
        {"Orvel, caf\xFF", std::nullopt, "{\"keyterms_prompt\":[\"Orvel\",\"caf\xEF\xBF\xBD\"]}"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", "/v1/transcribe", Reply::json(200, {{"text", " t "}}));
        auto p = AssemblyAiProvider::create(" aai-key ", 30s, "best", server.base_url());
        auto r = p->transcribe_blocking(tone(), 16000, c.prompt, c.language);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->text, " t ");
        // The reply carries no confidence, so the default applies.
        EXPECT_FLOAT_EQ(r->confidence, 0.9f);
        // As with Deepgram, the result echoes the untrimmed argument: " fr " here, though the form
        // sends "fr".
        EXPECT_EQ(r->language, c.language.value_or("unknown"));

        const auto req = server.requests().at(0);
        // The trimmed key stands alone, with no scheme word such as Deepgram's "Token".
        EXPECT_EQ(req.header("Authorization"), "aai-key");
        EXPECT_EQ(req.header("X-AAI-Model"), "best");
        const auto parts = req.parts();
        // Checked before parts[1] is touched, since that index exists only when a config was sent.
        ASSERT_EQ(parts.size(), c.config ? 2u : 1u);
        EXPECT_EQ(parts[0].name, "audio");
        EXPECT_EQ(parts[0].file_name, "audio.wav");
        EXPECT_EQ(parts[0].content_type, "audio/wav");
        if (c.config) {
            EXPECT_EQ(parts[1].name, "config");
            // A text comparison, so key order and the lack of spaces matter too.
            EXPECT_EQ(parts[1].data, *c.config);
        }
    }
}

TEST(AssemblyAiProvider, RefusesAModelThatWouldSplitTheHeader) {
    // CR LF ends a header line, so the rest of this value would be read as a header of its own.
    // The refusal comes from create, before any request, so no server is needed at this address.
    auto p = AssemblyAiProvider::create("k", 30s, "best\r\nX-Injected: 1", "http://127.0.0.1:1");
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().to_string().find("line break"), std::string::npos);
}

TEST(AssemblyAiProvider, ReplyShapes) {
    HttpServer server;
    auto p = AssemblyAiProvider::create("k", 30s, {}, server.base_url());
    // Each later on() for the same route must take the place of the earlier reply, since one
    // server and one provider serve the whole test.
    server.on("POST", "/v1/transcribe", Reply::json(200, {{"text", "x"}, {"confidence", nullptr}}));
    EXPECT_FLOAT_EQ(p->transcribe_blocking(tone(), 16000, {}, {})->confidence, 0.9f);
    server.on("POST", "/v1/transcribe", Reply::json(200, {{"text", "x"}, {"confidence", 0.42}}));
    EXPECT_FLOAT_EQ(p->transcribe_blocking(tone(), 16000, {}, {})->confidence, 0.42f);
    // Missing and null text both fail, even with a valid confidence beside them; unlike Deepgram's
    // empty channels, they are not taken as silence.
    for (const char* body : {R"({"confidence": 0.5})", R"({"text": null})"}) {
        server.on("POST", "/v1/transcribe", Reply::text(200, body, "application/json"));
        auto r = p->transcribe_blocking(tone(), 16000, {}, {});
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(testing::fault_of(r.error()).kind, TranscriptionError::Kind::Unknown);
    }
}

}  // namespace
}  // namespace orvel::stt
