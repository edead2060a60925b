/*
 * Runs a WebSocket server on one background thread, with a coroutine that accepts connections and
 * another for each client. A session logs its connection, performs the opening actions, then
 * repeats: read a message, log it, ask the handler, perform the answer. The connection logs are
 * shared with the test's threads, so they are touched under the mutex, and changes are announced
 * on the condition variable that wait_until() sleeps on. Handlers run on the server thread, so one
 * that blocks holds up every connection.
 */
#include "peers/ws_server.hpp"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
// Awaited operations return their error code as the first tuple element instead of throwing, so a
// broken connection is an ordinary branch.
constexpr auto ws_as_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

struct WsServer::State {
    asio::io_context ioc;
    // Built from ioc, so it must stay declared after it.
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::uint16_t port = 0;
    Handler handler;
    std::vector<WsAction> on_open;
    OpenHandler on_open_for;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<WsConnectionLog> logs;

    // Takes an index, not a reference, because another session's push_back may move the entries.
    // Notifies after unlocking, so a woken waiter does not run straight into a held mutex.
    template <class F>
    void update(std::size_t index, F&& f) {
        {
            std::lock_guard lock(mutex);
            f(logs[index]);
        }
        changed.notify_all();
    }

    // Runs the actions; false when the session is to end.
    awaitable<bool> perform(websocket::stream<beast::tcp_stream>& ws,
                            const std::vector<WsAction>& actions) {
        for (const auto& a : actions) {
            switch (a.kind) {
                case WsAction::Kind::Text:
                case WsAction::Kind::Binary: {
                    // The mode stays set on the stream, so it is chosen anew for each message.
                    ws.binary(a.kind == WsAction::Kind::Binary);
                    auto [ec, n] = co_await ws.async_write(asio::buffer(a.data), ws_as_tuple);
                    if (ec) co_return false;
                    break;
                }
                case WsAction::Kind::Ping: {
                    auto [ec] = co_await ws.async_ping(websocket::ping_data(a.data), ws_as_tuple);
                    if (ec) co_return false;
                    break;
                }
                case WsAction::Kind::Close: {
                    auto [ec] = co_await ws.async_close(websocket::close_code::normal, ws_as_tuple);
                    (void)ec;
                    co_return false;
                }
                case WsAction::Kind::Drop: {
                    boost::system::error_code ignored;
                    // Works on the TCP socket beneath the WebSocket layer, so no close frame is
                    // sent.
                    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both,
                                                                  ignored);
                    beast::get_lowest_layer(ws).socket().close(ignored);
                    co_return false;
                }
                case WsAction::Kind::Reset: {
                    boost::system::error_code ignored;
                    auto& socket = beast::get_lowest_layer(ws).socket();
                    // Linger with a zero timeout makes close() discard unsent data and send RST
                    // instead of FIN.
                    socket.set_option(asio::socket_base::linger(true, 0), ignored);
                    socket.close(ignored);
                    co_return false;
                }
                case WsAction::Kind::Delay: {
                    // Suspends this session only; the others go on.
                    asio::steady_timer timer(ioc, a.delay);
                    auto [ec] = co_await timer.async_wait(ws_as_tuple);
                    if (ec) co_return false;
                    break;
                }
            }
        }
        // An empty list also ends here, so a handler that returns nothing keeps the session open.
        co_return true;
    }

    awaitable<void> session(tcp::socket socket) {
        websocket::stream<beast::tcp_stream> ws(std::move(socket));
        // 256 << 20 is 268,435,456 bytes (256 MiB), well above Beast's default limit.
        ws.read_message_max(256u << 20);
        beast::flat_buffer buffer;
        http::request<http::empty_body> upgrade;
        // The upgrade request is read separately so that its target can be logged before the
        // handshake is answered. A client that sees the handshake succeed is therefore already in
        // connections().
        auto [rec, rn] = co_await http::async_read(ws.next_layer(), buffer, upgrade, ws_as_tuple);
        if (rec || !websocket::is_upgrade(upgrade)) co_return;

        std::size_t index;
        {
            std::lock_guard lock(mutex);
            // Entries are never removed, so the index stays valid for the whole session.
            index = logs.size();
            logs.push_back(WsConnectionLog{std::string(upgrade.target()), {}, 0, false, false});
        }
        changed.notify_all();

        // Beast calls this from within its own reads, so pongs are counted only while a read is
        // under way.
        ws.control_callback([this, index](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) update(index, [](auto& log) { ++log.pongs; });
            if (kind == websocket::frame_type::close) {
                update(index, [](auto& log) { log.closed_by_client = true; });
            }
        });
        auto [aec] = co_await ws.async_accept(upgrade, ws_as_tuple);
        const auto opening = on_open_for ? on_open_for(index) : on_open;
        if (!aec && co_await perform(ws, opening)) {
            while (true) {
                beast::flat_buffer message;
                auto [ec, n] = co_await ws.async_read(message, ws_as_tuple);
                if (ec) break;
                WsReceived received{!ws.got_text(), beast::buffers_to_string(message.data())};
                WsConnectionLog snapshot;
                {
                    std::lock_guard lock(mutex);
                    logs[index].messages.push_back(received);
                    // The copy includes the message just received: on the third message,
                    // messages.size() is 3.
                    snapshot = logs[index];
                }
                changed.notify_all();
                std::vector<WsAction> actions;
                try {
                    // Called without the mutex, so a handler may itself call connections().
                    actions = handler ? handler(received, snapshot) : std::vector<WsAction>{};
                } catch (...) {
                    // A throwing handler costs only its own connection, and the session still
                    // reaches the line that marks it ended.
                    actions = {WsAction::drop()};
                }
                if (!co_await perform(ws, actions)) break;
            }
        }
        // Also reached when the handshake failed.
        update(index, [](auto& log) { log.ended = true; });
    }

    awaitable<void> accept_loop() {
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(ws_as_tuple);
            if (ec) co_return;
            asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
        }
    }
};

