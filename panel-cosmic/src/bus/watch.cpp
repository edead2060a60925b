/*
 * Holds the worker back until org.orvel.Voice1 has an owner on the session bus. watch_service
 * subscribes to owner changes, asks once whether the name is already taken, and otherwise loops
 * over two sources, the signals and the model's requests, until a signal names a new owner. A
 * request to open the main window makes it ask the bus to start the service, but the loop still
 * ends only through the signal. A stop, a closed request channel or a failed bus step ends it with
 * an error.
 */
#include <systemd/sd-bus.h>

#include <random>

#include "bus/requests.hpp"
#include "bus/worker.hpp"
#include "logging/log.hpp"

namespace orvel::panel_cosmic::bus {
namespace {

// Decodes NameOwnerChanged's (name, old owner, new owner).
Result<std::pair<std::string, std::string>> owner_change(sd_bus_message* m) {
    // The three pointers are borrowed from the message; the returned pair holds copies, so it may
    // outlive the signal. The old owner is read only to get past it.
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (!sd_bus_message_has_signature(m, "sss"))
        return fail("NameOwnerChanged does not carry (sss)");
    const int r = sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner);
    if (r < 0) return fail(error_text(r));
    return std::pair<std::string, std::string>{name, new_owner};
}

Result<bool> name_has_owner(BusConnection& conn) {
    auto call = new_call(conn, kBusName, kBusPath, kBusName, "NameHasOwner", false);
    if (!call) return std::unexpected(std::move(call.error()));
    int r = sd_bus_message_append_basic(call->get(), 's', kServiceName);
    if (r < 0) return fail(error_text(r));
    auto reply = conn.call(std::move(*call));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode_bool(reply->get());
}

// Failures are only logged, so the wait goes on and a later request can try again. A good reply is
// not reported either: the caller learns of the start from NameOwnerChanged.
void start_service(BusConnection& conn) {
    auto call = new_call(conn, kBusName, kBusPath, kBusName, "StartServiceByName", false);
    // The empty result is a placeholder for the case where the call was built; the block below
    // replaces it before it is tested.
    Result<MessagePtr> reply = call ? Result<MessagePtr>{} : std::unexpected(call.error());
    if (call) {
        const int r = sd_bus_message_append(call->get(), "su", kServiceName, 0u);
        reply = r < 0 ? fail(error_text(r)) : conn.call(std::move(*call));
    }
    if (!reply)
        logging::warn(kBusLog, "Open Orvel: could not start org.orvel.Voice1: {}",
                      reply.error().to_string());
}

}  // namespace

Result<void> watch_service(BusConnection& conn, RequestReceiver& requests) {
    // Subscribed before the check, so an owner that arrives between the two
    // is not missed.
    auto owners = Subscription::add(conn, kBusName, kBusPath, kBusName, "NameOwnerChanged");
    if (!owners) return std::unexpected(std::move(owners.error()));
    auto present = name_has_owner(conn);
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) return {};

    static thread_local std::minstd_rand pick{std::random_device{}()};
    for (;;) {
        if (conn.stopped()) return fail("stopped");
        conn.process();
        // Neither source is preferred: each pass starts with a random one.
        const bool signal_first = (pick() & 1) != 0;
        bool handled = false;
        // At most one item is handled per pass. With signal_first true, turn 0 looks at signals
        // and turn 1 at requests; with false it is the other way round. An empty source passes the
        // turn to the other one.
        for (int turn = 0; turn < 2 && !handled; ++turn) {
            if ((turn == 0) == signal_first) {
                MessagePtr m;
                const auto status = (*owners)->next(m);
                if (status == Subscription::Status::Ended)
                    return fail("NameOwnerChanged stream ended");
                if (status == Subscription::Status::Empty) continue;
                handled = true;
                auto change = owner_change(m.get());
                if (!change) return std::unexpected(std::move(change.error()));
                // An empty new owner means the name was given up, so such a signal, like one for
                // another name, keeps the loop waiting.
                if (change->first == kServiceName && !change->second.empty()) return {};
            } else {
                std::optional<BusRequest> request;
                const auto status = requests.try_recv(request);
                if (status == RequestReceiver::Status::Closed)
                    return fail("request channel closed");
                if (status == RequestReceiver::Status::Empty) continue;
                handled = true;
                // Only opening the main window may start the service; the
                // other requests have nobody to go to and are dropped.
                if (std::holds_alternative<req::OpenMainWindow>(*request)) start_service(conn);
            }
        }
        // Sleeps only after both sources were found empty; after a handled item the next pass
        // looks again at once, so a backlog is drained without waiting.
        if (!handled) conn.wait({requests.fd()});
    }
}

}  // namespace orvel::panel_cosmic::bus
