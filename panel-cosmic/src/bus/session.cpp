/*
 * Runs one session with the service, from subscribing to detaching. After the setup calls it sends
 * the snapshot and modes together, then loops: dispatch the bus, take at most one item from the
 * property signals, owner changes or requests, and wait only when all three had nothing. The
 * session ends without error when the service loses its owner, the connection closes or the
 * request channel closes; a failed setup step, a signal that doesn't decode or a stop ends it with
 * one.
 */
#include <systemd/sd-bus.h>

#include <random>

#include "bus/requests.hpp"
#include "bus/worker.hpp"
#include "logging/log.hpp"

namespace orvel::panel_cosmic::bus {
namespace {

// (interface, changed, invalidated) of one PropertiesChanged.
Result<std::pair<std::string, Changes>> decode_properties_changed(sd_bus_message* m) {
    if (!sd_bus_message_has_signature(m, "sa{sv}as"))
        return fail("PropertiesChanged does not carry (sa{sv}as)");
    const char* iface = nullptr;
    int r = sd_bus_message_read_basic(m, 's', &iface);
    if (r < 0) return fail(error_text(r));
    Value changed;
    r = read_value(m, changed);
    if (r < 0) return fail(error_text(r));
    Value invalidated;
    r = read_value(m, invalidated);
    if (r < 0) return fail(error_text(r));
    Changes out;
    for (auto& entry : changed.items) {
        // An entry is a key and a variant around one value, so Level with a variant holding 0.5 is
        // stored as Level with the bare double. If a key comes twice, the last value stays.
        if (entry.items.size() != 2 || entry.items[1].items.size() != 1)
            return fail("PropertiesChanged entry does not decode");
        out.insert_or_assign(std::move(entry.items[0].text), std::move(entry.items[1].items[0]));
    }
    return std::pair<std::string, Changes>{iface, std::move(out)};
}

// Returns the name and its new owner. An empty new owner means that nobody holds the name any
// more.
Result<std::pair<std::string, std::string>> decode_owner_change(sd_bus_message* m) {
    if (!sd_bus_message_has_signature(m, "sss"))
        return fail("NameOwnerChanged does not carry (sss)");
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    const int r = sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner);
    if (r < 0) return fail(error_text(r));
    return std::pair<std::string, std::string>{name, new_owner};
}

// The outcome of one round: Idle lets the loop wait, Handled starts another round at once, Leave
// ends the session.
enum class Pass { Idle, Handled, Leave };

}  // namespace

Result<void> run_session(BusConnection& conn, const EventSender& events,
                         RequestReceiver& requests) {
    ServiceProxy proxy{conn};
    // Both subscriptions are in force before the read, so no change and no
    // owner loss falls between the snapshot and the first signal taken;
    // the snapshot is still the session's first event.
    auto properties = Subscription::add(conn, kServiceName, kServicePath, kPropertiesInterface,
                                        "PropertiesChanged");
    if (!properties) return std::unexpected(std::move(properties.error()));
    auto owners = Subscription::add(conn, kBusName, kBusPath, kBusName, "NameOwnerChanged");
    if (!owners) return std::unexpected(std::move(owners.error()));

    auto attach = call_no_autostart(proxy, "Attach");
    if (!attach) return std::unexpected(std::move(attach.error()));
    if (auto b = decode_bool(attach->get()); !b) return std::unexpected(std::move(b.error()));
    (void)call_no_autostart(proxy, "MenuReady");

    ServicePropertyReader reader(proxy);
    auto snapshot = read_snapshot(reader);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // The modes are optional: if the call or its decoding fails, the list stays empty and the
    // session goes on, whereas a failed snapshot ends it.
    std::vector<PanelMode> modes;
    if (auto reply = call_with_autostart(proxy, "ListModes")) {
        if (auto decoded = decode_modes(reply->get())) modes = std::move(*decoded);
    }
    events.send(ev::Snapshot{std::move(*snapshot), std::move(modes)});

    static thread_local std::minstd_rand pick{std::random_device{}()};
    for (;;) {
        if (conn.stopped()) return fail("stopped");
        conn.process();
        Pass pass = Pass::Idle;
        // The random start keeps a busy source from starving the others, since a round stops at
        // the first item it finds. With first 2, the turns try requests, then properties, then
        // owners.
        const unsigned first = pick() % 3;
        for (unsigned turn = 0; turn < 3 && pass == Pass::Idle; ++turn) {
            const unsigned source = (first + turn) % 3;
            if (source == 0) {
                MessagePtr m;
                const auto status = (*properties)->next(m);
                if (status == Subscription::Status::Ended) pass = Pass::Leave;
                if (status != Subscription::Status::Item) continue;
                pass = Pass::Handled;
                auto signal = decode_properties_changed(m.get());
                if (!signal) return std::unexpected(std::move(signal.error()));
                // Changes of other interfaces and empty change sets are dropped, but they still
                // count as handled, so the round ends here too.
                if (signal->first != kServiceInterface || signal->second.empty()) continue;
                events.send(ev::PropertiesChanged{std::move(signal->second)});
            } else if (source == 1) {
                MessagePtr m;
                const auto status = (*owners)->next(m);
                if (status == Subscription::Status::Ended) pass = Pass::Leave;
                if (status != Subscription::Status::Item) continue;
                pass = Pass::Handled;
                auto change = decode_owner_change(m.get());
                if (!change) return std::unexpected(std::move(change.error()));
                // The match isn't narrowed to one name, so owner changes of other names on the bus
                // arrive here as well and are ignored. A new, non-empty owner of the service
                // doesn't end the session either.
                if (change->first == kServiceName && change->second.empty()) pass = Pass::Leave;
            } else {
                std::optional<BusRequest> request;
                const auto status = requests.try_recv(request);
                if (status == RequestReceiver::Status::Closed) pass = Pass::Leave;
                if (status != RequestReceiver::Status::Item) continue;
                pass = Pass::Handled;
                auto done = execute_request(std::move(*request), proxy, events);
                // After a stop the failure ends the session. Otherwise it is only logged, so one
                // refused request doesn't cost the connection its session.
                if (!done && conn.stopped()) return std::unexpected(std::move(done.error()));
                if (!done)
                    logging::warn(kBusLog, "org.orvel.Voice1 call failed: {}",
                                  done.error().to_string());
            }
        }
        // A break and not a return, so that Detach is still tried. Its result is ignored, as the
        // service may be gone already, and it is sent without auto-start so that it can't bring
        // the service back.
        if (pass == Pass::Leave) break;
        // Waiting is right only after all three sources came up empty. A request's call may have
        // queued signals while it blocked, and these no longer make the bus descriptor readable,
        // so a handled round has to be followed by another look.
        if (pass == Pass::Idle) conn.wait({requests.fd()});
    }
    (void)call_no_autostart(proxy, "Detach");
    return {};
}

}  // namespace orvel::panel_cosmic::bus