WsServer::WsServer(Handler handler, std::vector<WsAction> on_open)
    : state_(std::make_unique<State>()) {
    // The callbacks must be in place before start(), since the server thread reads them without
    // the lock.
    state_->handler = std::move(handler);
    state_->on_open = std::move(on_open);
    start();
}

WsServer::WsServer(Handler handler, OpenHandler on_open) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->on_open_for = std::move(on_open);
    start();
}

void WsServer::start() {
    auto& s = *state_;
    // Port 0 lets the system pick a free port; local_endpoint() below tells which.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(ep.protocol());
    s.acceptor.set_option(asio::socket_base::reuse_address(true));
    s.acceptor.bind(ep);
    s.acceptor.listen();
    s.port = s.acceptor.local_endpoint().port();
    // Queued before run(), which would return at once if it had no work.
    asio::co_spawn(s.ioc, s.accept_loop(), asio::detached);
    s.thread = std::thread([&s] { s.ioc.run(); });
}

WsServer::~WsServer() {
    auto& s = *state_;
    // Posted so that the acceptor is closed on the thread that uses it. stop() makes run() return
    // even while sessions are waiting, and the join must finish before State goes away.
    asio::post(s.ioc, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        s.ioc.stop();
    });
    if (s.thread.joinable()) s.thread.join();
}

std::uint16_t WsServer::port() const {
    return state_->port;
}

std::string WsServer::url(std::string_view path) const {
    return fmt::format("ws://127.0.0.1:{}{}", state_->port, path);
}

std::vector<WsConnectionLog> WsServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->logs;
}

// The predicate runs with the mutex held, so it must not call connections(), which would lock it
// again. It is tested before the first wait, and its last result is returned on time-out.
bool WsServer::wait_until(const std::function<bool(const std::vector<WsConnectionLog>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return pred(state_->logs); });
}

}  // namespace orvel::test
