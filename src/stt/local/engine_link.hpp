#pragma once
// A connection to the local WebSocket engine opened while the capture still
// waits for its last audio, so that the speech request does not begin with a
// connection and its handshake. The stop of a take opens one; the next
// exchange with the same engine process takes it, when it is still young.
// Nothing but the opening handshake goes over it before that exchange, which
// first checks again that the engine itself holds the port.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/websocket.hpp"
#include "runtime/runtime.hpp"

namespace orvel::stt {

class LocalModelManager;

// How long an opened connection waits for its exchange.
inline constexpr std::chrono::milliseconds kEngineLinkMaxAge{10'000};

class EngineLinkSlot {
public:
    // Keeps `ws` as the connection to engine process `engine`; one kept
    // before is dropped.
    void put(pid_t engine, net::WsClient ws);
    // The connection to `engine` if one was opened within `max_age`; the
    // slot is empty afterwards either way.
    std::optional<net::WsClient> take(pid_t engine,
                                      std::chrono::milliseconds max_age = kEngineLinkMaxAge);

private:
    struct Link {
        pid_t engine = -1;
        std::chrono::steady_clock::time_point opened;
        net::WsClient ws;
    };
    std::mutex mutex_;
    std::optional<Link> link_;
};

// Opens a connection into `slot` when the model's engine runs and holds its
// port itself; otherwise leaves the slot alone. Never fails: the exchange
// then connects as it would have.
runtime::Task<void> open_engine_link(std::shared_ptr<LocalModelManager> manager,
                                     std::string model_id, std::shared_ptr<EngineLinkSlot> slot);

}  // namespace orvel::stt
