#include "audio/alsa_layer.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log/log.hpp"

namespace orvel::audio::alsa {
namespace {

constexpr std::string_view kTarget = "orvel_voice::audio::capture";

std::string alsa_error(std::string_view what, int rc) {
    return fmt::format("{}: {}", what, snd_strerror(rc));
}

struct ConfigRef {
    snd_config_t* top = nullptr;
    ~ConfigRef() {
        if (top) snd_config_unref(top);
    }
};

// The plug-in type behind the default PCM ("pipewire", "pulse", ...).
std::string default_pcm_type() {
    ConfigRef ref;
    if (snd_config_update_ref(&ref.top) < 0 || !ref.top) return {};
    snd_config_t* def = nullptr;
    if (snd_config_search_definition(ref.top, "pcm", "default", &def) < 0 || !def) return {};
    std::string type;
    snd_config_t* node = nullptr;
    const char* text = nullptr;
    if (snd_config_search(def, "type", &node) >= 0 && snd_config_get_string(node, &text) >= 0 &&
        text) {
        type = text;
    }
    snd_config_delete(def);
    return type;
}

// A private PCM definition that connects straight to one source: the node
// name is a config value, never parsed as configuration text.
snd_config_t* routed_config(const std::string& type, const std::string& node) {
    snd_config_t *top = nullptr, *pcm = nullptr, *dev = nullptr, *leaf = nullptr;
    if (snd_config_top(&top) < 0) return nullptr;
    auto add_string = [&](snd_config_t* parent, const char* key, const char* value) {
        if (snd_config_imake_string(&leaf, key, value) < 0) return false;
        if (snd_config_add(parent, leaf) < 0) {
            snd_config_delete(leaf);
            return false;
        }
        return true;
    };
    bool ok = snd_config_make_compound(&pcm, "pcm", 0) >= 0 && snd_config_add(top, pcm) >= 0 &&
              snd_config_make_compound(&dev, "orvel_capture", 0) >= 0 &&
              snd_config_add(pcm, dev) >= 0 && add_string(dev, "type", type.c_str());
    if (ok && type == "pipewire") {
        ok =
            add_string(dev, "capture_node", node.c_str()) && add_string(dev, "playback_node", "-1");
    } else if (ok && type == "pulse") {
        ok = add_string(dev, "device", node.c_str());
    }
    if (!ok) {
        snd_config_delete(top);
        return nullptr;
    }
    return top;
}

std::mutex g_env_mutex;
bool g_env_route_set = false;

// Only for a default PCM that is neither the PipeWire nor the Pulse plug-in
// directly (for example a user's own wrapper around one of them): there the
// plug-ins' environment variables are the only way to pick the source.
void route_through_environment(const std::optional<std::string>& node) {
    std::lock_guard lock(g_env_mutex);
    if (node) {
        ::setenv("PIPEWIRE_NODE", node->c_str(), 1);
        ::setenv("PULSE_SOURCE", node->c_str(), 1);
        g_env_route_set = true;
    } else if (g_env_route_set) {
        ::unsetenv("PIPEWIRE_NODE");
        ::unsetenv("PULSE_SOURCE");
        g_env_route_set = false;
    }
}

int open_capture_pcm(snd_pcm_t** pcm, const InputDevice& device, int mode) {
    if (device.node) {
        const std::string type = default_pcm_type();
        if (type == "pipewire" || type == "pulse") {
            snd_config_t* conf = routed_config(type, *device.node);
            if (!conf) return -ENOMEM;
            const int rc =
                snd_pcm_open_lconf(pcm, "orvel_capture", SND_PCM_STREAM_CAPTURE, mode, conf);
            snd_config_delete(conf);
            return rc;
        }
    }
    route_through_environment(device.node);
    return snd_pcm_open(pcm, device.name.c_str(), SND_PCM_STREAM_CAPTURE, mode);
}

struct PcmCloser {
    void operator()(snd_pcm_t* p) const {
        if (p) snd_pcm_close(p);
    }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() {
        if (p) snd_pcm_hw_params_free(p);
    }
};

struct SwParams {
    snd_pcm_sw_params_t* p = nullptr;
    SwParams() { snd_pcm_sw_params_malloc(&p); }
    ~SwParams() {
        if (p) snd_pcm_sw_params_free(p);
    }
};

snd_pcm_format_t to_alsa(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT_LE;
        case SampleFormat::I16: return SND_PCM_FORMAT_S16_LE;
        case SampleFormat::U16: return SND_PCM_FORMAT_U16_LE;
        case SampleFormat::I8: return SND_PCM_FORMAT_S8;
        case SampleFormat::U8: return SND_PCM_FORMAT_U8;
        case SampleFormat::I32: return SND_PCM_FORMAT_S32_LE;
        case SampleFormat::U32: return SND_PCM_FORMAT_U32_LE;
        case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64_LE;
        default: return SND_PCM_FORMAT_UNKNOWN;
    }
}

std::size_t sample_bytes(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::F32:
        case SampleFormat::I32:
        case SampleFormat::U32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
        default: return 0;
    }
}

