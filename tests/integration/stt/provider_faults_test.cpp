// Every cloud provider against the same canned replies: the error mapping and
// the retriable flags, time-outs and a closed port. Requests carry a key that
// must never show up in an error text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "stt/cloud/assemblyai.hpp"
#include "stt/cloud/deepgram.hpp"
#include "stt/cloud/elevenlabs.hpp"
#include "stt/cloud/gemini_stt.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/cloud/openai.hpp"
#include "stt/cloud/orvel_cloud.hpp"
#include "stt/cloud/xai.hpp"
#include "stt_peers.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;
using testing::fault_of;
using Kind = TranscriptionError::Kind;
using test::Reply;

// The factories below hand this to each provider, and run() searches every error text for it. The
// header values in the table spell it out again as literals, so a change here must be repeated
// there.
constexpr const char* kKey = "sk-SECRET-key-123";

using Headers = std::vector<std::pair<std::string, std::string>>;
using Factory = std::function<Result<std::unique_ptr<STTProvider>>(std::string base,
                                                                   std::chrono::milliseconds)>;

// Moves a concrete provider out of its Result and onto the heap, so that the table can hold one
// factory type for unrelated classes. A creation error passes through unchanged. P has to be
// movable and derive from STTProvider.
template <class P>
Result<std::unique_ptr<STTProvider>> boxed(Result<P> made) {
    if (!made) return std::unexpected(made.error());
    return std::unique_ptr<STTProvider>(std::make_unique<P>(std::move(*made)));
}

// One row of the parameter table. What differs between providers is kept here as data, so the
// tests branch only on classifies_transport and on the form of the request body.
struct ProviderCase {
    // Becomes the last part of the test name, so it must be unique and hold only letters, digits
    // and underscores, as gtest demands.
    std::string id;
    // The stand-in's routes; Gemini's second is its fallback request.
    std::vector<std::string> paths;
    // Appended to the stand-in's address to form the provider's base URL.
    std::string base_suffix;
    // Evens out the differing create() signatures: the orvel_cloud row, for one, passes the base
    // before the time-out, the others the time-out first.
    Factory make;
    // The request for a tone with the prompt "Orvel" and the language "en":
    // exact target (path and query), headers, and form fields in order (none
    // for a raw or JSON body).
    std::string method_and_target;
    // Only the headers listed are compared; a request may carry more without failing.
    Headers headers;
    // An empty list also steers SuccessfulReply to its checks for a raw or JSON body.
    std::vector<std::string> parts;
    // Served on every route of the row. That is why Gemini's body holds both "output_text" and
    // "candidates": the same reply has to suit either of its requests.
    nlohmann::json ok_body;
    std::string ok_text;
    // OpenAI, Groq and the maker's service report transport failures as
    // Network; the others as Unknown with the client's description.
    bool classifies_transport;
    // Only the start of the message is pinned, since the text after it may depend on the reader.
    // Gemini's entry names generateContent, its fallback request, because the HTML page is served
    // to both requests and the last failure is the one reported.
    std::string malformed_prefix;
};

