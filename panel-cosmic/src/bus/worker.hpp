#pragma once
// The applet's D-Bus client: one worker thread that alone touches the session
// bus. It connects once, waits until org.orvel.Voice1 has an owner, runs one
// attached session with it, tells the model it ended, and waits again.
#include <memory>
#include <thread>

#include "bus/connection.hpp"
#include "bus/types.hpp"

namespace orvel::panel_cosmic::bus {

inline constexpr std::size_t kRequestCapacity = 16;
inline constexpr std::size_t kEventCapacity = 32;
inline constexpr int kRetryMs = 5000;

// Returns once the service has an owner; takes requests meanwhile (only
// OpenMainWindow does anything: it asks the bus to start the service).
Result<void> watch_service(BusConnection& conn, RequestReceiver& requests);

// One attached session: Attach, MenuReady, the snapshot, then changes and
// requests until the service goes away; Detach when it ends in order.
Result<void> run_session(BusConnection& conn, const EventSender& events, RequestReceiver& requests);

// The worker's whole body; returns only when `stop` is requested.
void bus_worker(const EventSender& events, std::shared_ptr<StopFlag> stop);

// The worker as a thread with its event stream; ending it stops the thread.
class BusWorker {
public:
    BusWorker();
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;
    EventReceiver& events() { return events_; }

private:
    std::shared_ptr<StopFlag> stop_;
    EventReceiver events_;
    std::thread thread_;
};

}  // namespace orvel::panel_cosmic::bus