// Real-time, but below every thread of the sound server (PipeWire's run
// at 80 and more): enough to come before every normal thread.
constexpr int kCaptureRealtimePriority = 10;
// What PipeWire gives its own threads when real-time is refused.
constexpr int kCaptureNice = -11;

}  // namespace

// Runs on the capture thread before it reads. A normal thread on a machine
// whose every core is busy waits its turn for hundreds of milliseconds after
// the device woke it; a real-time one runs at once. The reset-on-fork flag
// keeps any child from inheriting the priority.
ThreadScheduling raise_capture_thread_priority() {
    auto realtime = [](int prio) {
        sched_param param{};
        param.sched_priority = prio;
        return ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    };
    if (realtime(kCaptureRealtimePriority))
        return {ThreadPriority::Realtime, kCaptureRealtimePriority};
    // A real-time limit below ours still lets the thread come before every
    // normal one.
    rlimit rt{};
    if (::getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur > 0 &&
        rt.rlim_cur < static_cast<rlim_t>(kCaptureRealtimePriority)) {
        const int prio = static_cast<int>(rt.rlim_cur);
        if (realtime(prio)) return {ThreadPriority::Realtime, prio};
    }
    // On Linux the nice value is the calling thread's own.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return {ThreadPriority::Normal, 0};
    rlimit nice_limit{};
    const rlim_t allowed =
        ::getrlimit(RLIMIT_NICE, &nice_limit) == 0 ? std::min<rlim_t>(nice_limit.rlim_cur, 40) : 0;
    // The limit allows nice values down to 20 - limit; the privilege any.
    for (const int nice : {kCaptureNice, std::max(kCaptureNice, 20 - static_cast<int>(allowed))}) {
        if (nice >= current) continue;
        if (::setpriority(PRIO_PROCESS, 0, nice) == 0) return {ThreadPriority::Nice, nice};
    }
    return {current < 0 ? ThreadPriority::Nice : ThreadPriority::Normal, current};
}

std::string describe(const ThreadScheduling& scheduling) {
    switch (scheduling.priority) {
        case ThreadPriority::Realtime:
            return fmt::format("real-time priority {}", scheduling.level);
        case ThreadPriority::Nice: return fmt::format("nice {}", scheduling.level);
        case ThreadPriority::Normal:
            return fmt::format("normal priority (nice {}; the system grants no higher)",
                               scheduling.level);
        case ThreadPriority::Unknown: break;
    }
    return "not running yet";
}

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return "f32";
        case SampleFormat::I16: return "i16";
        case SampleFormat::U16: return "u16";
        case SampleFormat::I8: return "i8";
        case SampleFormat::U8: return "u8";
        case SampleFormat::I32: return "i32";
        case SampleFormat::U32: return "u32";
        case SampleFormat::I64: return "i64";
        case SampleFormat::U64: return "u64";
        case SampleFormat::F64: return "f64";
        case SampleFormat::Unknown: break;
    }
    return "unknown";
}

