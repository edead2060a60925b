#pragma once
// The sound server's microphones asked in process through its client library
// (PipeWire serves the same protocol through pipewire-pulse): no child
// program, and a standing connection that is told of every change instead of
// asking again on a timer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/device.hpp"
#include "common/error.hpp"

namespace orvel::audio {

// One source as the server describes it.
struct PulseSource {
    std::string name;
    std::string description;
    std::string device_class;  // the "device.class" property, empty when unset
    bool monitor_of_sink = false;
};

// The user's list: monitors and nameless sources skipped, the default source
// listed as "default", the server's order kept.
std::vector<AudioDevice> devices_from_pulse_sources(const std::vector<PulseSource>& sources,
                                                    const std::optional<std::string>& default_name);

inline constexpr auto kPulseAnswerTimeout = std::chrono::milliseconds(2000);

// A connection to the sound server that reports its source list: once when it
// is first read, then after every source or default change that alters it.
// The callbacks run on the library's own thread, which sleeps while nothing
// changes; they must not call back into the watch.
class PulseSourceWatch {
public:
    using OnList = std::function<void(std::vector<AudioDevice>)>;
    using OnLost = std::function<void(std::string reason)>;

    // Fails when no server answers within the time-out (none is started).
    static Result<std::unique_ptr<PulseSourceWatch>> start(
        OnList on_list, OnLost on_lost, std::chrono::milliseconds timeout = kPulseAnswerTimeout);
    ~PulseSourceWatch();
    PulseSourceWatch(const PulseSourceWatch&) = delete;
    PulseSourceWatch& operator=(const PulseSourceWatch&) = delete;

    struct Impl;

private:
    explicit PulseSourceWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One look: connect, read the list, disconnect.
Result<std::vector<AudioDevice>> query_pulse_sources(
    std::chrono::milliseconds timeout = kPulseAnswerTimeout);

}  // namespace orvel::audio
