/*
 * Opens a WebSocket to a running engine ahead of time and parks it in a slot for the next
 * exchange. The opener asks the manager for a live process, confirms that this process holds the
 * port, connects on a blocking thread and puts the result into the slot. Whoever takes it must
 * name the same process.
 */
#include "stt/local/engine_link.hpp"

#include <fmt/format.h>

#include "config/latency_trace.hpp"
#include "log/log.hpp"
#include "stt/local/engine_port.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/local_protocol_ws.hpp"

namespace orvel::stt {

void EngineLinkSlot::put(pid_t engine, net::WsClient ws) {
    // Declared outside the locked block, so a replaced connection is destroyed only after the
    // mutex is free.
    std::optional<Link> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(link_, Link{engine, std::chrono::steady_clock::now(), std::move(ws)});
    }
}

std::optional<net::WsClient> EngineLinkSlot::take(pid_t engine, std::chrono::milliseconds max_age) {
    std::optional<Link> link;
    {
        std::lock_guard lock(mutex_);
        // The slot is emptied before the link is judged: one that is too old, closed or meant for
        // another process is dropped, not kept for a later call.
        link = std::exchange(link_, std::nullopt);
    }
    if (!link || link->engine != engine ||
        std::chrono::steady_clock::now() - link->opened > max_age || !link->ws.is_open())
        return std::nullopt;
    return std::move(link->ws);
}

runtime::Task<void> open_engine_link(std::shared_ptr<LocalModelManager> manager,
                                     std::string model_id, std::shared_ptr<EngineLinkSlot> slot) {
    if (!manager || !slot) co_return;
    if (manager->get_status(model_id).kind != ModelStatus::Kind::Running) co_return;
    const auto engine = co_await manager->live_engine(model_id);
    if (!engine) co_return;
    const pid_t pid = engine->pid;
    const std::uint16_t port = manager->port();
    auto opened = co_await runtime::blocking([pid, port]() -> std::optional<net::WsClient> {
        auto held = engine_port_holders(pid, port);
        // The port check comes before the connect, so no handshake goes to a foreign listener.
        if (!held || held->holder != PortHolder::Engine) return std::nullopt;
        config::latency_trace_write("stt_link_connect_started");
        auto ws = net::WsClient::connect(fmt::format("ws://127.0.0.1:{}/", port),
                                         WsExchangeLimits{}.connect);
        if (!ws) {
            log::debug(kSenseVoiceLogTarget, "No connection opened ahead: {}", ws.error().message);
            return std::nullopt;
        }
        config::latency_trace_write("stt_link_opened");
        return std::move(*ws);
    });
    if (opened) slot->put(pid, std::move(*opened));
}

}  // namespace orvel::stt