Result<InputDevice> default_input_device(const std::optional<std::string>& node) {
    InputDevice device;
    device.node = node;
    snd_pcm_t* raw = nullptr;
    const int rc = open_capture_pcm(&raw, device, SND_PCM_NONBLOCK);
    if (rc < 0) return fail(alsa_error("cannot open the default input device", rc));
    snd_pcm_close(raw);
    return device;
}

Result<StreamConfig> default_input_config(const InputDevice& device) {
    snd_pcm_t* raw = nullptr;
    int rc = open_capture_pcm(&raw, device, SND_PCM_NONBLOCK);
    if (rc < 0) return fail(alsa_error("cannot open the input device", rc));
    PcmHandle pcm(raw);
    HwParams hw;
    if (!hw.p) return fail("out of memory");
    rc = snd_pcm_hw_params_any(pcm.get(), hw.p);
    if (rc < 0) return fail(alsa_error("cannot read the input device's configurations", rc));
    rc = snd_pcm_hw_params_set_access(pcm.get(), hw.p, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (rc < 0) return fail(alsa_error("the input device has no interleaved access", rc));

    StreamConfig cfg;
    // Formats the capture can record first, then what else the device offers.
    const SampleFormat order[] = {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16,
                                  SampleFormat::I32, SampleFormat::U32, SampleFormat::I8,
                                  SampleFormat::U8,  SampleFormat::F64};
    for (SampleFormat f : order) {
        if (snd_pcm_hw_params_test_format(pcm.get(), hw.p, to_alsa(f)) == 0) {
            cfg.format = f;
            break;
        }
    }
    if (cfg.format == SampleFormat::Unknown)
        return fail("the input device offers no known sample format");
    snd_pcm_hw_params_set_format(pcm.get(), hw.p, to_alsa(cfg.format));

    unsigned int channels = 0;
    if (snd_pcm_hw_params_test_channels(pcm.get(), hw.p, 2) == 0) {
        channels = 2;
    } else if (snd_pcm_hw_params_test_channels(pcm.get(), hw.p, 1) == 0) {
        channels = 1;
    } else if (snd_pcm_hw_params_get_channels_min(hw.p, &channels) < 0 || channels == 0) {
        return fail("the input device reports no channel count");
    }
    snd_pcm_hw_params_set_channels(pcm.get(), hw.p, channels);
    cfg.channels = static_cast<std::uint16_t>(std::min(channels, 65535u));

    unsigned int rate = 0;
    for (unsigned int r : {48000u, 44100u}) {
        if (snd_pcm_hw_params_test_rate(pcm.get(), hw.p, r, 0) == 0) {
            rate = r;
            break;
        }
    }
    if (rate == 0) {
        rate = 48000;
        int dir = 0;
        if (snd_pcm_hw_params_set_rate_near(pcm.get(), hw.p, &rate, &dir) < 0 || rate == 0) {
            return fail("the input device reports no sample rate");
        }
    }
    cfg.sample_rate = rate;
    snd_pcm_uframes_t lo = 0, hi = 0;
    if (snd_pcm_hw_params_get_buffer_size_min(hw.p, &lo) >= 0) cfg.min_buffer_frames = lo;
    if (snd_pcm_hw_params_get_buffer_size_max(hw.p, &hi) >= 0) cfg.max_buffer_frames = hi;
    return cfg;
}

Result<std::vector<ListedDevice>> list_input_devices() {
    void** hints = nullptr;
    const int rc = snd_device_name_hint(-1, "pcm", &hints);
    if (rc < 0) return fail(alsa_error("cannot list the audio devices", rc));
    std::vector<ListedDevice> out;
    for (void** h = hints; *h; ++h) {
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        const bool input = !ioid || std::strcmp(ioid, "Input") == 0;
        std::free(ioid);
        if (!input) continue;
        char* name = snd_device_name_get_hint(*h, "NAME");
        ListedDevice d;
        if (name) d.name = std::string(name);
        std::free(name);
        out.push_back(std::move(d));
    }
    snd_device_name_free_hint(hints);
    return out;
}

Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                        const StreamConfig& config,
                                                        InputDataCallback on_data,
                                                        StreamErrorCallback on_error,
                                                        InputOverrunCallback on_overrun) {
    const snd_pcm_format_t format = to_alsa(config.format);
    if (format == SND_PCM_FORMAT_UNKNOWN || config.channels == 0 || config.sample_rate == 0) {
        return fail("invalid stream configuration");
    }
    snd_pcm_t* raw = nullptr;
    int rc = open_capture_pcm(&raw, device, 0);
    if (rc < 0) return fail(alsa_error("cannot open the input device", rc));
    PcmHandle pcm(raw);

    HwParams hw;
    if (!hw.p) return fail("out of memory");
    if ((rc = snd_pcm_hw_params_any(pcm.get(), hw.p)) < 0 ||
        (rc = snd_pcm_hw_params_set_access(pcm.get(), hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (rc = snd_pcm_hw_params_set_format(pcm.get(), hw.p, format)) < 0 ||
        (rc = snd_pcm_hw_params_set_channels(pcm.get(), hw.p, config.channels)) < 0 ||
        (rc = snd_pcm_hw_params_set_rate(pcm.get(), hw.p, config.sample_rate, 0)) < 0) {
        return fail(alsa_error("the input device refused the stream configuration", rc));
    }
    // The period sets the sound server's cycle: the PipeWire plug-in asks
    // for the period as the graph's latency, the graph runs at that latency
    // rounded down to a power of two, and the plug-in wakes the reader only
    // once a whole period waits, whatever the wake-up threshold says. So the
    // period is exactly one cycle of 1024 frames at 48 kHz (21.3 ms), and
    // each cycle is handed over as it ends: 20 ms gave cycles of 512 frames
    // read two at a time, 40 ms cycles of 1024 read two at a time. The cycle
    // is what a stop waits for its last audio. Shorter cycles are missed by a
    // busy machine: a cycle that a client or the server misses loses its
    // audio before any reader sees it, with no overrun reported, and cycles
    // of 512 frames did so under load where 1024 did not. The buffer is only
    // headroom (a capture reads as soon as a cycle is there), so it is made
    // long: on a machine whose every core is busy with a build, a capture
    // thread of normal priority waits up to half a second for a processor
    // after the device woke it, and a buffer that fills meanwhile loses
    // audio. The thread raises its priority where the system allows that
    // (then it waits a few milliseconds at most); about two seconds are the
    // room for where it does not. A whole number of periods: the plug-in
    // trims a period that does not divide its buffer.
    const snd_pcm_uframes_t cycle = std::bit_ceil<snd_pcm_uframes_t>(
        std::max<snd_pcm_uframes_t>(config.sample_rate * 1024ull / 48000, 1));
    snd_pcm_uframes_t buffer_want = cycle * 96, period_want = cycle;
    int dir = 0;
    snd_pcm_hw_params_set_buffer_size_near(pcm.get(), hw.p, &buffer_want);
    snd_pcm_hw_params_set_period_size_near(pcm.get(), hw.p, &period_want, &dir);
    if ((rc = snd_pcm_hw_params(pcm.get(), hw.p)) < 0) {
        return fail(alsa_error("cannot configure the input stream", rc));
    }
    snd_pcm_uframes_t period = 0, buffer = 0;
    dir = 0;
    snd_pcm_hw_params_get_period_size(hw.p, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw.p, &buffer);
    // A device that honours the threshold wakes the capture thread for every
    // 10 ms of audio, not once a period; the PipeWire plug-in wakes it once a
    // period all the same.
    SwParams sw;
    if (sw.p && snd_pcm_sw_params_current(pcm.get(), sw.p) >= 0) {
        const snd_pcm_uframes_t wake = std::max<snd_pcm_uframes_t>(config.sample_rate / 100, 1);
        if (snd_pcm_sw_params_set_avail_min(pcm.get(), sw.p,
                                            period > 0 ? std::min(wake, period) : wake) < 0 ||
            snd_pcm_sw_params(pcm.get(), sw.p) < 0) {
            log::debug(kTarget, "The input stream keeps waking once a period");
        }
    }

    std::unique_ptr<InputStream> stream(new InputStream());
    stream->pcm_ = pcm.release();
    stream->config_ = config;
    stream->frame_bytes_ = sample_bytes(config.format) * config.channels;
    stream->period_frames_ = period > 0 ? period : config.sample_rate / 50;
    stream->buffer_frames_ = buffer;
    // Up to four periods a read. Written once here, so that the capture
    // thread never faults in a fresh page of it.
    stream->read_buffer_.assign(stream->period_frames_ * 4 * stream->frame_bytes_, 0);
    stream->on_data_ = std::move(on_data);
    stream->on_error_ = std::move(on_error);
    stream->on_overrun_ = std::move(on_overrun);
    log::debug(kTarget,
               "Input stream: {} Hz, {} channel(s), {}, period {} frames, buffer {} frames",
               config.sample_rate, config.channels, sample_format_name(config.format),
               stream->period_frames_, stream->buffer_frames_);
    return stream;
}

namespace {

// The device ring is fresh memory at every start, and the sound server's
// data thread in this process is what first writes each of its pages while
// audio flows. On a busy machine with little free memory a first write may
// have to reclaim a page, and the kernel throttles such an allocation for up
// to a tenth of a second: the data thread then misses server cycles, whose
// audio no reader ever sees. So every page is written once here, before the
// start, on the thread that starts the stream. Capture data overwrites it.
void touch_device_ring(snd_pcm_t* pcm, std::size_t ring_bytes) {
    const snd_pcm_channel_area_t* areas = nullptr;
    snd_pcm_uframes_t offset = 0, frames = 0;
    if (snd_pcm_mmap_begin(pcm, &areas, &offset, &frames) < 0 || !areas || !areas[0].addr) return;
    // Interleaved: one area for all channels, starting at the ring's base.
    auto* base = static_cast<volatile unsigned char*>(areas[0].addr) + areas[0].first / 8;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < ring_bytes; at += page) base[at] = 0;
    if (ring_bytes > 0) base[ring_bytes - 1] = 0;
}

}  // namespace

Result<void> InputStream::play() {
    if (thread_.joinable()) return {};
    int rc = snd_pcm_prepare(pcm_);
    if (rc < 0) return fail(alsa_error("cannot prepare the input stream", rc));
    touch_device_ring(pcm_, buffer_frames_ * frame_bytes_);
    rc = snd_pcm_start(pcm_);
    if (rc < 0) return fail(alsa_error("cannot start the input stream", rc));
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return fail(fmt::format("cannot start the capture thread: {}", e.what()));
    }
    return {};
}

