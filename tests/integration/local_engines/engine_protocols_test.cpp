// The two engine exchanges against real loopback peers: the WebSocket
// payload and its reply kinds, and the whisper.cpp /inference upload.
#include <gtest/gtest.h>

#include <cstring>

#include "net/body_text.hpp"
#include "net/websocket.hpp"
#include "peers/captured_log.hpp"
#include "peers/http_server.hpp"
#include "peers/ws_server.hpp"
#include "stt/local/local_protocol_http.hpp"
#include "stt/local/local_protocol_ws.hpp"
#include "stt/stt.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;
using test::WsAction;

// memcpy reads the value without needing aligned data. The bytes are taken in the host's order,
// which matches the payload on a little-endian machine, and the caller must make sure that four
// bytes exist at the offset.
std::uint32_t u32_at(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Text messages such as "Done" are left out, so the sum can be compared directly with the size of
// the payload, header included.
std::size_t audio_bytes(const test::WsConnectionLog& log) {
    std::size_t n = 0;
    for (const auto& m : log.messages) {
        if (m.binary) n += m.data.size();
    }
    return n;
}

// An engine that answers with `reply` once the whole payload is in, and
// closes after "Done".
test::WsServer::Handler engine_replying(std::vector<WsAction> reply) {
    return [reply](const test::WsReceived& m, const test::WsConnectionLog& log) {
        // The only text message that has an effect is "Done", which closes the connection. Any
        // other is ignored.
        if (!m.binary)
            return m.data == "Done" ? std::vector{WsAction::close()} : std::vector<WsAction>{};
        // Bytes 4 to 7 of the first message hold the audio's byte count, so the payload is
        // complete at 8 plus that count. With 2559 samples the count is 10236 and the total 10244:
        // the first message of 10240 bytes gets no answer, and the next one of 4 bytes brings the
        // reply.
        const auto& first = log.messages.front().data;
        if (first.size() < 8 || audio_bytes(log) < 8 + u32_at(first, 4))
            return std::vector<WsAction>{};
        return reply;
    };
}

// True only for a transcription error of kind Local with its server_down flag set. A success gives
// false, and so does an error for which transcription_error finds nothing, which keeps ordinary
// failures apart from a dead engine.
bool server_down(const Result<std::string>& r) {
    if (r) return false;
    const auto* f = transcription_error(r.error());
    return f && f->kind == TranscriptionError::Kind::Local && f->server_down;
}

// Level and target must match as well as the prefix, so the same words logged elsewhere or at
// another level do not count. Tests clear the shared log first to get exact numbers.
std::size_t warns_starting(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& l : test::CapturedLog::instance().starting_with(prefix)) {
        if (l.level == log::Level::Warn && l.target == kSenseVoiceLogTarget) ++n;
    }
    return n;
}

// The client can return before the server has recorded its last message, so this polls for up to
// two seconds. It looks at the newest connection and requires "Done" to be the last message there.
bool got_done(const test::WsServer& server) {
    return server.wait_until(
        [](const auto& logs) {
            return !logs.empty() && !logs.back().messages.empty() &&
                   !logs.back().messages.back().binary &&
                   logs.back().messages.back().data == "Done";
        },
        2s);
}

TEST(LocalWsPayload, HeaderThenFloatsLittleEndian) {
    const float samples[] = {0.0f, 1.0f, -1.0f};
    const std::string p = websocket_payload(samples, 16000);
    // The header is two 32-bit numbers: 0x3E80 is 16000, the sample rate, and 0x0C is 12, the byte
    // count of three floats. With 1.0f as 0x3F800000 and -1.0f as 0xBF800000 the whole comes to 8
    // + 12 = 20 bytes.
    const unsigned char expected[] = {0x80, 0x3E, 0, 0, 0x0C, 0,    0, 0, 0,    0,
                                      0,    0,    0, 0, 0x80, 0x3F, 0, 0, 0x80, 0xBF};
    ASSERT_EQ(p.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(p.data(), expected, sizeof expected), 0);
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end at the first one. Without samples the header is still sent, with a count of zero.
    EXPECT_EQ(websocket_payload({}, 16000), std::string("\x80\x3E\0\0\0\0\0\0", 8));
}

