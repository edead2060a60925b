/*
 * Runs the applet's bus thread: connect, wait for the service, run a session, report its end, and
 * start over with the wait. The connection and the request receiver are made once and serve all
 * sessions, while the StopFlag shared with BusWorker breaks the loops and the retry pauses.
 * Failures are logged and lead to another attempt, not to the end of the thread.
 */
#include "bus/worker.hpp"

#include <pthread.h>

#include "bus/requests.hpp"
#include "logging/log.hpp"

namespace orvel::panel_cosmic::bus {

void bus_worker(const EventSender& events, std::shared_ptr<StopFlag> stop) {
    auto [request_tx, request_rx] = channel<BusRequest>(kRequestCapacity);
    // The model gets its sender before any attempt to reach the bus.
    events.send(ev::Ready{std::move(request_tx)});

    std::unique_ptr<BusConnection> conn;
    while (!conn) {
        auto opened = BusConnection::open_session(stop);
        if (opened) {
            conn = std::move(*opened);
            break;
        }
        logging::warn(kBusLog, "session bus unavailable: {}; retrying", opened.error().to_string());
        // A false result means the pause was cut short by a stop, so the worker leaves.
        if (!stop->sleep_ms(kRetryMs)) return;
    }
    while (!stop->requested()) {
        if (auto watched = watch_service(*conn, request_rx); !watched) {
            if (stop->requested()) return;
            logging::debug(kBusLog, "wait for daemon: {}", watched.error().to_string());
            if (!stop->sleep_ms(kRetryMs)) return;
            continue;
        }
        auto session = run_session(*conn, events, request_rx);
        if (stop->requested()) return;
        if (!session)
            logging::debug(kBusLog, "panel session ended: {}", session.error().to_string());
        // Sent whether the session ended in order or with an error, but not after a stop.
        events.send(ev::Disconnected{});
    }
}

// The thread starts last, once stop_ and events_ are set. It holds its own reference to the flag
// and owns the sending end of the events.
BusWorker::BusWorker() : stop_(std::make_shared<StopFlag>()) {
    auto [tx, rx] = channel<BusEvent>(kEventCapacity);
    events_ = std::move(rx);
    thread_ = std::thread([tx = std::move(tx), stop = stop_] {
        pthread_setname_np(pthread_self(), "orvel-panel-bus");
        bus_worker(tx, stop);
    });
}

// The stop request and the release of the senders come before the join, which would otherwise wait
// on a worker still running its loop. The join itself is required: destroying a joinable
// std::thread terminates the process.
BusWorker::~BusWorker() {
    stop_->request();
    events_.stop_senders();
    if (thread_.joinable()) thread_.join();
}

}  // namespace orvel::panel_cosmic::bus