ThreadScheduling InputStream::scheduling() const {
    const ThreadPriority priority = priority_.load();
    return {priority, priority == ThreadPriority::Unknown ? 0 : priority_level_.load()};
}

// The capture thread. Nothing here may wait on anything but the device:
// no lock, no allocation, no logging while audio flows.
void InputStream::run() {
    pthread_setname_np(pthread_self(), "orvel-capture");
    const ThreadScheduling scheduling = raise_capture_thread_priority();
    priority_level_.store(scheduling.level);
    priority_.store(scheduling.priority);
    using Clock = std::chrono::steady_clock;
    const std::size_t max_frames = read_buffer_.size() / frame_bytes_;
    // A dead sound server shows as overruns that recovery never ends; a live
    // one delivers again right after a recovery.
    constexpr int kMaxRecoveriesWithoutData = 25;
    int recoveries = 0;
    // When audio was last read.
    auto read_up_to = Clock::now();
    // The sound server's plug-ins drop audio the reader was too late for
    // without reporting an overrun. Such a loss shows as a full buffer and
    // then, once caught up, a sudden rise in how far the frames read lag
    // behind the clock.
    const auto rate = static_cast<double>(config_.sample_rate);
    const double jump = std::max(4.0 * static_cast<double>(period_frames_), rate / 20.0);
    // Cycles the sound server never delivers (the plug-in's own thread in
    // this process missed them, or the server did) fill no buffer: the lag
    // steps up by a cycle or more and stays there. So does a server whose
    // clock fell behind, losing nothing. Reads fall anywhere in a cycle, so
    // the step shows in the lowest lag of several reads in a row; slow clock
    // drift is followed.
    constexpr int kLagWindow = 8;
    const double cycle = static_cast<double>(period_frames_);
    auto started = read_up_to;
    std::uint64_t frames_read = 0;
    bool lag_known = false, buffer_filled = false;
    double usual_lag = 0.0, window_low = 0.0;
    int window_reads = 0;
    auto check_lag = [&](Clock::time_point now) {
        const double lag = std::chrono::duration<double>(now - started).count() * rate -
                           static_cast<double>(frames_read);
        if (!lag_known || lag < usual_lag) {
            lag_known = true;
            usual_lag = lag;
            return;
        }
        if (lag - usual_lag > jump && buffer_filled) {
            if (on_overrun_)
                on_overrun_(static_cast<std::uint64_t>(lag - usual_lag), InputLoss::Overrun);
            usual_lag = lag;
            buffer_filled = false;
            window_reads = 0;
            return;
        }
        buffer_filled = false;
        window_low = window_reads == 0 ? lag : std::min(window_low, lag);
        if (++window_reads < kLagWindow) return;
        window_reads = 0;
        const double step = window_low - usual_lag;
        if (step >= 0.75 * cycle) {
            if (on_overrun_) on_overrun_(static_cast<std::uint64_t>(step), InputLoss::Shortfall);
            usual_lag = window_low;
        } else if (step > 0.0) {
            usual_lag += step / 4.0;
        }
    };
    auto steady_ns = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    // Audio still waits in the device: read on before waiting for more, so
    // that a thread that came late catches up at once.
    bool behind = false;
    while (!stop_.load()) {
        const int ready = behind ? 1 : snd_pcm_wait(pcm_, 50);
        if (stop_.load()) break;
        snd_pcm_sframes_t got = 0, waiting = 0;
        const auto asked = Clock::now();
        if (ready > 0) {
            waiting = snd_pcm_avail_update(pcm_);
            if (waiting == 0) {
                behind = false;
                read_up_to_ns_.store(steady_ns(asked));
                continue;
            }
            if (waiting < 0) {
                got = waiting;
            } else {
                if (static_cast<std::size_t>(waiting) + period_frames_ >= buffer_frames_)
                    buffer_filled = true;
                // Only what is there: a blocking read of more waits until the
                // device has it all, and holds back what it already has.
                const auto want = std::min(static_cast<std::size_t>(waiting), max_frames);
                got =
                    snd_pcm_readi(pcm_, read_buffer_.data(), static_cast<snd_pcm_uframes_t>(want));
            }
        } else if (ready == 0) {
            // Nothing for a while: look whether anything is left, and at the
            // stop flag again.
            behind = true;
            continue;
        } else {
            got = ready;
        }
        if (got > 0) {
            recoveries = 0;
            read_up_to = Clock::now();
            frames_read += static_cast<std::uint64_t>(got);
            // Only once caught up: while a backlog is read the lag is not news.
            const snd_pcm_sframes_t left = snd_pcm_avail_update(pcm_);
            if (left >= 0 && static_cast<std::size_t>(left) < period_frames_) check_lag(read_up_to);
            on_data_(read_buffer_.data(), static_cast<std::size_t>(got));
            // All the device held when it was asked is in the recording now.
            if (got >= waiting) read_up_to_ns_.store(steady_ns(asked));
            behind = left != 0;
            continue;
        }
        behind = false;
        if (got == -EAGAIN || got == 0) continue;
        if ((got == -EPIPE || got == -ESTRPIPE || got == -EINTR) &&
            ++recoveries <= kMaxRecoveriesWithoutData) {
            // An overrun or a suspend: recover at once and keep recording;
            // only a recovery that brought no data waits before the next.
            if (recoveries > 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(4 * (recoveries - 1)));
            }
            if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) >= 0) {
                snd_pcm_start(pcm_);
                const auto now = Clock::now();
                if (got != -EINTR && on_overrun_) {
                    // What the buffer held is dropped by the recovery, and
                    // nothing was captured until the restart.
                    const auto gap =
                        std::chrono::duration_cast<std::chrono::microseconds>(now - read_up_to);
                    on_overrun_(
                        static_cast<std::uint64_t>(gap.count()) * config_.sample_rate / 1000000u,
                        InputLoss::Overrun);
                }
                read_up_to = now;
                // Counted above: the lag starts afresh.
                started = now;
                frames_read = 0;
                lag_known = false;
                window_reads = 0;
                continue;
            }
        }
        on_error_(recoveries > kMaxRecoveriesWithoutData
                      ? fmt::format("the device stopped delivering audio ({})",
                                    snd_strerror(static_cast<int>(got)))
                      : std::string(snd_strerror(static_cast<int>(got))));
        // The device is gone or broken: no more buffers come from it.
        return;
    }
    // Stopped: what the device captured before the stop is part of the
    // recording. A thread held up by a busy machine may have most of a
    // buffer waiting; dropping it would cut off the last words.
    snd_pcm_sframes_t left = snd_pcm_avail(pcm_);
    while (left > 0) {
        const auto want = std::min(static_cast<std::size_t>(left), max_frames);
        const snd_pcm_sframes_t got =
            snd_pcm_readi(pcm_, read_buffer_.data(), static_cast<snd_pcm_uframes_t>(want));
        if (got <= 0) break;
        on_data_(read_buffer_.data(), static_cast<std::size_t>(got));
        left -= got;
    }
}

