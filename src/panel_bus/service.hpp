#pragma once
// The panel service: the object served at /org/orvel/Voice1, its start and
// the publisher of state updates, which producers reach through the handle
// the composition root gives the application state.
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "common/error.hpp"
#include "panel_bus/command.hpp"
#include "panel_bus/queue.hpp"
#include "panel_bus/snapshot.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::panel_bus {

class Connection;
using MonoTime = std::chrono::steady_clock::time_point;

// Sends the object's signals from /org/orvel/Voice1.
class SignalEmitter {
public:
    explicit SignalEmitter(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
    // One PropertiesChanged carrying `property` with its value in `obj`.
    Result<void> property_changed(const struct Voice1& obj, std::string_view property) const;
    Result<void> state_changed(std::string_view state) const;

private:
    std::shared_ptr<Connection> conn_;
};

struct Voice1 {
    std::shared_ptr<Queue<MonoTime>> lease_tx;
    PanelSnapshot snapshot;
    std::optional<MonoTime> lease_deadline;
    std::shared_ptr<const CommandCallback> on_command;
    std::set<std::string> attached_clients;
    std::set<std::string> modifier_watchers;
    std::set<std::string> menu_ready_clients;
    std::set<std::string> stale_code_clients;
    bool last_connected = false;
    bool last_menu_ready = false;

    bool applet_connected() const;
    bool applet_menu_ready() const;
    // Removes the name from every presence set; true when it was attached.
    bool forget_client(const std::string& name);
    void sync_presence(const SignalEmitter& emitter);
    static Result<void> emit_state_changed(const SignalEmitter& emitter, std::string_view state);
};

// The served object behind its reader-writer lock.
struct ServedObject {
    std::shared_mutex access;
    Voice1 object;
};

class PanelBus {
public:
    // Queues the update for the publisher; drops empty ones. Never blocks.
    void publish(PanelUpdate update) const;
    const std::string& bus_name() const { return bus_name_; }

private:
    friend Result<PanelBus> start(PanelSnapshot initial, CommandCallback on_command);
    struct Sender;
    std::shared_ptr<Sender> sender_;
    std::string bus_name_;
};

// Serves the object, takes the name and starts the publisher and presence
// threads. On an error nothing runs.
Result<PanelBus> start(PanelSnapshot initial, CommandCallback on_command);

// Whether a start succeeded in this process (the service then runs for good).
bool serving();

// Queues the update for the panel service the state was given; dropped while
// it has none. Never blocks.
void publish(const app_state::AppState& state, PanelUpdate update);

// Sends the announcements of one applied update, in field order.
Result<void> emit_changes(const Voice1& obj, const SignalEmitter& emitter,
                          const PanelChanged& changed);

}  // namespace orvel::panel_bus
