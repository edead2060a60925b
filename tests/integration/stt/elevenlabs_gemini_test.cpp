/*
 * Runs the ElevenLabs and Gemini speech providers against a local HTTP server that records what it
 * receives, then checks both the request sent and the result or error returned. The Gemini tests
 * follow a chain: a create call to the Interactions endpoint, one fetch by id when the reply has
 * an id but no text, then generateContent as the fallback. The number of recorded requests shows
 * which steps ran. Log checks read one captured log shared by the whole process, so tests that
 * count or scan lines clear it before they call the provider.
 */
#include <gtest/gtest.h>

#include "stt/cloud/elevenlabs.hpp"
#include "stt/cloud/gemini_stt.hpp"
#include "stt_peers.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpServer;
using test::Reply;
using testing::part_names;
using testing::tone;

// Pins how the language hint is used in two places. The form gets it trimmed, or no part at all
// when it is blank, while the result hands back the caller's string untouched, so " de " is sent
// as "de" but returned as " de ".
TEST(ElevenLabsProvider, RequestAndLanguageOfTheResult) {
    struct Case {
        std::optional<std::string> language;
        json reply;
        std::vector<std::string> parts;
        std::string result_language;
    };
    // The result language is taken in this order: the reply's language_code if it is a string,
    // then the hint, then "unknown". An empty string in the reply still wins over the hint "de",
    // whereas null counts as absent.
    const Case cases[] = {
        {" de ", {{"text", "t"}}, {"file", "model_id", "language_code"}, " de "},
        {std::nullopt, {{"text", "t"}, {"language_code", "eng"}}, {"file", "model_id"}, "eng"},
        {std::nullopt,
         {{"text", "t"}, {"language_code", nullptr}},
         {"file", "model_id"},
         "unknown"},
        {"de", {{"text", "t"}, {"language_code", ""}}, {"file", "model_id", "language_code"}, ""},
        {"  ", {{"text", "t"}}, {"file", "model_id"}, "  "},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", "/v1/speech-to-text", Reply::json(200, c.reply));
        // A model of blanks counts as unset, so the provider falls back to scribe_v2, which both
        // its name and the second form part must show.
        auto p = ElevenLabsProvider::create(" xi-key ", 30s, "   ", server.base_url());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->name(), "ElevenLabs (scribe_v2)");
        auto r = p->transcribe_blocking(tone(), 16000, "Orvel, Sway", c.language);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->language, c.result_language);
        // The replies carry no confidence, so 0.9 is the provider's own fixed value.
        EXPECT_FLOAT_EQ(r->confidence, 0.9f);

        const auto req = server.requests().at(0);
        EXPECT_EQ(req.header("xi-api-key"), "xi-key");
        EXPECT_EQ(part_names(req), c.parts);
        const auto parts = req.parts();
        EXPECT_EQ(parts[0].data, testing::wav_of(tone()));
        EXPECT_EQ(parts[1].data, "scribe_v2");
        // A third part exists just for the two cases with a non-blank hint, and both must arrive
        // as the trimmed "de".
        if (parts.size() > 2) {
            EXPECT_EQ(parts[2].data, "de");
        }
        // The prompt is accepted but not forwarded. Searching the raw body also covers part names
        // and headers, not just the values.
        EXPECT_EQ(req.body.find("Orvel"), std::string::npos);
    }
}

// A 200 status is not enough: without a text field the call fails with kind Unknown rather than
// giving an empty transcript.
TEST(ElevenLabsProvider, ReplyWithoutTextIsADecodingFailure) {
    HttpServer server;
    server.on("POST", "/v1/speech-to-text", Reply::json(200, {{"language_code", "en"}}));
    auto p = ElevenLabsProvider::create("k", 30s, {}, server.base_url());
    auto r = p->transcribe_blocking(tone(), 16000, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::fault_of(r.error()).kind, TranscriptionError::Kind::Unknown);
}

constexpr const char* kCreate = "/v1beta/interactions";
// The model is part of this path, so comparing a request target with it also proves which model
// the fallback used.
constexpr const char* kGenerate = "/v1beta/models/gemini-3.1-flash-lite:generateContent";
constexpr const char* kGeminiKey = "AIza-SECRET-gemini";

