#pragma once
// A loopback WebSocket server for tests (the local engine's stand-in and the
// WebSocket client's peer). Listens on 127.0.0.1 with an ephemeral port on its
// own thread. For every whole message a client sends, the test's handler
// returns the actions to run (reply, ping first, close, drop, pause) before
// the next message is read. Every connection is logged for inspection.
//
//   test::WsServer server([](const test::WsReceived& m, const test::WsConnectionLog&) {
//       return std::vector{test::WsAction::ping(), test::WsAction::text(R"({"text":"hi"})")};
//   });
//   auto ws = net::WsClient::connect(server.url(), 2s);
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::test {

struct WsReceived {
    bool binary = false;
    std::string data;
};

struct WsAction {
    enum class Kind { Text, Binary, Ping, Close, Drop, Delay, Reset };
    Kind kind = Kind::Text;
    std::string data;
    std::chrono::milliseconds delay{0};

    static WsAction text(std::string s) { return {Kind::Text, std::move(s), {}}; }
    static WsAction binary(std::string s) { return {Kind::Binary, std::move(s), {}}; }
    static WsAction ping(std::string payload = {}) { return {Kind::Ping, std::move(payload), {}}; }
    // The closing handshake (normal closure); the session then ends.
    static WsAction close() { return {Kind::Close, {}, {}}; }
    // Drops the TCP connection without a closing handshake.
    static WsAction drop() { return {Kind::Drop, {}, {}}; }
    static WsAction pause(std::chrono::milliseconds d) { return {Kind::Delay, {}, d}; }
    // Aborts the TCP connection (RST): the client's next write fails.
    static WsAction reset() { return {Kind::Reset, {}, {}}; }
};

struct WsConnectionLog {
    std::string target;  // the handshake's request target, e.g. "/"
    std::vector<WsReceived> messages;
    std::size_t pongs = 0;          // pongs received (answers to our pings)
    bool closed_by_client = false;  // the client sent the closing handshake
    bool ended = false;             // the session is over
};

class WsServer {
public:
    using Handler = std::function<std::vector<WsAction>(const WsReceived&, const WsConnectionLog&)>;

    // `on_open` runs right after the handshake, before anything is read.
    explicit WsServer(Handler handler, std::vector<WsAction> on_open = {});
    // The same with actions chosen per connection (0 for the first).
    using OpenHandler = std::function<std::vector<WsAction>(std::size_t connection)>;
    WsServer(Handler handler, OpenHandler on_open);
    ~WsServer();
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path = "/") const;  // "ws://127.0.0.1:PORT/"

    std::vector<WsConnectionLog> connections() const;
    // Waits until the predicate holds over the connection logs.
    bool wait_until(const std::function<bool(const std::vector<WsConnectionLog>&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void start();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvel::test
