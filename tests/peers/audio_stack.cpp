/*
 * Makes speech and tones as raw 16-bit bytes and brings them into PipeWire through FIFOs. A test
 * loads a pipe source, hands its FIFO path and some bytes to a FifoWriter, and later unloads the
 * source by the module id kept from loading. The writer works on its own thread until the bytes
 * are out or it is destroyed.
 */
#include "peers/audio_stack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

std::string s16_bytes(const std::vector<std::int16_t>& s) {
    std::string out(s.size() * 2, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Going through unsigned makes the shift well defined and puts the low byte first on any
        // host: -2 is 0xFFFE and becomes FE FF.
        const auto v = static_cast<std::uint16_t>(s[i]);
        out[2 * i] = static_cast<char>(v & 0xff);
        out[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return out;
}

std::string trim_copy(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    return s;
}

}  // namespace

std::string AudioStack::speech_bytes(const std::string& text, double lead, double trail) const {
    SpeechOptions o;
    o.lead_seconds = lead;
    o.trail_seconds = trail;
    return s16_bytes(SpeechFixture::read_s16(speech.speech(text, AudioFormat::RawS16, o)));
}

std::string AudioStack::tone_bytes(double hertz, double seconds, double amplitude) const {
    return s16_bytes(
        SpeechFixture::read_s16(speech.tone(hertz, seconds, AudioFormat::RawS16, amplitude)));
}

AudioStack::ExtraSource AudioStack::load_pipe_source(const std::string& name) const {
    const auto dir = env.make_dir(fmt::format("src-{}", name));
    ExtraSource src;
    src.fifo = (dir / (name + ".fifo")).string();
    // Rate, format and channel count have to match the bytes fed in, since a FIFO carries no
    // header.
    auto r = pipewire.pactl({"load-module", "module-pipe-source", "source_name=" + name,
                             "file=" + src.fifo, "format=s16le", "rate=16000", "channels=1"});
    if (!r.ok()) throw std::runtime_error("cannot load source " + name + ": " + r.describe());
    // pactl prints the new module's id followed by a line end; unload() needs the bare id.
    src.module = trim_copy(r.out);
    return src;
}

void AudioStack::unload(const std::string& module) const {
    auto r = pipewire.pactl({"unload-module", module});
    if (!r.ok()) throw std::runtime_error("cannot unload module " + module + ": " + r.describe());
}

struct FifoWriter::Impl {
    std::atomic<bool> stop{false};
    std::thread thread;
};

FifoWriter::FifoWriter(std::string fifo, std::string bytes) : impl_(std::make_unique<Impl>()) {
    // The thread owns its path and bytes, so the caller's strings may go away.
    impl_->thread =
        std::thread([impl = impl_.get(), fifo = std::move(fifo), bytes = std::move(bytes)] {
            int fd = -1;
            while (!impl->stop && fd < 0) {
                // A non-blocking open for writing fails while the FIFO has no reader, so it is
                // retried every 10 ms. A blocking open could keep the destructor waiting forever.
                fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::size_t done = 0;
            while (fd >= 0 && !impl->stop && done < bytes.size()) {
                pollfd p{fd, POLLOUT, 0};
                // The 50 ms limit lets the loop notice stop even when the reader takes nothing.
                if (::poll(&p, 1, 50) <= 0) continue;
                // A pipe may take only part of the data, so done moves on by what was really
                // written.
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n > 0)
                    done += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;
            }
            if (fd >= 0) ::close(fd);
        });
}

FifoWriter::~FifoWriter() {
    // Has to be set before the join, or the thread would run on until all bytes are taken. Bytes
    // not yet written are dropped.
    impl_->stop = true;
    if (impl_->thread.joinable()) impl_->thread.join();
}

double rms(const std::vector<float>& samples) {
    // Avoids dividing by zero. Otherwise {0.5, -0.5} sums to 0.5, averages 0.25 and gives 0.5.
    if (samples.empty()) return 0.0;
    double acc = 0.0;
    for (float x : samples) acc += static_cast<double>(x) * x;
    return std::sqrt(acc / static_cast<double>(samples.size()));
}

}  // namespace orvel::test