InputStream::~InputStream() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
}

Result<std::unique_ptr<OutputStream>> open_default_output_stream() {
    snd_pcm_t* raw = nullptr;
    const int rc = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) return fail(alsa_error("no default output device", rc));
    std::unique_ptr<OutputStream> out(new OutputStream());
    out->pcm_ = raw;
    return out;
}

OutputStream::~OutputStream() {
    if (pcm_) snd_pcm_close(pcm_);
}

Result<void> OutputStream::play_to_end(const PcmSound& sound) {
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    switch (sound.format) {
        case SampleFormat::I16: format = SND_PCM_FORMAT_S16_LE; break;
        case SampleFormat::I32:
            format = sound.bytes_per_sample == 3 ? SND_PCM_FORMAT_S24_3LE : SND_PCM_FORMAT_S32_LE;
            break;
        case SampleFormat::U8: format = SND_PCM_FORMAT_U8; break;
        case SampleFormat::F32: format = SND_PCM_FORMAT_FLOAT_LE; break;
        case SampleFormat::F64: format = SND_PCM_FORMAT_FLOAT64_LE; break;
        default: return fail("unsupported output sample format");
    }
    const std::size_t frame_bytes =
        static_cast<std::size_t>(sound.bytes_per_sample) * sound.channels;
    if (frame_bytes == 0 || sound.sample_rate == 0) return fail("invalid sound");
    int rc = snd_pcm_set_params(pcm_, format, SND_PCM_ACCESS_RW_INTERLEAVED, sound.channels,
                                sound.sample_rate, 1, 100000);
    if (rc < 0) return fail(alsa_error("cannot configure the output stream", rc));
    const std::size_t frames = sound.data.size() / frame_bytes;
    std::size_t done = 0;
    while (done < frames) {
        const snd_pcm_sframes_t w =
            snd_pcm_writei(pcm_, sound.data.data() + done * frame_bytes, frames - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w == -EAGAIN) continue;
        if (snd_pcm_recover(pcm_, static_cast<int>(w), 1) < 0) {
            return fail(alsa_error("playback failed", static_cast<int>(w)));
        }
    }
    rc = snd_pcm_drain(pcm_);
    if (rc < 0) return fail(alsa_error("playback did not finish", rc));
    return {};
}

}  // namespace orvel::audio::alsa
