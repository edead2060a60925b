#include "audio/capture.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/resample.hpp"
#include "log/log.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMaxRecordingSeconds = 3600;

float finite_or_zero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

float block_peak(const std::vector<float>& block) {
    float p = 0.0f;
    for (float x : block) p = std::max(p, std::fabs(x));
    return p;
}

}  // namespace

void AtomicF32::raise_to(float v) {
    std::uint32_t seen = bits_.load();
    while (std::bit_cast<float>(seen) < v) {
        if (bits_.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(v))) return;
    }
}

std::vector<float> mix_to_mono_f32(std::span<const float> in, std::uint16_t channels) {
    if (channels < 2) {
        std::vector<float> out(in.size());
        std::transform(in.begin(), in.end(), out.begin(), finite_or_zero);
        return out;
    }
    const std::size_t frames = (in.size() + channels - 1) / channels;
    std::vector<float> out(frames);
    if (channels == 2 && in.size() % 2 == 0) {
        for (std::size_t f = 0; f < frames; ++f) {
            out[f] = (finite_or_zero(in[2 * f]) + finite_or_zero(in[2 * f + 1])) / 2.0f;
        }
        return out;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        const std::size_t end = std::min(in.size(), (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i) sum += finite_or_zero(in[i]);
        out[f] = sum / static_cast<float>(channels);
    }
    return out;
}

std::vector<float> mix_to_mono_i16(std::span<const std::int16_t> in, std::uint16_t channels) {
    if (channels < 2) {
        std::vector<float> out(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
        return out;
    }
    const std::size_t frames = (in.size() + channels - 1) / channels;
    std::vector<float> out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        std::int64_t sum = 0;
        const std::size_t end = std::min(in.size(), (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i) sum += in[i];
        const float mean = static_cast<float>(sum) / static_cast<float>(channels);
        out[f] = mean / 32768.0f;
    }
    return out;
}

std::vector<float> mix_to_mono_u16(std::span<const std::uint16_t> in, std::uint16_t channels) {
    if (channels < 2) {
        std::vector<float> out(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            out[i] = (static_cast<float>(in[i]) - 32768.0f) / 32768.0f;
        }
        return out;
    }
    const std::size_t frames = (in.size() + channels - 1) / channels;
    std::vector<float> out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        std::int64_t sum = 0;
        const std::size_t end = std::min(in.size(), (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i) sum += in[i];
        const float mean = static_cast<float>(sum) / static_cast<float>(channels);
        out[f] = (mean - 32768.0f) / 32768.0f;
    }
    return out;
}

std::size_t append_capped(CaptureBuffer& buffer, std::vector<float>& block) {
    std::lock_guard lock(buffer.mutex);
    const std::size_t room =
        buffer.max_samples > buffer.samples.size() ? buffer.max_samples - buffer.samples.size() : 0;
    const std::size_t appended = std::min(room, block.size());
    if (appended < block.size()) {
        buffer.truncated.store(true);
        block.resize(appended);
    }
    buffer.samples.insert(buffer.samples.end(), block.begin(), block.end());
    return appended;
}

float recording_level(std::span<const float> samples, std::uint32_t rate) {
    const std::size_t window = std::max<std::size_t>(256, rate / 10);
    const std::size_t n = std::min(window, samples.size());
    if (n == 0) return 0.0f;
    double acc = 0.0;
    for (std::size_t i = samples.size() - n; i < samples.size(); ++i) {
        acc += static_cast<double>(samples[i]) * samples[i];
    }
    const double rms = std::sqrt(acc / static_cast<double>(n));
    return static_cast<float>(std::min(10.0 * rms, 1.0));
}

AudioCapture::AudioCapture(VADConfig vad_config)
    : buffer_(std::make_shared<CaptureBuffer>()),
      stream_error_(std::make_shared<std::atomic<bool>>(false)),
      peak_level_(std::make_shared<AtomicF32>(0.0f)),
      frames_captured_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      vad_config_(vad_config) {}

AudioCapture::~AudioCapture() {
    if (buffer_) buffer_->is_recording.store(false);
    stream_.reset();
}

AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept {
    if (this != &other) {
        if (buffer_) buffer_->is_recording.store(false);
        stream_.reset();
        device_ = std::move(other.device_);
        stream_config_ = std::move(other.stream_config_);
        stream_ = std::move(other.stream_);
        buffer_ = std::move(other.buffer_);
        stream_error_ = std::move(other.stream_error_);
        peak_level_ = std::move(other.peak_level_);
        frames_captured_ = std::move(other.frames_captured_);
        vad_config_ = other.vad_config_;
        recording_rate_ = other.recording_rate_;
        use_ = other.use_;
    }
    return *this;
}

Result<AudioCapture> AudioCapture::create(VADConfig vad_config) {
    return AudioCapture(vad_config);
}

Result<void> AudioCapture::set_device(std::string_view id) {
    apply_linux_capture_route(id);
    const auto node = current_capture_node();
    auto device = with_quiet_audio_probe([&] { return alsa::default_input_device(node); });
    if (!device) {
        log::debug(kCaptureLogTarget, "Default input device unavailable: {}",
                   device.error().message());
        return fail("No default input device available");
    }
    auto config = with_quiet_audio_probe([&] { return alsa::default_input_config(*device); });
    if (!config) return fail(std::move(config.error()));
    device_ = std::move(*device);
    stream_config_ = *config;
    return {};
}

Result<void> AudioCapture::start_recording(CaptureUse use) {
    CaptureBuffer& buf = *buffer_;
    if (buf.is_recording.load()) {
        if (use == CaptureUse::Dictation && use_ == CaptureUse::MicrophoneTest) {
            {
                std::lock_guard lock(buf.mutex);
                buf.samples.clear();
            }
            buf.truncated.store(false);
            peak_level_->store(0.0f);
            frames_captured_->store(0);
            use_ = CaptureUse::Dictation;
            log::info(kCaptureLogTarget, "Dictation took over the microphone test's recording");
        }
        return {};
    }
    {
        std::lock_guard lock(buf.mutex);
        buf.samples.clear();
    }
    buf.is_recording.store(true);
    buf.truncated.store(false);
    stream_error_->store(false);
    peak_level_->store(0.0f);
    frames_captured_->store(0);

    auto stop_with = [&](Error e) -> Result<void> {
        buf.is_recording.store(false);
        return fail(std::move(e));
    };
    if (!device_ || !stream_config_) {
        if (auto r = set_device("default"); !r) return stop_with(std::move(r.error()));
    }
    const alsa::StreamConfig cfg = *stream_config_;
    if (cfg.format != alsa::SampleFormat::F32 && cfg.format != alsa::SampleFormat::I16 &&
        cfg.format != alsa::SampleFormat::U16) {
        return stop_with(Error("Unsupported sample format"));
    }
    {
        std::lock_guard lock(buf.mutex);
        buf.max_samples = static_cast<std::size_t>(cfg.sample_rate) * kMaxRecordingSeconds;
        buf.samples.reserve(std::min<std::size_t>(buf.max_samples, cfg.sample_rate * 60u));
    }

    auto buffer = buffer_;
    auto peak = peak_level_;
    auto frames = frames_captured_;
    const std::uint16_t channels = cfg.channels;
    const alsa::SampleFormat format = cfg.format;
    auto on_data = [buffer, peak, frames, channels, format](const void* data, std::size_t nframes) {
        if (!buffer->is_recording.load()) return;
        const std::size_t n = nframes * channels;
        std::vector<float> block;
        switch (format) {
            case alsa::SampleFormat::F32:
                block = mix_to_mono_f32({static_cast<const float*>(data), n}, channels);
                break;
            case alsa::SampleFormat::I16:
                block = mix_to_mono_i16({static_cast<const std::int16_t*>(data), n}, channels);
                break;
            case alsa::SampleFormat::U16:
                block = mix_to_mono_u16({static_cast<const std::uint16_t*>(data), n}, channels);
                break;
            default: return;
        }
        if (block.empty()) return;
        const std::size_t appended = append_capped(*buffer, block);
        if (appended == 0) return;
        frames->fetch_add(appended);
        const float p = block_peak(block);
        if (p > 0.0f) peak->raise_to(p);
    };
    auto error_flag = stream_error_;
    auto on_error = [error_flag](const std::string& text) {
        error_flag->store(true);
        log::error(kCaptureLogTarget, "Audio stream error: {}", text);
    };

    auto stream = alsa::build_input_stream(*device_, cfg, std::move(on_data), std::move(on_error));
    if (!stream) return stop_with(std::move(stream.error()));
    if (auto r = (*stream)->play(); !r) {
        stream->reset();
        return stop_with(std::move(r.error()));
    }
    stream_ = std::move(*stream);
    recording_rate_ = cfg.sample_rate;
    use_ = use;
    return {};
}

std::uint32_t AudioCapture::rate_of_last_recording() const {
    if (recording_rate_) return *recording_rate_;
    if (stream_config_) return stream_config_->sample_rate;
    return 16000;
}

Result<CapturedAudio> AudioCapture::finish_stop(std::vector<float> copy) const {
    const std::uint32_t rate = rate_of_last_recording();
    if (buffer_->truncated.load()) {
        log::warn(kCaptureLogTarget, "Recording reached the {} s limit; later audio was dropped",
                  kMaxRecordingSeconds);
    }
    if (rate == 16000) return CapturedAudio{std::move(copy), 16000};
    auto converted = resample_to_16k_mono(copy, rate);
    if (!converted) return fail(std::move(converted.error()));
    return CapturedAudio{std::move(*converted), 16000};
}

Result<CapturedAudio> AudioCapture::stop_recording_blocking() {
    buffer_->is_recording.store(false);
    std::size_t previous = 0;
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(15ms);
        std::size_t len;
        {
            std::lock_guard lock(buffer_->mutex);
            len = buffer_->samples.size();
        }
        if (len == previous) break;
        previous = len;
    }
    stream_.reset();
    std::this_thread::sleep_for(10ms);
    std::vector<float> copy;
    {
        std::lock_guard lock(buffer_->mutex);
        copy = buffer_->samples;
    }
    return finish_stop(std::move(copy));
}

runtime::Task<Result<CapturedAudio>> AudioCapture::stop_recording() {
    namespace asio = boost::asio;
    buffer_->is_recording.store(false);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::size_t previous = 0;
    for (int i = 0; i < 4; ++i) {
        timer.expires_after(15ms);
        co_await timer.async_wait(asio::use_awaitable);
        std::size_t len;
        {
            std::lock_guard lock(buffer_->mutex);
            len = buffer_->samples.size();
        }
        if (len == previous) break;
        previous = len;
    }
    // Joining the capture thread and converting may take a moment: not on
    // the io threads.
    auto self = this;
    co_return co_await runtime::blocking([self]() -> Result<CapturedAudio> {
        self->stream_.reset();
        std::this_thread::sleep_for(10ms);
        std::vector<float> copy;
        {
            std::lock_guard lock(self->buffer_->mutex);
            copy = self->buffer_->samples;
        }
        return self->finish_stop(std::move(copy));
    });
}

runtime::Task<Result<CapturedAudio>> AudioCapture::stop_and_get_test_result() {
    auto result = co_await stop_recording();
    if (result && !result->samples.empty()) {
        double acc = 0.0;
        for (float x : result->samples) acc += static_cast<double>(x) * x;
        const double rms = std::sqrt(acc / static_cast<double>(result->samples.size()));
        log::info(kCaptureLogTarget, "Test stopped: {} samples, RMS: {}, sample_rate: {}",
                  result->samples.size(), rms, result->sample_rate);
    }
    co_return result;
}

float AudioCapture::get_current_recording_level() const {
    if (!buffer_->is_recording.load()) return 0.0f;
    const std::uint32_t rate = recording_rate_  ? *recording_rate_
                               : stream_config_ ? stream_config_->sample_rate
                                                : 16000;
    std::lock_guard lock(buffer_->mutex);
    return recording_level(buffer_->samples, rate);
}

bool AudioCapture::fallback_needs_listing(const std::optional<std::string>& configured_id) const {
    if (!has_device() || !configured_id) return false;
    return linux_capture_node_for_device_id(*configured_id).has_value();
}

bool AudioCapture::try_fallback_if_disconnected(const std::optional<std::string>& configured_id) {
    if (!fallback_needs_listing(configured_id)) return false;
    return try_fallback_if_disconnected(configured_id, list_linux_session_sources());
}

bool AudioCapture::try_fallback_if_disconnected(const std::optional<std::string>& configured_id,
                                                const Result<std::vector<AudioDevice>>& listing) {
    if (!fallback_needs_listing(configured_id)) return false;
    if (!listing) {
        // Not knowing is not "gone": a hung or restarting sound server must
        // not make us forget the user's microphone.
        log::debug(kCaptureLogTarget, "Device list unavailable ({}); keeping {}",
                   listing.error().message(), *configured_id);
        return false;
    }
    if (device_list_contains(*listing, *configured_id)) return false;
    if (!set_device("default")) return false;
    log::info(kCaptureLogTarget, "Audio device {} disconnected, fell back to default",
              *configured_id);
    return true;
}

}  // namespace orvel::audio