std::vector<ProviderCase> cases() {
    // Shared by the rows whose unreadable reply is reported with the same opening words.
    const std::string decode = "error decoding response body";
    return {
        {"openai",
         {"/v1/audio/transcriptions"},
         "",
         [](std::string b, auto t) { return boxed(OpenAIProvider::create(kKey, t, {}, b)); },
         "POST /v1/audio/transcriptions",
         {{"Authorization", "Bearer sk-SECRET-key-123"}},
         {"file", "model", "response_format", "languages[]", "prompt", "keywords"},
         {{"text", "hi openai"}},
         "hi openai",
         true,
         "verbose json: "},
        {"groq",
         {"/openai/v1/audio/transcriptions"},
         "",
         [](std::string b, auto t) { return boxed(GroqProvider::create(kKey, t, {}, false, b)); },
         "POST /openai/v1/audio/transcriptions",
         {{"Authorization", "Bearer sk-SECRET-key-123"}},
         {"file", "model", "response_format", "language", "prompt"},
         {{"text", "hi groq"}},
         "hi groq",
         true,
         "verbose json: "},
        {"xai",
         {"/v1/stt"},
         "",
         [](std::string b, auto t) { return boxed(XaiProvider::create(kKey, t, {}, b)); },
         "POST /v1/stt",
         {{"Authorization", "Bearer sk-SECRET-key-123"}},
         {"model", "language", "format", "file"},
         {{"text", "hi xai"}},
         "hi xai",
         false,
         decode},
        {"orvel_cloud",
         {"/api/ai/transcribe"},
         "",
         [](std::string b, auto t) { return boxed(OrvelCloudProvider::create(kKey, b, t)); },
         "POST /api/ai/transcribe",
         {{"Authorization", "Bearer sk-SECRET-key-123"}, {"Content-Type", "audio/wav"}},
         {},
         {{"text", "hi cloud"}},
         "hi cloud",
         true,
         decode},
        {"deepgram",
         {"/v1/listen"},
         "",
         [](std::string b, auto t) { return boxed(DeepgramProvider::create(kKey, t, {}, b)); },
         "POST /v1/listen?model=nova-3&smart_format=true&language=en",
         {{"Authorization", "Token sk-SECRET-key-123"}, {"Content-Type", "audio/wav"}},
         {},
         nlohmann::json::parse(
             R"({"results": {"channels": [{"alternatives": [{"transcript": "hi dg"}]}]}})"),
         "hi dg",
         false,
         decode},
        {"assemblyai",
         {"/v1/transcribe"},
         "",
         [](std::string b, auto t) { return boxed(AssemblyAiProvider::create(kKey, t, {}, b)); },
         "POST /v1/transcribe",
         {{"Authorization", "sk-SECRET-key-123"}, {"X-AAI-Model", "universal-3-5-pro"}},
         {"audio", "config"},
         {{"text", "hi aai"}},
         "hi aai",
         false,
         decode},
        {"elevenlabs",
         {"/v1/speech-to-text"},
         "",
         [](std::string b, auto t) { return boxed(ElevenLabsProvider::create(kKey, t, {}, b)); },
         "POST /v1/speech-to-text",
         {{"xi-api-key", "sk-SECRET-key-123"}},
         {"file", "model_id", "language_code"},
         {{"text", "hi 11"}},
         "hi 11",
         false,
         decode},
        {"gemini",
         {"/v1beta/interactions", "/v1beta/models/gemini-3.1-flash-lite:generateContent"},
         "/v1beta",
         [](std::string b, auto t) { return boxed(GeminiSttProvider::create(kKey, t, {}, b)); },
         "POST /v1beta/interactions",
         {{"x-goog-api-key", "sk-SECRET-key-123"}, {"Content-Type", "application/json"}},
         {},
         nlohmann::json::parse(R"({"output_text": "hi gemini",
             "candidates": [{"content": {"parts": [{"text": "hi gemini"}]}}]})"),
         "hi gemini",
         false,
         "Gemini generateContent returned no text"},
    };
}

// Each TEST_P below runs once per row. Servers and providers are local to a test, but the captured
// log is reached through one shared instance, so a test that reads it clears it first.
class ProviderFaults : public ::testing::TestWithParam<ProviderCase> {
protected:
    // Builds a new provider, sends the tone and returns the result for the caller to judge. A test
    // that goes through here gets the check for a leaked key without asking. The checks are EXPECT
    // and not ASSERT because gtest's fatal assertions need a function returning void, hence the
    // explicit return when creation fails.
    Result<TranscriptionResult> run(const std::string& base,
                                    std::chrono::milliseconds timeout = 5s) {
        auto provider = GetParam().make(base + GetParam().base_suffix, timeout);
        EXPECT_TRUE(provider) << provider.error().to_string();
        if (!provider) return std::unexpected(provider.error());
        EXPECT_TRUE((*provider)->requires_internet());
        auto r = (*provider)->transcribe_blocking(testing::tone(), 16000, "Orvel", "en");
        if (!r) {
            EXPECT_EQ(r.error().to_string().find(kKey), std::string::npos) << r.error().to_string();
        }
        return r;
    }

    // Puts the same reply on every route of the row, so a provider with a fallback meets the same
    // fault there and cannot recover by it. Calling it again replaces the earlier reply.
    void script(test::HttpServer& server, const Reply& reply) {
        for (const auto& path : GetParam().paths) server.on("POST", path, reply);
    }
};