TEST(LocalWsExchange, PayloadGoesUpInMessagesOfAtMost10240Bytes) {
    struct Case {
        std::size_t samples;
        std::vector<std::size_t> messages;
    };
    // The sizes follow from 8 + 4 * samples. 2558 samples give 10240 bytes, which must not be
    // followed by an empty message; 16000 give 64008, which is six messages of 10240 and a rest of
    // 2568.
    const Case cases[] = {
        {0, {8}},                                                   // no samples: the header alone
        {2558, {10240}},                                            // exactly one message
        {2558 + 1, {10240, 4}},                                     // 10244 bytes
        {16000, {10240, 10240, 10240, 10240, 10240, 10240, 2568}},  // one second
    };
    for (const auto& c : cases) {
        test::WsServer server(engine_replying({WsAction::text(R"({"text":"ok"})")}));
        std::vector<float> samples(c.samples, 0.25f);
        // As the program sends it: the head and the samples' own bytes.
        const WsPayload payload(samples, 16000);
        auto text = transcribe_via_websocket(payload.parts(), server.port());
        ASSERT_TRUE(text) << text.error().to_string();
        EXPECT_EQ(*text, "ok");
        // Waiting for "Done" makes sure the server's log is complete before it is read below.
        ASSERT_TRUE(got_done(server));
        auto log = server.connections().front();
        EXPECT_EQ(log.target, "/");
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& m : log.messages) {
            if (!m.binary) continue;
            sizes.push_back(m.data.size());
            joined += m.data;
        }
        EXPECT_EQ(sizes, c.messages) << c.samples << " samples";
        // The sizes alone would not show a repeated or skipped range, so the joined messages are
        // compared with the payload built in one piece.
        EXPECT_EQ(joined, websocket_payload(samples, 16000)) << "no gap, no overlap";
    }
}

TEST(LocalWsExchange, AnExact10241BytePayloadIsTwoMessages) {
    // 10241 is no multiple of four: send the bytes as given, the client does
    // not look inside them.
    test::WsServer server([](const test::WsReceived& m, const test::WsConnectionLog& log) {
        // This test needs a handler of its own: engine_replying would read the filler bytes as a
        // length of 0x01010101, about 16.8 million, and never answer.
        if (!m.binary) return std::vector{WsAction::close()};
        return audio_bytes(log) >= 10241 ? std::vector{WsAction::text("done")}
                                         : std::vector<WsAction>{};
    });
    const std::string payload(10241, '\x01');
    auto text = transcribe_via_websocket(payload, server.port());
    ASSERT_TRUE(text) << text.error().to_string();
    ASSERT_TRUE(got_done(server));
    auto log = server.connections().front();
    ASSERT_GE(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].data.size(), 10240u);
    // 10241 bytes leave a single byte after the first full message, and it must be sent too.
    EXPECT_EQ(log.messages[1].data.size(), 1u);
}

TEST(LocalWsExchange, ReplyKindsGiveTheTranscript) {
    struct Case {
        const char* what;
        WsAction reply;
        std::string expected;
    };
    // Only a text message that is entirely a JSON object with a string "text" is unpacked.
    // Everything else is returned as it came, even when "text" is a number or null. Binary replies
    // are never parsed, and a byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"JSON text member, escapes resolved",
         WsAction::text(R"({"text":"say \"hi\"\n","lang":"en"})"), "say \"hi\"\n"},
        {"surrounding white space kept", WsAction::text(R"({"text":"  two words \n"})"),
         "  two words \n"},
        {"text is a number", WsAction::text(R"({"text":5})"), R"({"text":5})"},
        {"text is null", WsAction::text(R"({"text":null})"), R"({"text":null})"},
        {"no text member", WsAction::text(R"({"words":[]})"), R"({"words":[]})"},
        {"not an object", WsAction::text(R"(["text"])"), R"(["text"])"},
        {"trailing characters", WsAction::text(R"({"text":"a"} x)"), R"({"text":"a"} x)"},
        {"plain text", WsAction::text("open the door"), "open the door"},
        {"empty text", WsAction::text(""), ""},
        {"binary JSON is not parsed", WsAction::binary(R"({"text":"a"})"), R"({"text":"a"})"},
        {"binary with bad UTF-8", WsAction::binary("ok\xff"), "ok\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        test::WsServer server(engine_replying({c.reply}));
        auto text = transcribe_via_websocket(
            websocket_payload(std::vector<float>(100, 0.1f), 16000), server.port());
        ASSERT_TRUE(text) << c.what << ": " << text.error().to_string();
        EXPECT_EQ(*text, c.expected) << c.what;
        EXPECT_TRUE(got_done(server)) << c.what << ": \"Done\" follows the reply";
    }
}

