/*
 * Runs pipewire, wireplumber and pipewire-pulse as child processes and configures them through
 * pactl once the pulse server answers. Audio enters the virtual microphone as bytes written into a
 * FIFO, on the caller's thread or on a FeedJob's; both ways go through write_fifo. fifo_ and
 * mic_module_ describe the pipe source loaded last, so feeding, waiting and draining need
 * load_microphone to have run. The three processes stop in the reverse order of their start.
 */
#include "peers/pipewire_stack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "peers/sigpipe_guard.hpp"

namespace orvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// pactl ends its output with a newline, while the callers need the bare text: "testsink\n" would
// never equal kNullSink in make_defaults.
std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// True means that all bytes are in the FIFO, not that the reader has taken them. Empty data
// succeeds as soon as the open does.
bool write_fifo(const std::filesystem::path& fifo, const std::string& data,
                std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
    SigpipeGuard guard;
    // No reader (module not loaded) makes a non-blocking open fail with ENXIO at once.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Two bytes a sample at 16000 Hz: 32000 bytes are 1000 ms, so with a time-out of 5 s the
    // deadline is 6 s away. A full FIFO empties only as fast as the source reads, so the time-out
    // is slack on top of the audio's own length.
    const auto audio_length = std::chrono::milliseconds(
        data.size() * 1000 / (2 * static_cast<std::size_t>(PipeWireStack::kMicRate)));
    const auto deadline = Clock::now() + audio_length + timeout;
    std::size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        if ((cancel && cancel->load()) || Clock::now() >= deadline) {
            ok = false;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        // The short poll bounds how long a full FIFO can hide a cancel or the deadline: both are
        // looked at again after at most about 50 ms.
        const int r = poll(&p, 1, 50);
        if (r < 0 && errno != EINTR) {
            ok = false;
            break;
        }
        if (r <= 0) continue;
        // poll reports these without being asked; on the writing end they mean that the last
        // reader has closed the FIFO.
        if (p.revents & (POLLERR | POLLHUP)) {
            ok = false;
            break;
        }
        // A non-blocking write may take only part of the data, so the rest goes out in later
        // rounds from the offset done.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

// The thread writes into this object through a raw pointer, so it must end before the members go.
// Setting the flag first makes write_fifo give up at its next check instead of at its deadline.
FeedJob::~FeedJob() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
}

// ok_ is a plain bool: the join is what makes reading it here well ordered after the thread's
// write. A second call skips the join and returns the same result.
bool FeedJob::wait() {
    if (thread_.joinable()) thread_.join();
    return ok_;
}

PipeWireStack::PipeWireStack(const SessionBus& bus, PipeWireOptions options) : bus_(bus) {
    const auto& env = bus.env();
    auto spawn_opts = [&](const char* name) {
        SpawnOptions o;
        o.log = env.logs_dir() / fmt::format("{}.log", name);
        o.cwd = env.home();
        return o;
    };
    // The destructor does not run when the constructor throws, so the ordered shutdown is repeated
    // here. The log is read after the stops and so includes what the processes wrote while ending.
    auto fail = [&](const std::string& what, const char* log) {
        pulse_.stop();
        wireplumber_.stop();
        pipewire_.stop();
        throw std::runtime_error(
            fmt::format("{}: {}", what, log_tail(env.logs_dir() / fmt::format("{}.log", log))));
    };

    pipewire_ = PeerProcess({"pipewire"}, spawn_opts("pipewire"));
    const auto socket = env.runtime_dir() / "pipewire-0";
    // A process that dies early ends the wait at once instead of after 15 s; the running() check
    // behind it tells that case from success.
    if (!wait_until([&] { return std::filesystem::exists(socket) || !pipewire_.running(); }, 15s,
                    5ms) ||
        !pipewire_.running())
        fail("pipewire did not start", "pipewire");

    wireplumber_ = PeerProcess({"wireplumber"}, spawn_opts("wireplumber"));
    pulse_ = PeerProcess({"pipewire-pulse"}, spawn_opts("pipewire-pulse"));
    // No client before the server's socket is there: a client that finds no
    // server makes the runtime folder's pulse/ itself, which a loaded
    // machine can let it do just before the server, which then gives up.
    const auto pulse_socket = env.runtime_dir() / "pulse" / "native";
    if (!wait_until([&] { return std::filesystem::exists(pulse_socket) || !pulse_.running(); }, 15s,
                    5ms) ||
        !wait_until([&] { return pactl({"info"}, 2s).ok() || !pulse_.running(); }, 15s, 10ms) ||
        !pulse_.running())
        fail("pipewire-pulse does not answer", "pipewire-pulse");

    // A failure in the device setup is reported with wireplumber's log, as that process applies
    // the defaults.
    try {
        if (options.null_sink) load_null_sink();
        if (options.microphone) load_microphone();
        make_defaults(options.null_sink, options.microphone);
    } catch (const std::exception& e) {
        fail(e.what(), "wireplumber");
    }
}

PipeWireStack::~PipeWireStack() {
    pulse_.stop();
    wireplumber_.stop();
    pipewire_.stop();
}

std::vector<pid_t> PipeWireStack::pids() const {
    std::vector<pid_t> out;
    for (const auto* p : {&pipewire_, &wireplumber_, &pulse_}) {
        for (pid_t pid : p->tree()) out.push_back(pid);
    }
    return out;
}

// No spawn options are passed, so pactl runs in the test's own environment. A time-out comes back
// as a result that is not ok(), not as an exception.
CommandResult PipeWireStack::pactl(const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, timeout);
}

