#pragma once
// A media player stand-in on a (private) session bus, for the player
// behaviours a real player will not show on demand: refused or unanswered
// calls, a status of the wrong type, a status that lags behind "Play".
// It answers the remote-control methods and the "PlaybackStatus" property
// and records every command it receives.
#include <systemd/sd-bus.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/bus_service.hpp"

namespace orvel::test {

struct StandInBehaviour {
    std::string status = "Playing";  // the status text before any command
    bool status_as_number = false;   // answer the property with a "u" variant
    bool refuse_pause = false;
    bool refuse_play = false;
    bool refuse_play_pause = false;
    bool ignore_play = false;       // "Play" succeeds but changes nothing
    bool hang_on_pause = false;     // "Pause" never gets a reply
    int status_lag_after_play = 0;  // reads that still give the old status
};

class StandInPlayer {
public:
    // Owns `name` on the bus at `address`; throws std::runtime_error on failure.
    StandInPlayer(const std::string& address, const std::string& name, StandInBehaviour behaviour);
    ~StandInPlayer();
    StandInPlayer(const StandInPlayer&) = delete;
    StandInPlayer& operator=(const StandInPlayer&) = delete;

    const std::string& name() const { return name_; }
    // "Pause", "Play", "PlayPause", in the order received.
    std::vector<std::string> commands() const;
    std::string status() const;
    void set_status(const std::string& status);

private:
    static int on_message(sd_bus_message* m, void* userdata, sd_bus_error* error);
    int handle(sd_bus_message* m);

    std::string name_;
    mutable std::mutex mutex_;
    StandInBehaviour behaviour_;
    std::string status_;
    int lag_left_ = 0;
    std::string lagging_status_;
    std::vector<std::string> commands_;
    std::unique_ptr<BusService> service_;
};

}  // namespace orvel::test