TEST(LocalWsExchange, APingBeforeTheReplyIsAnsweredNotTakenForTheReply) {
    // The pause puts the ping and the reply apart in time, so the client has to go on waiting
    // after it has handled the ping.
    test::WsServer server(engine_replying({WsAction::ping("are you there"), WsAction::pause(20ms),
                                           WsAction::text(R"({"text":"hello world"})")}));
    auto text = transcribe_via_websocket(websocket_payload(std::vector<float>(10, 0.f), 16000),
                                         server.port());
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, "hello world");
    ASSERT_TRUE(got_done(server));
    EXPECT_GE(server.connections().front().pongs, 1u);
}

TEST(LocalWsExchange, AReplyIsKeptWhenTheEngineHangsUpBeforeDone) {
    test::CapturedLog::instance().clear();
    // The reset comes right behind the reply, so the client already holds the transcript when its
    // "Done" may no longer get through.
    test::WsServer server(
        engine_replying({WsAction::text(R"({"text":"kept"})"), WsAction::reset()}));
    auto text = transcribe_via_websocket(websocket_payload(std::vector<float>(10, 0.f), 16000),
                                         server.port());
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, "kept");
    // Whether sending "Done" fails depends on when the reset arrives, so no warning and one
    // warning are both correct.
    EXPECT_LE(warns_starting("WebSocket send Done failed: "), 1u);
}

TEST(LocalWsExchange, FailuresOfTheConnectionMeanTheServerIsDown) {
    struct Case {
        const char* what;
        std::vector<WsAction> reply;
        const char* logged;
    };
    // All three cases end in the same error for the caller, and only the log tells them apart: an
    // orderly close has a message of its own, while a drop and a timeout both count as failed
    // reads.
    const Case cases[] = {
        {"closed before a reply",
         {WsAction::close()},
         "No response from local STT server (connection closed)"},
        {"dropped before a reply", {WsAction::drop()}, "WebSocket read failed: "},
        {"no reply in time", {WsAction::pause(2s)}, "WebSocket read failed: "},
    };
    for (const auto& c : cases) {
        test::CapturedLog::instance().clear();
        test::WsServer server(engine_replying(c.reply));
        WsExchangeLimits limits;
        // Far below the two-second pause of the last case, so the client gives up before the
        // engine does anything.
        limits.reply = 300ms;
        auto text = transcribe_via_websocket(websocket_payload(std::vector<float>(10, 0.f), 16000),
                                             server.port(), limits);
        EXPECT_TRUE(server_down(text)) << c.what;
        EXPECT_EQ(warns_starting(c.logged), 1u) << c.what;
        if (!text) {
            EXPECT_EQ(text.error().to_string(), "Local server error (server_down: true)");
        }
    }
}

