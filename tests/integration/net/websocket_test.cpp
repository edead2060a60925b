/*
 * Runs WsClient against scripted local WebSocket servers, and against plain HTTP servers for
 * failed handshakes. Each WsServer gets a function that turns a received message into a list of
 * actions, and it logs what arrives on each connection. The tests connect, send and read, then
 * compare both the client's result and that log. Because the log is filled on the server's side,
 * checks on a message that gets no reply first wait for it to show up. Many tests end with one
 * more send, which must fail once a step has broken or ended the connection.
 */
#include "net/websocket.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "peers/http_server.hpp"
#include "peers/ws_server.hpp"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using test::WsAction;
using test::WsConnectionLog;
using test::WsReceived;
using test::WsServer;

// Answers every message with its kind and size, so the client sees what
// arrived whole.
std::vector<WsAction> describe(const WsReceived& m, const WsConnectionLog&) {
    // Only a text "Done" goes unanswered. A binary message with the same bytes would get a
    // description.
    if (!m.binary && m.data == "Done") return {};
    return {WsAction::text(nlohmann::json({{"binary", m.binary}, {"size", m.data.size()}}).dump())};
}

// Multiplying by 7 alone repeats every 256 bytes, so the slow i / 251 term shifts each stretch.
// Byte 0 is 0 but byte 10240 is 40, since 10240 * 7 is a multiple of 256 and 10240 / 251 is 40.
// Pieces that were swapped, lost or doubled therefore show up in a comparison.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST(WsClient, LargeBinaryMessageArrivesWhole) {
    WsServer server(describe);
    auto ws = WsClient::connect(server.url(), 2s);
    ASSERT_TRUE(ws) << ws.error().message;
    const std::string payload = pattern(5 << 20);
    ASSERT_TRUE(ws->send_binary(payload));
    auto reply = ws->read(10s);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->kind, WsMessageKind::Text);
    EXPECT_EQ(nlohmann::json::parse(reply->data)["size"], payload.size());
    auto logs = server.connections();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].target, "/");
    ASSERT_EQ(logs[0].messages.size(), 1u);
    EXPECT_TRUE(logs[0].messages[0].binary);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 5 MiB of binary data twice.
    EXPECT_TRUE(logs[0].messages[0].data == payload);
}

TEST(WsClient, PayloadCutIntoMessagesArrivesInOrder) {
    // The local engine's exchange: the payload goes as messages of at most
    // 10240 bytes, then one reply is read and "Done" is sent.
    struct Case {
        std::size_t size;
        std::size_t messages;
    };
    // The sizes sit around the cut: 10240 still fits one message and 10241 needs a second of one
    // byte. 64008 makes six full messages and one of 2568 bytes.
    for (const Case& c : {Case{8, 1}, Case{10240, 1}, Case{10241, 2}, Case{64008, 7}}) {
        // The server's function changes this by reference, so it is declared before the server and
        // outlives it.
        std::size_t received = 0;
        WsServer server([&](const WsReceived& m, const WsConnectionLog&) {
            received += m.data.size();
            if (received < c.size) return std::vector<WsAction>{};
            // The reply goes out only when the total matches exactly. "Done" then raises the total
            // by 4, past the size, and gets no answer.
            if (received == c.size) return std::vector{WsAction::text(R"({"text":" hello "})")};
            return std::vector<WsAction>{};
        });
        auto ws = WsClient::connect(server.url(), 2s);
        ASSERT_TRUE(ws) << ws.error().message;
        const std::string payload = pattern(c.size);
        for (std::size_t off = 0; off < payload.size(); off += 10240) {
            // substr() shortens the last piece to what is left, so no separate case is needed for
            // the tail.
            ASSERT_TRUE(ws->send_binary(std::string_view(payload).substr(off, 10240)));
        }
        auto reply = ws->read(5s);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(nlohmann::json::parse(reply->data)["text"], " hello ");
        ASSERT_TRUE(ws->send_text("Done"));
        // The send can return before the server has logged the message. Both emptiness checks must
        // come first, since back() on an empty list is undefined.
        ASSERT_TRUE(server.wait_until([](const auto& logs) {
            return !logs.empty() && !logs[0].messages.empty() &&
                   logs[0].messages.back().data == "Done";
        }));

        auto msgs = server.connections()[0].messages;
        // The extra message is the closing "Done".
        ASSERT_EQ(msgs.size(), c.messages + 1) << c.size;
        std::string joined;
        for (std::size_t i = 0; i < c.messages; ++i) {
            EXPECT_TRUE(msgs[i].binary);
            EXPECT_LE(msgs[i].data.size(), 10240u);
            joined += msgs[i].data;
        }
        EXPECT_TRUE(joined == payload) << c.size;
        EXPECT_FALSE(msgs.back().binary);
    }
}

