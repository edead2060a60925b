#pragma once
// One private PipeWire stack per test process for the audio tests, with the
// virtual microphone "testmic" (the default source) and the null sink
// "testsink" (the default sink), plus helpers to feed speech and tones.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "peers/isolated_env.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/session_bus.hpp"
#include "peers/speech_fixture.hpp"

namespace orvel::test {

struct AudioStack {
    IsolatedEnv env{"orvel-audio"};
    SessionBus bus{env};
    PipeWireStack pipewire{bus};
    SpeechFixture speech;

    // Raw 16 kHz s16le bytes of a spoken sentence padded to `seconds`.
    std::string speech_bytes(const std::string& text, double lead = 0.2, double trail = 0.5) const;
    std::string tone_bytes(double hertz, double seconds, double amplitude = 0.5) const;

    // A second pipe source; returns its module id. Fed through its FIFO.
    struct ExtraSource {
        std::string module;
        std::string fifo;
    };
    ExtraSource load_pipe_source(const std::string& name) const;
    void unload(const std::string& module) const;
};

// Writes raw bytes into a FIFO from a background thread.
class FifoWriter {
public:
    FifoWriter(std::string fifo, std::string bytes);
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

double rms(const std::vector<float>& samples);

}  // namespace orvel::test
