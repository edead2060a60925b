#pragma once
// A private sound server for one test: pipewire, wireplumber and pipewire-pulse
// in the IsolatedEnv's runtime dir, on that env's private session bus. It offers
// a virtual microphone "testmic" (module-pipe-source reading 16 kHz mono s16le
// from a FIFO) as the default source, so ALSA `default`, `pipewire` and pulse
// clients all record what the test feeds in, and a null sink "testsink" as the
// default sink for playback checks (record "testsink.monitor").
//
// The FIFO holds about 2 s of audio: what no one recorded lands in the next
// recording. Call drain_microphone() (or reload_microphone()) between uses.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"

namespace orvel::test {

struct PipeWireOptions {
    bool microphone = true;  // load "testmic" and make it the default source
    bool null_sink = true;   // load "testsink" and make it the default sink
};

// Audio being written into the microphone in the background; the destructor
// stops it and waits.
class FeedJob {
public:
    ~FeedJob();
    FeedJob(const FeedJob&) = delete;
    FeedJob& operator=(const FeedJob&) = delete;
    // Waits until everything was written; false if that failed or timed out.
    bool wait();

private:
    friend class PipeWireStack;
    FeedJob() = default;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    bool ok_ = false;
};

class PipeWireStack {
public:
    static constexpr const char* kMicrophone = "testmic";
    static constexpr const char* kNullSink = "testsink";
    static constexpr int kMicRate = 16000;

    // Throws std::runtime_error when the stack does not come up.
    explicit PipeWireStack(const SessionBus& bus, PipeWireOptions options = {});
    ~PipeWireStack();
    PipeWireStack(const PipeWireStack&) = delete;
    PipeWireStack& operator=(const PipeWireStack&) = delete;

    // pipewire, wireplumber and pipewire-pulse while they run.
    std::vector<pid_t> pids() const;
    const std::filesystem::path& microphone_fifo() const { return fifo_; }

    // Writes raw 16 kHz mono s16le audio into the microphone. Blocks while the FIFO
    // is full, i.e. until a recorder has taken all but the last ~2 s; gives up
    // after the audio's length plus the time-out.
    bool feed(std::span<const std::int16_t> samples, std::chrono::milliseconds timeout = 5s);
    bool feed_bytes(const std::string& raw_s16le, std::chrono::milliseconds timeout = 5s);
    bool feed_file(const std::filesystem::path& raw_s16le, std::chrono::milliseconds timeout = 5s);
    // The same, from a background thread, so a test can record meanwhile.
    std::unique_ptr<FeedJob> feed_async(std::string raw_s16le,
                                        std::chrono::milliseconds timeout = 5s);

    // Waits until the microphone has taken everything written into the FIFO,
    // so a recording running meanwhile has heard all of it (but the sound
    // server's last cycle); false when audio still waits at the time-out.
    bool wait_microphone_took_all(std::chrono::milliseconds timeout = 10s) const;

    // Throws away audio that is still waiting in the FIFO; returns the bytes dropped.
    std::size_t drain_microphone();
    // Unloads and loads the pipe source again (new FIFO, default source again).
    void reload_microphone();

    // Runs pactl against this server.
    CommandResult pactl(const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = 10s) const;
    std::string default_source() const;
    std::string default_sink() const;

private:
    void load_microphone();
    void load_null_sink();
    void make_defaults(bool sink, bool source);

    const SessionBus& bus_;
    std::filesystem::path fifo_;
    std::string mic_module_;
    PeerProcess pipewire_;
    PeerProcess wireplumber_;
    PeerProcess pulse_;
};

}  // namespace orvel::test