// Builds a provider whose key is padded with blanks, so the header check in expect_keyed also
// shows that the padding does not reach the service. The base address already ends in /v1beta, and
// the provider appends the rest of the path. EXPECT is used because the ASSERT macros work only in
// functions returning void.
GeminiSttProvider gemini(const HttpServer& server, std::optional<std::string> model = {},
                         std::chrono::milliseconds timeout = 30s) {
    auto p = GeminiSttProvider::create(std::string(" ") + kGeminiKey + " ", timeout,
                                       std::move(model), server.url("/v1beta"));
    EXPECT_TRUE(p);
    return std::move(*p);
}

// Makes a generateContent reply with one candidate and one part per text. Two texts, "Hello" and
// "world", therefore test that the provider joins parts with a single space.
json generate_reply(std::vector<std::string> texts) {
    json parts = json::array();
    for (auto& t : texts) parts.push_back({{"text", t}});
    return {{"candidates", json::array({{{"content", {{"parts", parts}}}}})}};
}

// The key may travel in its header but not in the URL, where it could end up in logs and error
// messages. The query must be empty altogether, which also catches a key sent in an escaped form.
void expect_keyed(const test::ReceivedRequest& r) {
    EXPECT_EQ(r.header("x-goog-api-key"), kGeminiKey);
    EXPECT_EQ(r.target.find(kGeminiKey), std::string::npos) << r.target;
    EXPECT_TRUE(r.raw_query.empty()) << r.raw_query;
}

TEST(GeminiSttProvider, InteractionsReplyShapes) {
    struct Case {
        const char* body;
        std::string text;
    };
    // Text is looked for in output_text, then outputs, then steps, moving on when a place yields
    // nothing but blanks. Entries typed as audio or user input are skipped whatever their letter
    // case, nested content and outputs are followed, and the pieces are trimmed and joined with a
    // space, as in "one two".
    const Case cases[] = {
        {R"({"output_text": "  hello  "})", "hello"},
        {R"({"outputs": [{"text": "one"}, {"content": [{"type": "AUDIO", "text": "skip"},
            {"text": "two"}]}]})",
         "one two"},
        {R"({"outputs": [], "steps": [{"type": "USER_INPUT", "text": "mine"},
            {"type": "model_output", "content": [{"text": "said"}]}]})",
         "said"},
        {R"({"output_text": "  ", "outputs": [{"outputs": [{"text": "deep"}]}]})", "deep"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", kCreate, Reply::text(200, c.body, "application/json"));
        auto p = gemini(server);
        EXPECT_EQ(p.name(), "Gemini (gemini-3.5-transcribe)");
        auto r = p.transcribe_blocking(tone(), 16000, "Orvel", std::nullopt);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->text, c.text);
        EXPECT_FLOAT_EQ(r->confidence, 0.9f);
        EXPECT_EQ(r->language, "unknown");
        // Text in the first reply must end the chain: no fetch and no fallback.
        ASSERT_EQ(server.request_count(), 1u);
        const auto req = server.requests().at(0);
        expect_keyed(req);
        EXPECT_EQ(req.header("Content-Type"), "application/json");
        const json body = req.json();
        // Comparing the whole body, not single fields, also proves what is left out: the prompt
        // "Orvel" is not sent, and without a hint there is no generation_config.
        EXPECT_EQ(body.dump(),
                  json({{"input", json::array({{{"data", base64_encode(testing::wav_of(tone()))},
                                                {"mime_type", "audio/wav"},
                                                {"type", "audio"}}})},
                        {"model", "gemini-3.5-transcribe"}})
                      .dump());
        EXPECT_EQ(req.body, body.dump());  // keys in alphabetical order, as sent
    }
}

// The id comes from the service and goes into a path, so it has to be percent-encoded. Sent raw,
// the slash in "abc/def?x" would add a path segment and the question mark would start a query.
TEST(GeminiSttProvider, FetchesTheInteractionOnceByEncodedId) {
    HttpServer server;
    server.on("POST", kCreate, Reply::json(200, {{"id", "abc/def?x"}, {"status", "in_progress"}}));
    server.on("GET", "/v1beta/interactions/*", Reply::json(200, {{"output_text", "fetched"}}));
    auto r = gemini(server).transcribe_blocking(tone(), 16000, {}, {});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, "fetched");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].target, "/v1beta/interactions/abc%2Fdef%3Fx");
    EXPECT_TRUE(reqs[1].body.empty());
    expect_keyed(reqs[1]);
}