// A link opened while the take was still recording may have been closed by
// the engine by the time the recording goes over it: the exchange then takes
// a fresh connection once, instead of failing the attempt as a dead engine
// (which would cost a retry after a second's back-off). A link that is only
// slow to answer is a hung engine, not a closed link, and is not tried again.
TEST(LocalWsExchange, ALinkTheEngineClosedGivesWayToOneFreshConnection) {
    struct Case {
        const char* what;
        WsAction first;  // what the engine does to the link opened ahead
        bool answered;
    };
    const Case cases[] = {
        {"closed with the handshake", WsAction::close(), true},
        {"dropped", WsAction::drop(), true},
        {"reset", WsAction::reset(), true},
        {"held without an answer", WsAction::pause(2s), false},
    };
    const auto payload = websocket_payload(std::vector<float>(3000, 0.25f), 16000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::CapturedLog::instance().clear();
        // The second callback acts on a connection by its number as it opens: number 0, the link
        // opened ahead, gets the case's action, and later ones get none and are served by
        // engine_replying.
        test::WsServer server(
            engine_replying({WsAction::text(R"({"text":"over a new one"})")}),
            [&](std::size_t n) { return n == 0 ? std::vector{c.first} : std::vector<WsAction>{}; });
        auto link = net::WsClient::connect(server.url(), 2s);
        ASSERT_TRUE(link) << link.error().message;
        // The server must have registered the link before the exchange starts, so that the link is
        // connection 0 and a fresh connection can only be number 1.
        ASSERT_TRUE(server.wait_until([](const auto& logs) { return logs.size() == 1; }));
        WsExchangeLimits limits;
        limits.reply = 300ms;
        ExchangeReport report;
        auto text =
            transcribe_via_link(std::move(*link), payload, server.port(), limits, {}, &report);
        const auto logs = server.connections();
        if (c.answered) {
            ASSERT_TRUE(text) << text.error().to_string();
            EXPECT_EQ(*text, "over a new one");
            // Exactly two: the link and one replacement, with no further attempts.
            ASSERT_EQ(logs.size(), 2u);
            // The fresh connection gets the payload from its first byte, 8 + 3000 * 4 = 12008
            // bytes, whatever the dead link may already have taken.
            EXPECT_EQ(audio_bytes(logs[1]), payload.size());
            // A closed link that was replaced is no failure, so neither wording of a lost
            // connection may be logged as a warning.
            EXPECT_EQ(warns_starting("WebSocket"), 0u);
            EXPECT_EQ(warns_starting("No response"), 0u);
        } else {
            EXPECT_TRUE(server_down(text));
            // The report tells a timeout from a closed link, and the single connection shows that
            // the slow engine was not given the recording a second time.
            EXPECT_TRUE(report.timed_out);
            EXPECT_EQ(logs.size(), 1u);
        }
    }
}

TEST(LocalWsExchange, NoEngineListeningFailsAtConnect) {
    test::CapturedLog::instance().clear();
    auto text =
        transcribe_via_websocket(websocket_payload({}, 16000), test::unused_loopback_port());
    EXPECT_TRUE(server_down(text));
    // A failed connect has its own log line, different from those for a connection lost while
    // waiting for the reply.
    EXPECT_EQ(warns_starting("WebSocket connect failed: "), 1u);
}

// --- /inference ---

struct HttpCase {
    const char* what;
    test::Reply reply;
    // Success text, or the error's whole text.
    bool ok;
    std::string expected;
};

TEST(LocalHttpExchange, TheRequestIsOneWavPartAndTheJsonFormat) {
    test::HttpServer server;
    server.on("POST", "/inference", test::Reply::json(200, {{"text", "x"}}));
    const float samples[] = {0.5f, -0.5f};
    const std::string wav = whisper_wav(samples, 16000);
    auto text = transcribe_via_whisper_http(wav, server.port());
    ASSERT_TRUE(text) << text.error().to_string();
    ASSERT_EQ(server.request_count(), 1u);
    const auto req = server.requests().front();
    EXPECT_EQ(req.path, "/inference");
    // The upload must carry no credentials header.
    EXPECT_FALSE(req.header("Authorization"));
    const auto parts = req.parts();
    // Exactly two parts in this order, so an additional form field would fail the test as well.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].file_name, "audio.wav");
    EXPECT_EQ(parts[0].content_type, "audio/wav");
    // The file part must hold the WAV bytes unchanged.
    EXPECT_EQ(parts[0].data, wav);
    EXPECT_EQ(parts[1].name, "response_format");
    EXPECT_EQ(parts[1].data, "json");
}