// The data is cut in order into messages of at most 10240 bytes. Given as
// parts, it is cut as the one buffer they make: a message takes the end of
// one part and the start of the next, and empty parts change nothing.
TEST(WsClient, PiecesGoAsMessagesInOrderWithNoGapOrOverlap) {
    struct Case {
        std::size_t size;
        // Offsets must be in ascending order, and n cuts make n + 1 parts. Repeated offsets, or
        // cuts at 0 or at the end, make empty parts: {0, 8, 8, 16} over 16 bytes gives parts of 0,
        // 8, 0, 8 and 0.
        std::vector<std::size_t> cuts;  // where one part ends and the next starts
        std::vector<std::size_t> messages;
        std::size_t piece = 10240;
    };
    // 19 * 10240 + 5440 = 200000, the size of the long case below.
    std::vector<std::size_t> nineteen(19, 10240);
    nineteen.push_back(5440);
    // An empty payload is still sent as one empty message. In the 30000 case the parts are 3,
    // 10236, 2, 19758 and 1 bytes, so the first message takes 3 + 10236 bytes and one byte of the
    // third part. The second message starts with that part's other byte.
    const Case cases[] = {
        {0, {}, {0}},
        {8, {}, {8}},
        {10240, {}, {10240}},
        {10241, {}, {10240, 1}},
        {64008, {}, {10240, 10240, 10240, 10240, 10240, 10240, 2568}},
        {0, {0}, {0}},
        {10248, {8}, {10240, 8}},
        {64008, {8}, {10240, 10240, 10240, 10240, 10240, 10240, 2568}},
        {20480, {10240}, {10240, 10240}},
        {16, {0, 8, 8, 16}, {16}},
        {30000, {3, 10239, 10241, 29999}, {10240, 10240, 9520}},
        // A long payload cut across parts, and a size of 0: one message.
        {200000, {70001}, nineteen},
        {150001, {7}, {150001}, 0},
    };
    for (const Case& c : cases) {
        WsServer server(
            [](const WsReceived&, const WsConnectionLog&) { return std::vector<WsAction>{}; });
        auto ws = WsClient::connect(server.url(), 2s);
        ASSERT_TRUE(ws) << ws.error().message;
        const std::string payload = pattern(c.size);
        // Cases without cuts use the overload for a single buffer, the others the one for a list
        // of parts. Both must produce the same messages.
        if (c.cuts.empty()) {
            ASSERT_TRUE(ws->send_binary_pieces(payload, c.piece)) << c.size;
        } else {
            std::vector<std::string_view> parts;
            std::size_t from = 0;
            for (const std::size_t cut : c.cuts) {
                // The length is an unsigned difference, so a cut smaller than the one before would
                // wrap round to a huge count.
                parts.push_back(std::string_view(payload).substr(from, cut - from));
                from = cut;
            }
            // This adds whatever follows the last cut. When that cut is at the very end, substr()
            // gives an empty view, which is valid.
            parts.push_back(std::string_view(payload).substr(from));
            ASSERT_TRUE(ws->send_binary_pieces(std::span<const std::string_view>(parts), c.piece))
                << c.size;
        }
        ASSERT_TRUE(ws->send_text("Done"));
        ASSERT_TRUE(server.wait_until([](const auto& logs) {
            return !logs.empty() && !logs[0].messages.empty() &&
                   logs[0].messages.back().data == "Done";
        })) << c.size;

        auto msgs = server.connections()[0].messages;
        // The wait above saw "Done" as the last message, so removing it leaves just the pieces.
        msgs.pop_back();
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& m : msgs) {
            EXPECT_TRUE(m.binary);
            sizes.push_back(m.data.size());
            joined += m.data;
        }
        EXPECT_EQ(sizes, c.messages) << c.size << " in " << c.cuts.size() + 1 << " parts";
        EXPECT_TRUE(joined == payload) << c.size;
    }
}