// Each way the Interactions step can end without text must lead to generateContent, and the log
// must tell them apart. An empty transcript gives one info line, a create call refused with 429
// gives an error and a warning, and a dropped fetch gives a warning alone. A fetch answered with
// 404 counts as an empty transcript.
TEST(GeminiSttProvider, FallbackSequence) {
    struct Case {
        const char* name;
        Reply create;
        std::optional<Reply> fetch;
        // Two means create and generateContent; three means a fetch came between them. A fetch
        // without text is thus not repeated.
        std::size_t requests;
        std::size_t errors, warnings, infos;
    };
    const Case cases[] = {
        {"no text, no id", Reply::json(200, {{"status", "done"}}), std::nullopt, 2, 0, 0, 1},
        {"fetch answers 404", Reply::json(200, {{"id", "i1"}}), Reply::text(404, "gone"), 3, 0, 0,
         1},
        {"fetch has no text", Reply::json(200, {{"id", "i1"}}), Reply::json(200, {{"id", "i1"}}), 3,
         0, 0, 1},
        {"create answers 429", Reply::text(429, "quota"), std::nullopt, 2, 1, 1, 0},
        {"create answers blank text", Reply::json(200, {{"output_text", " "}}), std::nullopt, 2, 0,
         0, 1},
        {"fetch is dropped", Reply::json(200, {{"id", "i1"}}), Reply::dropped(), 3, 0, 1, 0},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.on("POST", kCreate, c.create);
        if (c.fetch) server.on("GET", "/v1beta/interactions/i1", *c.fetch);
        server.on("POST", kGenerate, Reply::json(200, generate_reply({"Hello", "world"})));
        // The log outlives each server, so without this the counts would include lines of the
        // previous case.
        test::CapturedLog::instance().clear();
        auto r = gemini(server, "custom-model").transcribe_blocking(tone(), 16000, {}, "de");
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(r->text, "Hello world") << c.name;
        // The fallback reports 0.85 where Interactions reports 0.9, so this value also shows which
        // endpoint supplied the text.
        EXPECT_FLOAT_EQ(r->confidence, 0.85f);
        EXPECT_EQ(r->language, "de");
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), c.requests) << c.name;
        EXPECT_EQ(reqs.back().target, kGenerate);  // the fixed model, whatever the provider's
        for (const auto& req : reqs) expect_keyed(req);

        using L = log::Level;
        EXPECT_EQ(testing::lines_of(kGeminiLogTarget, L::Error).size(), c.errors) << c.name;
        EXPECT_EQ(testing::lines_of(kGeminiLogTarget, L::Warn).size(), c.warnings) << c.name;
        EXPECT_EQ(testing::lines_of(kGeminiLogTarget, L::Info).size(), c.infos) << c.name;
        // The 429 case logs at both levels, so it has to be tested before the branch for warnings,
        // which then applies to the dropped fetch alone.
        if (c.errors) {
            EXPECT_EQ(testing::lines_of(kGeminiLogTarget, L::Warn)[0].message,
                      "Gemini Interactions STT failed (API error status 429 (retriable: true)); "
                      "trying generateContent fallback");
            EXPECT_EQ(testing::lines_of(kGeminiLogTarget, L::Error)[0].message,
                      "Gemini Interactions failed: 429 Too Many Requests quota");
        } else if (c.warnings) {
            // A transport failure is described by the client, without the key.
            const auto warn = testing::lines_of(kGeminiLogTarget, L::Warn)[0].message;
            // The words in the brackets come from the HTTP client, so just the fixed start and end
            // are compared.
            EXPECT_TRUE(warn.starts_with("Gemini Interactions STT failed (")) << warn;
            EXPECT_TRUE(warn.ends_with("); trying generateContent fallback")) << warn;
            EXPECT_EQ(warn.find(kGeminiKey), std::string::npos) << warn;
        }
        if (c.infos) {
            EXPECT_EQ(testing::lines_of(kGeminiLogTarget, L::Info)[0].message,
                      "Gemini Interactions returned empty transcript; trying generateContent "
                      "fallback");
        }
    }
}