TEST_P(ProviderFaults, SuccessfulReply) {
    const ProviderCase& c = GetParam();
    test::HttpServer server;
    script(server, Reply::json(200, c.ok_body));
    auto r = run(server.base_url());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, c.ok_text);
    // A remote service has no local model load to report, so the field stays unset.
    EXPECT_FALSE(r->cold_start_ms);
    EXPECT_GE(r->confidence, 0.0f);
    EXPECT_LE(r->confidence, 1.0f);

    // One request, exactly as the service documents it.
    const auto reqs = server.requests();
    // For Gemini this also proves that a usable first answer does not set off the fallback
    // request.
    ASSERT_EQ(reqs.size(), 1u);
    const auto& req = reqs[0];
    EXPECT_EQ(req.method + " " + req.target, c.method_and_target);
    for (const auto& [name, value] : c.headers) {
        EXPECT_EQ(req.header(name), value) << name;
    }
    // The tone is computed, not random, so encoding it again yields the very bytes the provider
    // should have sent: 1600 samples of two bytes after a 44-byte header, 3244 in all.
    const std::string wav = testing::wav_of(testing::tone());
    if (!c.parts.empty()) {
        EXPECT_TRUE(req.header("Content-Type").value_or("").starts_with("multipart/form-data"));
        EXPECT_EQ(testing::part_names(req), c.parts);
        const auto parts = req.parts();
        // Looked up by its file name because the position varies: OpenAI sends the file first, xAI
        // last.
        const auto file = std::find_if(parts.begin(), parts.end(),
                                       [](const auto& p) { return p.file_name.has_value(); });
        ASSERT_NE(file, parts.end());
        EXPECT_EQ(file->file_name, "audio.wav");
        EXPECT_EQ(file->content_type, "audio/wav");
        EXPECT_EQ(file->data, wav);
    } else if (req.header("Content-Type") == "audio/wav") {
        EXPECT_EQ(req.body, wav);
    } else {
        // A JSON body cannot hold raw bytes, so the WAV travels as base64 text in the first input
        // item.
        EXPECT_EQ(req.json()["input"][0]["data"], base64_encode(wav));
    }
}

TEST_P(ProviderFaults, ErrorStatusesMapToApiErrors) {
    struct Outcome {
        int status;
        bool retriable;
    };
    // A huge error body: whatever of it reaches a log line is cut short, and
    // none of it reaches the error.
    const std::string flood(5000, 'e');
    // The two retriable statuses stand beside one that is not, so a mapping that returned a fixed
    // flag would fail. Each status gets its own server.
    for (const Outcome o : {Outcome{429, true}, Outcome{500, true}, Outcome{404, false}}) {
        test::HttpServer server;
        script(server, Reply::text(o.status, R"({"error":{"message":")" + flood + R"("}})",
                                   "application/json"));
        // Drops the lines of the previous status, which would otherwise be searched again.
        test::CapturedLog::instance().clear();
        auto r = run(server.base_url());
        for (const auto& line : test::CapturedLog::instance().lines()) {
            // A log line may quote up to 200 characters of the body; a run of 201 means the cut
            // was missed.
            EXPECT_EQ(line.message.find(std::string(201, 'e')), std::string::npos)
                << line.message.size();
        }
        ASSERT_FALSE(r) << o.status;
        const auto& f = fault_of(r.error());
        EXPECT_EQ(f.kind, Kind::Api) << o.status << " " << r.error().to_string();
        EXPECT_EQ(f.status, o.status);
        EXPECT_EQ(f.retriable, o.retriable) << o.status;
        // Three in a row, because a single "e" occurs in the ordinary wording, as in "retriable".
        EXPECT_EQ(r.error().to_string().find("eee"), std::string::npos);
        EXPECT_EQ(r.error().to_string(),
                  fmt::format("API error status {} (retriable: {})", o.status, o.retriable));
    }
}

TEST_P(ProviderFaults, MalformedBodyIsUnknown) {
    test::HttpServer server;
    // The status is 200, so the failure has to come from reading the body and not from the status
    // mapping.
    script(server, Reply::text(200, "<html>gateway</html>", "text/html"));
    auto r = run(server.base_url());
    ASSERT_FALSE(r);
    const auto& f = fault_of(r.error());
    EXPECT_EQ(f.kind, Kind::Unknown);
    EXPECT_TRUE(f.message.starts_with(GetParam().malformed_prefix)) << f.message;
}