TEST(WsClient, PiecesToAPeerThatHungUpFailAndLeaveTheConnectionUnusable) {
    WsServer server([](const WsReceived&, const WsConnectionLog&) {
        return std::vector<WsAction>{WsAction::reset()};
    });
    auto ws = WsClient::connect(server.url(), 2s);
    ASSERT_TRUE(ws) << ws.error().message;
    ASSERT_TRUE(ws->send_binary("first"));
    // The big send starts only after the server has received the message that triggers its reset.
    ASSERT_TRUE(server.wait_until(
        [](const auto& logs) { return !logs.empty() && !logs[0].messages.empty(); }));
    // Several megabytes: more than the socket buffers hold, so the hang-up is seen.
    const std::string payload = pattern(16 << 20);
    // The 5 s limit keeps the test from hanging if the hang-up went unnoticed.
    auto sent = ws->send_binary_pieces(payload, 10240, 5s);
    ASSERT_FALSE(sent);
    EXPECT_FALSE(ws->send_text("Done"));
}

TEST(WsClient, FragmentedMessageIsReassembled) {
    WsServer server(describe);
    auto ws = WsClient::connect(server.url(), 2s);
    ASSERT_TRUE(ws);
    const std::string payload = pattern(100000);
    ASSERT_TRUE(ws->send_fragmented(payload, true, 1000));
    auto reply = ws->read(5s);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(nlohmann::json::parse(reply->data)["size"], payload.size());
    // The log holds the whole payload as its first message, so the fragments were joined before
    // they were counted as a message.
    EXPECT_TRUE(server.connections()[0].messages.at(0).data == payload);
}

TEST(WsClient, PingBeforeTheReplyIsAnswered) {
    WsServer server([](const WsReceived&, const WsConnectionLog&) {
        // In the default read mode the ping is answered inside read(), which then goes on to the
        // text. The caller never sees the ping.
        return std::vector{WsAction::ping("are you there"), WsAction::text(R"({"text":"hi"})")};
    });
    auto ws = WsClient::connect(server.url(), 2s);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_binary(pattern(64)));
    auto reply = ws->read(5s);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->kind, WsMessageKind::Text);
    EXPECT_EQ(reply->data, R"({"text":"hi"})");
    ASSERT_TRUE(ws->send_text("Done"));
    // The pong is counted on the server's side, possibly after the client already has its reply,
    // so the count is waited for.
    EXPECT_TRUE(server.wait_until([](const auto& logs) { return logs.at(0).pongs == 1; }));
}

TEST(WsClient, ControlFramesCanEndARead) {
    struct Case {
        WsAction first;
        WsMessageKind kind;
    };
    for (const Case& c : {Case{WsAction::ping("p"), WsMessageKind::Ping},
                          Case{WsAction::close(), WsMessageKind::Close}}) {
        WsServer server([&](const WsReceived&, const WsConnectionLog&) {
            return std::vector{c.first, WsAction::text("too late")};
        });
        auto ws = WsClient::connect(server.url(), 2s);
        ASSERT_TRUE(ws);
        ASSERT_TRUE(ws->send_binary("audio"));
        // In this mode a ping or a close is returned as the result of the read instead of being
        // handled inside it. Either one also ends the connection, so the text queued behind it is
        // never delivered.
        auto reply = ws->read(5s, WsReadMode::StopAtControl);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->kind, c.kind) << ws_kind_name(c.kind);
        EXPECT_FALSE(ws->is_open());
        EXPECT_FALSE(ws->send_text("Done"));
    }
}

TEST(WsClient, BinaryReplyKeepsItsKind) {
    WsServer server([](const WsReceived&, const WsConnectionLog&) {
        // The explicit length is needed because the data starts with a zero byte. Built from the
        // literal alone, the string would be empty.
        return std::vector{WsAction::binary(std::string("\x00\xFF{}", 4))};
    });
    auto ws = WsClient::connect(server.url("/asr"), 2s);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text("hello"));
    auto reply = ws->read(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, WsMessageKind::Binary);
    EXPECT_EQ(reply->data, std::string("\x00\xFF{}", 4));
    EXPECT_EQ(server.connections()[0].target, "/asr");
}

TEST(WsClient, ReadDeadlineAndPeerEndingsAreToldApart) {
    struct Case {
        const char* name;
        std::vector<WsAction> actions;
        WsErrorKind kind;
    };
    // An empty action list means the server never answers, so the 300 ms read limit runs out. A
    // close frame gives Closed, while a connection dropped without one gives Io.
    const Case cases[] = {
        {"silent peer", {}, WsErrorKind::Timeout},
        {"closing handshake", {WsAction::close()}, WsErrorKind::Closed},
        {"dropped connection", {WsAction::drop()}, WsErrorKind::Io},
    };
    for (const auto& c : cases) {
        WsServer server([&](const WsReceived&, const WsConnectionLog&) { return c.actions; });
        auto ws = WsClient::connect(server.url(), 2s);
        ASSERT_TRUE(ws) << c.name;
        ASSERT_TRUE(ws->send_binary("audio")) << c.name;
        auto reply = ws->read(300ms);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().kind, c.kind) << c.name << ": " << reply.error().message;
        // A failed step leaves the connection unusable.
        EXPECT_FALSE(ws->send_text("Done")) << c.name;
    }
}