// The empty create reply forces the fallback, so each dictation leaves two requests: 0 and 1 carry
// the hint, 2 and 3 belong to the blank one. That lets one test compare both body formats.
TEST(GeminiSttProvider, LanguageHintsInBothBodies) {
    HttpServer server;
    server.on("POST", kCreate, Reply::json(200, json::object()));
    server.on("POST", kGenerate, Reply::json(200, generate_reply({"x"})));
    auto p = gemini(server);
    ASSERT_TRUE(p.transcribe_blocking(tone(), 16000, {}, " de "));
    ASSERT_TRUE(p.transcribe_blocking(tone(), 16000, {}, "  "));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].json()["generation_config"],
              json::parse(R"({"transcription_config": {"language_codes": ["de"],
                                                       "mode": {"type": "smart"}}})"));
    const json parts = reqs[1].json()["contents"][0]["parts"];
    EXPECT_EQ(parts[0]["text"],
              "Transcribe this audio verbatim. Return only the spoken words with no preamble. The "
              "audio is primarily in language code `de`.");
    EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "audio/wav");
    EXPECT_EQ(parts[1]["inline_data"]["data"], base64_encode(testing::wav_of(tone())));
    // A blank hint removes the whole generation_config instead of sending an empty language list,
    // and the fallback's instruction stays without its language sentence.
    EXPECT_FALSE(reqs[2].json().contains("generation_config"));
    EXPECT_EQ(reqs[3].json()["contents"][0]["parts"][0]["text"], GeminiSttProvider::kInstruction);
}

// The empty create reply sends each case on to generateContent. A reply without candidates, one
// with blank text and one that is not JSON all end in the same error, so a parse failure is not
// reported separately.
TEST(GeminiSttProvider, NoTextAnywhereFails) {
    for (const char* body :
         {R"({"promptFeedback": {}})",
          R"({"candidates": [{"content": {"parts": [{"text": " "}]}}]})", "not json"}) {
        HttpServer server;
        server.on("POST", kCreate, Reply::json(200, json::object()));
        server.on("POST", kGenerate, Reply::text(200, body, "application/json"));
        auto r = gemini(server).transcribe_blocking(tone(), 16000, {}, {});
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().to_string(), "Gemini generateContent returned no text");
    }
}

TEST(GeminiSttProvider, TransportFailuresNeverShowTheKey) {
    HttpServer server;
    // The reply is held for 3 s against the provider's limit of 300 ms, so this request times out,
    // while the fallback's connection is dropped. Both kinds of transport failure are covered in
    // one call.
    server.on("POST", kCreate, Reply::json(200, json::object()).after(3s));
    server.on("POST", kGenerate, Reply::dropped());
    test::CapturedLog::instance().clear();
    auto r = gemini(server, {}, 300ms).transcribe_blocking(tone(), 16000, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::fault_of(r.error()).kind, TranscriptionError::Kind::Unknown);
    EXPECT_EQ(r.error().to_string().find(kGeminiKey), std::string::npos);
    // All captured lines are scanned, whatever their target or level, so a line logged by the HTTP
    // layer counts too.
    for (const auto& line : test::CapturedLog::instance().lines()) {
        EXPECT_EQ(line.message.find(kGeminiKey), std::string::npos) << line.message;
    }
}

TEST(GeminiParts, ExtractAndPush) {
    EXPECT_EQ(extract_interaction_text("nope"), std::nullopt);
    EXPECT_EQ(extract_interaction_text(R"({"outputs": [{"type": "audio"}]})"), std::nullopt);
    std::vector<std::string> out;
    // The walk is depth first: an entry's own text, then its content, then its outputs. So "c",
    // nested under "b", comes before "d". The "Audio" entry and the bare number 5 are passed over
    // without an error.
    push_text_parts(json::parse(R"({"text": " a ", "content": [{"type": "Audio", "text": "no"},
        {"text": "b", "outputs": [{"text": "c"}]}], "outputs": [{"text": "d"}, 5]})"),
                    out);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c", "d"}));
    // Two bytes are 16 bits, which fill three base64 characters after two zero bits are added, so
    // one "=" completes the group of four.
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
    EXPECT_EQ(base64_encode(""), "");
}

}  // namespace
}  // namespace orvel::stt