TEST_P(ProviderFaults, MalformedBodyIsNotQuotedAtLength) {
    // The JSON reader quotes the token it stopped at; an unterminated string
    // or a repeated key as long as the reply must not travel on whole.
    const std::string flood(5000, 'a');
    // The first body opens a string of 5000 characters and never closes it; the second uses a
    // 5000-character key twice. Both must be refused, by different paths of the reader.
    for (const std::string& body :
         {R"({"text": ")" + flood,
          R"({"text": "x", ")" + flood + R"(": 1, ")" + flood + R"(": 2})"}) {
        test::HttpServer server;
        script(server, Reply::text(200, body, "application/json"));
        test::CapturedLog::instance().clear();
        auto r = run(server.base_url());
        ASSERT_FALSE(r);
        EXPECT_EQ(fault_of(r.error()).kind, Kind::Unknown);
        // The same limit of 200 holds here for the error text as well as for the log.
        const std::string cut(201, 'a');
        EXPECT_EQ(r.error().to_string().find(cut), std::string::npos)
            << r.error().to_string().size();
        for (const auto& line : test::CapturedLog::instance().lines()) {
            EXPECT_EQ(line.message.find(cut), std::string::npos) << line.message.size();
        }
    }
}

TEST_P(ProviderFaults, StalledReplyTimesOut) {
    test::HttpServer server;
    // The reply comes ten times later than the 300 ms the provider is given, which leaves room for
    // a slow machine.
    script(server, Reply::json(200, GetParam().ok_body).after(3s));
    auto r = run(server.base_url(), 300ms);
    ASSERT_FALSE(r);
    const auto& f = fault_of(r.error());
    if (GetParam().classifies_transport) {
        EXPECT_EQ(f.kind, Kind::Network);
        EXPECT_TRUE(f.retriable);
        // The text shows only the kind and the flag. The transport detail stays out of it.
        EXPECT_EQ(r.error().to_string(), "Network error (retriable: true)");
    } else {
        EXPECT_EQ(f.kind, Kind::Unknown);
        EXPECT_FALSE(f.message.empty());
    }
}

TEST_P(ProviderFaults, BodyStallingAfterTheHeadIsUnknown) {
    // A reply arrived, so this is no transport failure: its body could not be read.
    test::HttpServer server;
    // The head and the first five characters leave at once and the rest after 3 s, so the 300 ms
    // run out in the middle of the body. The outcome is the same for every row, so there is no
    // branch on classifies_transport.
    script(server,
           Reply::stream({{"{\"te", 0ms}, {"xt\": \"late\"}", 3s}}, false, "application/json"));
    auto r = run(server.base_url(), 300ms);
    ASSERT_FALSE(r);
    const auto& f = fault_of(r.error());
    EXPECT_EQ(f.kind, Kind::Unknown) << r.error().to_string();
    EXPECT_FALSE(f.message.empty());
}

TEST_P(ProviderFaults, ClosedPort) {
    // Nothing listens on this port, so the connection fails before a request can be sent. That
    // counts as worth retrying, like the time-out above.
    const std::string base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
    auto r = run(base);
    ASSERT_FALSE(r);
    const auto& f = fault_of(r.error());
    if (GetParam().classifies_transport) {
        EXPECT_EQ(f.kind, Kind::Network);
        EXPECT_TRUE(f.retriable);
    } else {
        EXPECT_EQ(f.kind, Kind::Unknown);
        EXPECT_FALSE(f.message.empty());
    }
}

TEST_P(ProviderFaults, ConnectionDroppedBeforeAnyReply) {
    // Neither a time-out nor a failure to connect: not worth trying again.
    test::HttpServer server;
    // The connection closes without a status line. Of the transport faults tested here, this is
    // the one expected to be Network with the flag false.
    script(server, Reply::dropped());
    auto r = run(server.base_url());
    ASSERT_FALSE(r);
    const auto& f = fault_of(r.error());
    if (GetParam().classifies_transport) {
        EXPECT_EQ(f.kind, Kind::Network) << r.error().to_string();
        EXPECT_FALSE(f.retriable);
        EXPECT_EQ(r.error().to_string(), "Network error (retriable: false)");
    } else {
        EXPECT_EQ(f.kind, Kind::Unknown) << r.error().to_string();
        EXPECT_FALSE(f.message.empty());
    }
}