// A caller that gives up (its token cancelled from another thread) ends
// the step it is blocked in at once, long before the step's own deadline,
// and the kind tells it apart from a time-out.
TEST(WsClient, AStopTokenEndsABlockedStep) {
    WsServer silent(
        [](const WsReceived&, const WsConnectionLog&) { return std::vector<WsAction>{}; });
    runtime::CancellationToken stop;
    auto ws = WsClient::connect(silent.url(), 2s, stop);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_binary("audio"));
    // The thread works on its own copy of the token, and copies share one state, so cancelling it
    // here reaches the client.
    std::thread canceller([stop] {
        std::this_thread::sleep_for(200ms);
        stop.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    auto reply = ws->read(60s);
    const auto took = std::chrono::steady_clock::now() - started;
    // Joining before the assertions matters: a failed ASSERT would leave the function with the
    // thread still joinable, which terminates the program.
    canceller.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, WsErrorKind::Cancelled) << reply.error().message;
    // The cancel comes after about 200 ms and the read's own limit is 60 s. A bound of 30 s tells
    // the two apart and leaves room for a slow machine.
    EXPECT_LT(took, 30s);
    EXPECT_FALSE(ws->send_text("Done"));

    // Cancelled before: no step starts, the connection included.
    auto late = WsClient::connect(silent.url(), 2s, stop);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, WsErrorKind::Cancelled);

    // A token never cancelled changes nothing.
    WsServer answering(describe);
    auto fine = WsClient::connect(answering.url(), 2s, runtime::CancellationToken{});
    ASSERT_TRUE(fine);
    ASSERT_TRUE(fine->send_binary("audio"));
    auto answer = fine->read(5s);
    ASSERT_TRUE(answer) << answer.error().message;
}

TEST(WsClient, ConnectFailuresAndDeadline) {
    auto refused =
        WsClient::connect(fmt::format("ws://127.0.0.1:{}/", test::unused_loopback_port()), 2s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WsErrorKind::Connect);

    // Accepts TCP but never answers the opening handshake.
    test::HttpServer mute;
    // The 10 s delay is far longer than the 300 ms allowed for connecting, so the deadline must
    // cover the handshake and not just the TCP connection.
    mute.on("GET", "/", test::Reply::text(200, "").after(10s));
    auto stuck = WsClient::connect(fmt::format("ws://127.0.0.1:{}/", mute.port()), 300ms);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().kind, WsErrorKind::Timeout);

    // A plain HTTP reply is not an upgrade.
    test::HttpServer plain;
    // A WebSocket handshake needs status 101, so this 200 counts as a failed connection.
    plain.on("GET", "/", test::Reply::text(200, "not a websocket"));
    auto refused_upgrade = WsClient::connect(fmt::format("ws://127.0.0.1:{}/", plain.port()), 2s);
    ASSERT_FALSE(refused_upgrade);
    EXPECT_EQ(refused_upgrade.error().kind, WsErrorKind::Connect);

    // These are a well-formed URL with the wrong scheme, one without a host and one with no scheme
    // at all. They must be told apart from a server that cannot be reached.
    for (const char* bad : {"http://127.0.0.1:1/", "ws://", "not a url"}) {
        auto r = WsClient::connect(bad, 1s);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, WsErrorKind::InvalidUrl) << bad;
    }
}

TEST(WsClient, CleanClose) {
    WsServer server(describe);
    auto ws = WsClient::connect(server.url(), 2s);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text("ping me"));
    // Reading the reply first means nothing of the exchange is outstanding when the close begins.
    ASSERT_TRUE(ws->read(5s));
    ASSERT_TRUE(ws->close());
    EXPECT_FALSE(ws->is_open());
    // Both flags are needed: one shows that the client sent a proper close, the other that the
    // connection is over on the server's side as well.
    EXPECT_TRUE(server.wait_until(
        [](const auto& logs) { return logs.at(0).closed_by_client && logs.at(0).ended; }));
}

}  // namespace
}  // namespace orvel::net