// A failed query gives an empty string, which matches no device name, so make_defaults simply
// keeps polling.
std::string PipeWireStack::default_source() const {
    auto r = pactl({"get-default-source"});
    return r.ok() ? chomp(r.out) : std::string();
}

std::string PipeWireStack::default_sink() const {
    auto r = pactl({"get-default-sink"});
    return r.ok() ? chomp(r.out) : std::string();
}

void PipeWireStack::load_null_sink() {
    auto r = pactl({"load-module", "module-null-sink", fmt::format("sink_name={}", kNullSink)});
    if (!r.ok()) throw std::runtime_error("cannot load the null sink: " + r.describe());
}

void PipeWireStack::load_microphone() {
    // Shared by all stacks in the process, so a reload gets a new path: testmic-1.fifo, then
    // testmic-2.fifo.
    static int counter = 0;
    const auto dir = bus_.env().make_dir("audio");
    fifo_ = dir / fmt::format("testmic-{}.fifo", ++counter);
    // The path becomes part of the module's argument string, where blanks separate arguments and
    // quotes group them.
    if (fifo_.string().find_first_of(" \t\"'") != std::string::npos)
        throw std::runtime_error("the FIFO path must not contain blanks or quotes");
    auto r = pactl({"load-module", "module-pipe-source", fmt::format("source_name={}", kMicrophone),
                    "file=" + fifo_.string(), "format=s16le", fmt::format("rate={}", kMicRate),
                    "channels=1"});
    if (!r.ok()) throw std::runtime_error("cannot load the virtual microphone: " + r.describe());
    // pactl prints the index of the loaded module; reload_microphone needs it to unload exactly
    // this one.
    mic_module_ = chomp(r.out);
}

void PipeWireStack::make_defaults(bool sink, bool source) {
    // wireplumber applies a new default a moment later, and one set while it is still
    // starting can be lost: set, watch, and set again now and then.
    auto settled = [&] {
        return (!sink || default_sink() == kNullSink) &&
               (!source || default_source() == kMicrophone);
    };
    const auto deadline = Clock::now() + 15s;
    // The results of the set commands are ignored, since only the watched defaults count. Each
    // round watches for up to 500 ms; a device whose flag is false is neither set nor checked.
    while (Clock::now() < deadline) {
        if (sink) pactl({"set-default-sink", kNullSink});
        if (source) pactl({"set-default-source", kMicrophone});
        if (wait_until(settled, 500ms, 20ms)) return;
    }
    throw std::runtime_error("the test devices did not become the defaults");
}

void PipeWireStack::reload_microphone() {
    if (!mic_module_.empty()) {
        auto r = pactl({"unload-module", mic_module_});
        if (!r.ok())
            throw std::runtime_error("cannot unload the virtual microphone: " + r.describe());
        std::error_code ec;
        std::filesystem::remove(fifo_, ec);
        // Cleared before the new load, so that if loading throws, a later reload does not try to
        // unload the same index again.
        mic_module_.clear();
    }
    load_microphone();
    make_defaults(false, true);
}

bool PipeWireStack::feed(std::span<const std::int16_t> samples, std::chrono::milliseconds timeout) {
    // The bytes are laid out low byte first whatever the host's order, as s16le demands: -2 is
    // 0xFFFE and becomes FE FF.
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(v & 0xff);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return feed_bytes(bytes, timeout);
}

bool PipeWireStack::feed_bytes(const std::string& raw_s16le, std::chrono::milliseconds timeout) {
    return write_fifo(fifo_, raw_s16le, timeout, nullptr);
}

bool PipeWireStack::feed_file(const std::filesystem::path& raw_s16le,
                              std::chrono::milliseconds timeout) {
    if (!std::filesystem::exists(raw_s16le)) return false;
    return feed_bytes(read_file(raw_s16le), timeout);
}

bool PipeWireStack::wait_microphone_took_all(std::chrono::milliseconds timeout) const {
    // Opening for writing fails when nothing reads the FIFO, so an unloaded microphone gives false
    // at once. FIONREAD then tells how many bytes are still unread in the pipe.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool empty = wait_until(
        [&] {
            int waiting = 0;
            return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
        },
        timeout, 10ms);
    ::close(fd);
    return empty;
}

std::unique_ptr<FeedJob> PipeWireStack::feed_async(std::string raw_s16le,
                                                   std::chrono::milliseconds timeout) {
    // The constructor is private, so make_unique cannot reach it.
    auto job = std::unique_ptr<FeedJob>(new FeedJob());
    auto* raw = job.get();
    // The thread owns copies of the path and the data, so a later reload_microphone that changes
    // fifo_ does not touch a running job.
    raw->thread_ = std::thread([raw, fifo = fifo_, data = std::move(raw_s16le), timeout] {
        raw->ok_ = write_fifo(fifo, data, timeout, &raw->cancel_);
    });
    return job;
}

std::size_t PipeWireStack::drain_microphone() {
    // This is a second reader that takes bytes away from the sound server. Run it when no feed is
    // active, or it also swallows audio still being written. A return of 32000 means one second
    // was dropped.
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t dropped = 0;
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            dropped += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // empty (EAGAIN) or no writer left
    }
    ::close(fd);
    return dropped;
}

}  // namespace orvel::test