TEST_P(ProviderFaults, AnEndlessReplyIsAClearErrorNotATranscript) {
    // 16 MiB of "text" without a length: no answer of a speech service.
    test::HttpServer server;
    // 256 pieces of 64 KiB make 16 MiB, twice the limit named in the message. Without a length in
    // the head the client cannot refuse early and has to count while it reads.
    script(server, Reply::repeated(R"({"text": ")", std::string(64 * 1024, 'a'), 256, R"("})",
                                   /*until_close=*/true));
    auto r = run(server.base_url());
    ASSERT_FALSE(r) << r->text.size() << " characters of transcript";
    const auto& f = fault_of(r.error());
    EXPECT_EQ(f.kind, Kind::Unknown) << r.error().to_string();
    // Searched for rather than compared whole, because a provider may put its own words around it.
    EXPECT_NE(f.message.find("reply too large: over 8 MiB"), std::string::npos) << f.message;
}

// Does not use run(), which makes a new provider each time: here one instance has to serve both
// calls, so state left over from the failed one would show.
TEST_P(ProviderFaults, ProviderStaysUsableAfterAFailure) {
    test::HttpServer server;
    auto provider = GetParam().make(server.base_url() + GetParam().base_suffix, 5s);
    ASSERT_TRUE(provider);
    script(server, Reply::text(503, "busy"));
    EXPECT_FALSE((*provider)->transcribe_blocking(testing::tone(), 16000, {}, {}));
    // Replaces the 503 on the same routes, so only the server's answer differs between the two
    // calls.
    script(server, Reply::json(200, GetParam().ok_body));
    auto r = (*provider)->transcribe_blocking(testing::tone(), 16000, {}, {});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, GetParam().ok_text);
}

// A vendor that takes the upload and never answers: the attempt's cancel
// ends the request at once, and its deadline ends it soon after (the
// provider's own time-out of a minute is far off). Either way the vendor sees
// the client leave, so no given-up upload runs on beside the next one.
TEST_P(ProviderFaults, TheAttemptsCancelAndDeadlineEndAHeldUpload) {
    struct Case {
        const char* name;
        bool cancel;
    };
    // Both cases hand over a token, but only the first cancels it and only the second sets a
    // deadline, so each way of ending is proved by itself.
    for (const Case c : {Case{"cancelled", true}, Case{"past its deadline", false}}) {
        SCOPED_TRACE(c.name);
        test::HttpServer server;
        script(server, Reply::held());
        auto provider = GetParam().make(server.base_url() + GetParam().base_suffix, 60s);
        ASSERT_TRUE(provider) << provider.error().to_string();
        runtime::CancellationToken token;
        AttemptBounds bounds;
        bounds.cancel = token;
        // The clock starts before the upload, so the 500 ms cover connecting and sending too.
        if (!c.cancel) bounds.deadline = std::chrono::steady_clock::now() + 500ms;
        (*provider)->bound_attempt(bounds);
        // A future can be waited on with a limit, which join() cannot, so a request that runs on
        // is reported instead of hanging at this point.
        std::promise<Result<TranscriptionResult>> done;
        auto answer = done.get_future();
        std::thread attempt([&] {
            done.set_value((*provider)->transcribe_blocking(testing::tone(), 16000, "Orvel", "en"));
        });
        // Waiting until the server holds the upload makes sure the cancel hits a request in flight
        // and not one yet to start.
        ASSERT_TRUE(server.wait_for_held(1, 20s)) << "the upload never arrived";
        const auto asked = std::chrono::steady_clock::now();
        if (c.cancel) token.cancel();
        const bool ended = answer.wait_for(20s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the request ran on";
        // get() would block without limit if the attempt were still running.
        if (ended) {
            EXPECT_FALSE(answer.get());
        }
        // Ended within a few seconds of the cancel or the deadline, not at
        // the provider's minute.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
        EXPECT_TRUE(server.wait_for_held_left(1, 20s)) << "the vendor still holds the upload";
        // A retry sent beside the held upload would raise this to two.
        EXPECT_EQ(server.held_most_at_once(), 1u);
        // The thread refers to the promise and the provider by reference, so it must finish before
        // they go out of scope at the end of the loop body.
        attempt.join();
    }
}

// The names read like CloudProviders/ProviderFaults.ClosedPort/groq, which lets a filter pick out
// one provider.
INSTANTIATE_TEST_SUITE_P(CloudProviders, ProviderFaults, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.id; });

}  // namespace
}  // namespace orvel::stt
