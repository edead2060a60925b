/*
 * Plays a media player on D-Bus whose answers follow a script given at construction. The bus
 * service delivers each message for the object path to a static callback, which passes it to one
 * handler. That handler shares the status, the lag counter and the command list with the accessors
 * a test calls, so one mutex guards them.
 */
#include "stand_in_player.hpp"

#include <cstring>
#include <stdexcept>

namespace orvel::test {
namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

}  // namespace

// status_ is read from behaviour_, because the parameter has been moved from by then. This relies
// on behaviour_ being declared before status_ in the class.
StandInPlayer::StandInPlayer(const std::string& address, const std::string& name,
                             StandInBehaviour behaviour)
    : name_(name), behaviour_(std::move(behaviour)), status_(behaviour_.status) {
    service_ = std::make_unique<BusService>(address);
    // A floating slot: it goes with the connection.
    if (sd_bus_add_object(service_->bus(), nullptr, kPath, &StandInPlayer::on_message, this) < 0)
        throw std::runtime_error("cannot serve " + std::string(kPath));
    // The object is registered before the name is requested, so a client that sees the name finds
    // the player behind it.
    service_->request_name(name);
    service_->start();
}

StandInPlayer::~StandInPlayer() {
    // Dropped while the mutex and the state that the callback uses are still alive.
    service_.reset();
}

std::vector<std::string> StandInPlayer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::string StandInPlayer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void StandInPlayer::set_status(const std::string& status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

int StandInPlayer::on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<StandInPlayer*>(userdata)->handle(m);
}

int StandInPlayer::handle(sd_bus_message* m) {
    std::unique_lock lock(mutex_);
    if (sd_bus_message_is_method_call(m, kProperties, "Get")) {
        const char* interface = nullptr;
        const char* property = nullptr;
        if (sd_bus_message_read(m, "ss", &interface, &property) < 0) return 0;
        if (std::strcmp(interface, kPlayer) != 0 || std::strcmp(property, "PlaybackStatus") != 0)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no such property");
        std::string text = status_;
        // With a lag of 2, the first two reads after "Play" give the old status and the third
        // gives "Playing". status() does not lag.
        if (lag_left_ > 0) {
            --lag_left_;
            text = lagging_status_;
        }
        lock.unlock();
        if (behaviour_.status_as_number) return sd_bus_reply_method_return(m, "v", "u", 7u);
        return sd_bus_reply_method_return(m, "v", "s", text.c_str());
    }
    const char* member = sd_bus_message_get_member(m);
    if (!member || !sd_bus_message_is_method_call(m, kPlayer, nullptr)) return 0;
    const std::string method(member);
    if (method != "Pause" && method != "Play" && method != "PlayPause") return 0;
    // Recorded before the outcome is chosen, so refused and unanswered commands are listed too.
    commands_.push_back(method);
    bool refuse = false;
    if (method == "Pause") {
        // A positive return marks the call as handled; with 0, sd-bus would go on and answer with
        // an error itself.
        if (behaviour_.hang_on_pause) return 1;  // no reply, ever
        refuse = behaviour_.refuse_pause;
        if (!refuse) status_ = "Paused";
    } else if (method == "Play") {
        refuse = behaviour_.refuse_play;
        if (!refuse && !behaviour_.ignore_play) {
            // The old status must be saved before it is overwritten below.
            lagging_status_ = status_;
            lag_left_ = behaviour_.status_lag_after_play;
            status_ = "Playing";
        }
    } else {
        refuse = behaviour_.refuse_play_pause;
        // Anything but "Playing", such as "Stopped", turns into "Playing".
        if (!refuse) status_ = status_ == "Playing" ? "Paused" : "Playing";
    }
    lock.unlock();
    if (refuse)
        return sd_bus_reply_method_errorf(m, "org.mpris.MediaPlayer2.Error.Refused", "refused");
    return sd_bus_reply_method_return(m, "");
}

}  // namespace orvel::test