TEST(LocalHttpExchange, RepliesGiveTheTextOrAnError) {
    const std::string long_body(500, 'b');
    // With status 200, a "text" that is missing or not a string gives an empty transcript, unlike
    // the WebSocket exchange, which returns such a reply raw. "error" counts only when it is a
    // string, and then it wins over "text". Other statuses give an error with the status line and
    // at most 200 characters of the body, so the 500 letters are cut to 200.
    HttpCase cases[] = {
        {"text kept as given", test::Reply::json(200, {{"text", " hello world\n"}}), true,
         " hello world\n"},
        {"empty text", test::Reply::json(200, {{"text", ""}}), true, ""},
        {"null text", test::Reply::json(200, {{"text", nullptr}}), true, ""},
        {"number text", test::Reply::json(200, {{"text", 5}}), true, ""},
        {"empty object", test::Reply::json(200, nlohmann::json::object()), true, ""},
        {"array", test::Reply::json(200, nlohmann::json::array({1, 2})), true, ""},
        {"JSON string", test::Reply::text(200, "\"words\"", "application/json"), true, ""},
        {"error string wins", test::Reply::json(200, {{"error", "bad audio"}, {"text", "x"}}),
         false, "Whisper server: bad audio"},
        {"error object is no error", test::Reply::json(200, {{"error", {{"a", 1}}}, {"text", "x"}}),
         true, "x"},
        {"error number is no error", test::Reply::json(200, {{"error", 3}, {"text", "y"}}), true,
         "y"},
        {"500", test::Reply::text(500, "oops"), false,
         "Whisper server error 500 Internal Server Error: oops"},
        {"404", test::Reply::text(404, "gone"), false, "Whisper server error 404 Not Found: gone"},
        {"501 is not down", test::Reply::text(501, "no"), false,
         "Whisper server error 501 Not Implemented: no"},
        {"error body is cut", test::Reply::text(500, long_body), false,
         "Whisper server error 500 Internal Server Error: " + long_body.substr(0, 200)},
    };
    for (auto& c : cases) {
        test::HttpServer server;
        server.on("POST", "/inference", c.reply);
        auto text = transcribe_via_whisper_http(whisper_wav({}, 16000), server.port());
        // An ASSERT, because the branches below read the value or the error according to c.ok,
        // which is valid only if the result really is of that kind.
        ASSERT_EQ(text.has_value(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(*text, c.expected) << c.what;
        } else {
            EXPECT_EQ(text.error().to_string(), c.expected) << c.what;
            // These engines did answer, so the error must not be a transcription error, which is
            // the form that carries the server_down flag.
            EXPECT_EQ(transcription_error(text.error()), nullptr) << c.what;
        }
    }
}

TEST(LocalHttpExchange, BodiesThatAreNotJsonNameTheReadersFault) {
    // The second body begins with a complete JSON object, so the reader must reject what follows
    // it instead of stopping at the closing brace. Both are sent as application/json, so the fault
    // has to be found in the body itself.
    for (const char* body : {"<html>busy</html>", R"({"text":"a"} and more)"}) {
        test::HttpServer server;
        server.on("POST", "/inference", test::Reply::text(200, body, "application/json"));
        auto text = transcribe_via_whisper_http(whisper_wav({}, 16000), server.port());
        ASSERT_FALSE(text) << body;
        EXPECT_TRUE(text.error().to_string().starts_with("Whisper response not JSON: "))
            << text.error().to_string();
    }
}

TEST(LocalHttpExchange, GatewayStatusesMeanTheServerIsDown) {
    // Only these three statuses are read as a dead engine. 500, 501 and 404 in the table above
    // remain ordinary errors that quote the body.
    for (int status : {502, 503, 504}) {
        test::CapturedLog::instance().clear();
        test::HttpServer server;
        server.on("POST", "/inference", test::Reply::text(status, "down"));
        auto text = transcribe_via_whisper_http(whisper_wav({}, 16000), server.port());
        EXPECT_TRUE(server_down(text)) << status;
        EXPECT_EQ(warns_starting(fmt::format("Whisper server HTTP {}", status)), 1u) << status;
    }
}

TEST(LocalHttpExchange, UnreachableOrSilentEnginesAreDown) {
    test::CapturedLog::instance().clear();
    auto refused =
        transcribe_via_whisper_http(whisper_wav({}, 16000), test::unused_loopback_port());
    EXPECT_TRUE(server_down(refused));
    EXPECT_EQ(warns_starting("Whisper HTTP transport failed: "), 1u);

    test::HttpServer silent;
    // The reply comes after three seconds and the limit is 300 ms, so the client gives up long
    // before it.
    silent.on("POST", "/inference", test::Reply::json(200, {{"text", "late"}}).after(3s));
    auto timed_out = transcribe_via_whisper_http(whisper_wav({}, 16000), silent.port(), 300ms);
    EXPECT_TRUE(server_down(timed_out));
    // The log was not cleared since the refused connection, so the total is its one line plus one
    // for the timeout.
    EXPECT_EQ(warns_starting("Whisper HTTP transport failed: "), 2u);
}

TEST(LocalHttpExchange, AnEngineThatHangsUpGivesTheClientsOwnError) {
    test::CapturedLog::instance().clear();
    test::HttpServer server;
    // The engine takes the request and hangs up without a response. Here that is neither a
    // server_down error nor a warning, although a drop before the reply means exactly that in the
    // WebSocket exchange.
    server.on("POST", "/inference", test::Reply::dropped());
    auto text = transcribe_via_whisper_http(whisper_wav({}, 16000), server.port());
    ASSERT_FALSE(text);
    EXPECT_EQ(transcription_error(text.error()), nullptr);
    EXPECT_FALSE(text.error().to_string().empty());
    EXPECT_EQ(warns_starting("Whisper"), 0u);
}

// --- both ---

TEST(LocalExchanges, ARefusedConnectionIsTriedAgainWhileTheCallerAllows) {
    for (bool http : {false, true}) {
        test::CapturedLog::instance().clear();
        int asked = 0;
        // The exchange asks this after a failed connect whether to go on. It agrees three times
        // and refuses the fourth, so asked ends at 4: the first attempt and three more, each
        // followed by one question.
        const ConnectRetry three_more = [&] { return ++asked <= 3; };
        const auto port = test::unused_loopback_port();
        auto text =
            http ? transcribe_via_whisper_http(whisper_wav({}, 16000), port, kWhisperHttpTimeout,
                                               three_more)
                 : transcribe_via_websocket(websocket_payload({}, 16000), port, {}, three_more);
        EXPECT_TRUE(server_down(text)) << http;
        EXPECT_EQ(asked, 4) << http;
        EXPECT_EQ(
            warns_starting(http ? "Whisper HTTP transport failed: " : "WebSocket connect failed: "),
            1u)
            << "one line for the failure, not one per attempt";
    }

    // Once the engine has the request, its hang-up is the answer.
    int asked = 0;
    // Agrees every time, so an exchange that asked it after a hang-up would send the request again
    // and again. The counter staying at zero shows that it is consulted for failed connects only.
    const ConnectRetry always = [&] {
        ++asked;
        return true;
    };
    test::HttpServer server;
    server.on("POST", "/inference", test::Reply::dropped());
    EXPECT_FALSE(transcribe_via_whisper_http(whisper_wav({}, 16000), server.port(),
                                             kWhisperHttpTimeout, always));
    EXPECT_EQ(server.request_count(), 1u);
    // Without samples the payload is the 8-byte header, which is already complete for
    // engine_replying, so the drop comes right after the first message.
    test::WsServer ws(engine_replying({WsAction::drop()}));
    EXPECT_TRUE(
        server_down(transcribe_via_websocket(websocket_payload({}, 16000), ws.port(), {}, always)));
    // A connection opened by the exchange itself is not replaced after a drop. The one fresh
    // connection is granted only to a link that was opened ahead.
    EXPECT_EQ(ws.connections().size(), 1u);
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace orvel::stt
