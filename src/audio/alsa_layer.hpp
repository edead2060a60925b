#pragma once
// The audio device layer on ALSA: the default input device (optionally routed
// to one sound-server source), its default configuration, input streams that
// deliver interleaved buffers on a capture thread of their own, device
// enumeration and a simple blocking output stream for the cues.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"

struct _snd_pcm;

namespace orvel::audio::alsa {

enum class SampleFormat : std::uint8_t { F32, I16, U16, I8, U8, I32, U32, I64, U64, F64, Unknown };
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::Unknown;
    std::uint64_t min_buffer_frames = 0;
    std::uint64_t max_buffer_frames = 0;
    bool operator==(const StreamConfig&) const = default;
};

// The default input device; `node` is the sound-server source it is routed
// to, none for the server's own default.
struct InputDevice {
    std::string name = "default";
    std::optional<std::string> node;
};

// Fails when the default input device cannot be opened at all.
Result<InputDevice> default_input_device(const std::optional<std::string>& node);
Result<StreamConfig> default_input_config(const InputDevice& device);

// Input-capable devices of the layer, in its order; a name it cannot read is
// absent.
struct ListedDevice {
    std::optional<std::string> name;
};
Result<std::vector<ListedDevice>> list_input_devices();

// Both run on the capture thread, which must never wait: they may not lock,
// allocate, log or do input/output.
using InputDataCallback = std::function<void(const void* interleaved, std::size_t frames)>;
// Audio that never reached the data callback: an overrun (reported by the
// device, or a full buffer that the sound server's plug-in dropped audio
// from), or a shortfall: the sound server delivered less audio than the time
// that passed, for good (cycles it dropped, or a clock that fell behind; the
// reader cannot tell which), seen as a lasting rise in how far the frames
// read lag behind the clock.
enum class InputLoss : std::uint8_t { Overrun, Shortfall };
// About how many frames, and how.
using InputOverrunCallback = std::function<void(std::uint64_t frames_lost, InputLoss how)>;
// The stream broke for good; no more buffers come. May log.
using StreamErrorCallback = std::function<void(const std::string& error)>;

// How the capture thread is scheduled. It raises itself as far as the system
// lets this process without asking anyone: real-time when the real-time
// priority limit (or the privilege) allows it, else a lower nice value when
// the nice limit allows one, else it stays as it was.
enum class ThreadPriority : std::uint8_t { Unknown, Normal, Nice, Realtime };
struct ThreadScheduling {
    ThreadPriority priority = ThreadPriority::Unknown;
    int level = 0;  // the real-time priority, or the nice value
    bool operator==(const ThreadScheduling&) const = default;
};
std::string describe(const ThreadScheduling& scheduling);
// Raises the calling thread as above; what it got. System calls only: no
// lock, no allocation.
ThreadScheduling raise_capture_thread_priority();

class InputStream {
public:
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Starts delivering buffers to the data callback on the capture thread.
    Result<void> play();
    const StreamConfig& config() const { return config_; }
    // The sizes the device granted, in frames.
    std::size_t period_frames() const { return period_frames_; }
    std::size_t buffer_frames() const { return buffer_frames_; }
    // What the capture thread got; Unknown until it runs.
    ThreadScheduling scheduling() const;
    // The instant (steady clock, nanoseconds) up to which everything the
    // device captured has gone to the data callback: when the last read that
    // left nothing behind asked the device what it held. 0 before the first.
    std::int64_t read_up_to_ns() const { return read_up_to_ns_.load(); }

private:
    friend Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice&,
                                                                   const StreamConfig&,
                                                                   InputDataCallback,
                                                                   StreamErrorCallback,
                                                                   InputOverrunCallback);
    InputStream() = default;
    void run();

    _snd_pcm* pcm_ = nullptr;
    StreamConfig config_;
    std::size_t frame_bytes_ = 0;
    std::size_t period_frames_ = 0;
    std::size_t buffer_frames_ = 0;
    std::vector<std::uint8_t> read_buffer_;  // made before the thread runs
    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    InputOverrunCallback on_overrun_;
    std::atomic<bool> stop_{false};
    std::atomic<ThreadPriority> priority_{ThreadPriority::Unknown};
    std::atomic<int> priority_level_{0};
    std::atomic<std::int64_t> read_up_to_ns_{0};
    std::thread thread_;
};

// Periods of one sound-server cycle, 1024 frames at 48 kHz (21.3 ms: short
// enough for a quick stop and level meter, long enough for a busy machine), in
// a buffer of about two seconds: a capture thread that a busy machine keeps
// off the processor for over a second still loses nothing. Each read hands
// over what the device has, so audio reaches the data callback once a cycle.
Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                        const StreamConfig& config,
                                                        InputDataCallback on_data,
                                                        StreamErrorCallback on_error,
                                                        InputOverrunCallback on_overrun = {});

// Decoded sound ready for the output device.
struct PcmSound {
    SampleFormat format = SampleFormat::I16;  // I16, I32, U8, F32 or F64 (little-endian)
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 0;
    std::uint32_t bytes_per_sample = 2;  // 3 for packed 24-bit
    std::vector<std::uint8_t> data;      // interleaved
};

class OutputStream {
public:
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Plays the whole sound and returns once the device has played it.
    Result<void> play_to_end(const PcmSound& sound);

private:
    friend Result<std::unique_ptr<OutputStream>> open_default_output_stream();
    OutputStream() = default;
    _snd_pcm* pcm_ = nullptr;
};

Result<std::unique_ptr<OutputStream>> open_default_output_stream();

}  // namespace orvel::audio::alsa
