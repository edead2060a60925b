#include "logger/app_log.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/private_files.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/paths.hpp"
#include "config/settings_json.hpp"
#include "config/version.hpp"
#include "logger/alert_lines.hpp"
#include "logger/app_log_test_hooks.hpp"
#include "logger/db_log.hpp"
#include "logger/logging_config_reader.hpp"

namespace orvel::app_log {
namespace {

using config::LoggingConfig;
using config::LogLevel;
using log::Level;
using std::chrono::system_clock;

// --- outputs ----------------------------------------------------------------

std::atomic<const test_hooks::Outputs*> g_outputs{nullptr};
std::atomic<int> g_prerelease_override{-1};  // -1: the build's own answer

// The standard error as the process started with it, taken at init: the
// audio device probes point descriptor 2 at /dev/null while they run (the
// audio layer's diagnostics), and the program's own lines of every other
// thread must not go with them.
std::atomic<int> g_stderr_fd{STDERR_FILENO};

void write_stderr(std::string_view text) {
    if (const auto* o = g_outputs.load(); o && o->write_stderr) {
        o->write_stderr(text);
        return;
    }
    // One write per line so lines of different threads do not interleave;
    // errors are ignored.
    const int fd = g_stderr_fd.load();
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void send_row(DbLogRow row) {
    if (const auto* o = g_outputs.load(); o && o->send_row) {
        o->send_row(std::move(row));
        return;
    }
    send_db_log_row(std::move(row));
}

void flush_rows() {
    if (const auto* o = g_outputs.load(); o && o->flush_rows) {
        o->flush_rows();
        return;
    }
    flush_db_logs();
}

void queue_alert(std::string line) {
    if (const auto* o = g_outputs.load(); o && o->queue_alert) {
        o->queue_alert(std::move(line));
        return;
    }
    queue_alert_line(std::move(line));
}

system_clock::time_point now() {
    if (const auto* o = g_outputs.load(); o && o->now) return o->now();
    return system_clock::now();
}

bool prerelease() {
    int v = g_prerelease_override.load();
    return v < 0 ? config::is_prerelease_build() : v == 1;
}

LoggingConfig maybe_override(LoggingConfig config) {
    return prerelease() ? apply_prerelease_override(config) : config;
}

// --- state ------------------------------------------------------------------

struct AppLogState {
    std::mutex mutex;
    // Set when a holder of the lock left by an exception part-way through an
    // update; like a poisoned lock it stays set until cleared.
    bool poisoned = false;
    LoggingConfig config;
    std::deque<std::string> ring;
};

// Created on first use and never destroyed, so threads that still log while
// the process exits find it intact.
AppLogState& APP_LOG_STATE() {
    static AppLogState* state = new AppLogState();
    return *state;
}

class StateLock {
public:
    explicit StateLock(AppLogState& state)
        : state_(state),
          lock_(state.mutex),
          exceptions_(std::uncaught_exceptions()),
          was_poisoned_(state.poisoned) {}
    ~StateLock() {
        if (std::uncaught_exceptions() > exceptions_) state_.poisoned = true;
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    bool was_poisoned() const { return was_poisoned_; }
    AppLogState* operator->() const { return &state_; }

private:
    AppLogState& state_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_;
};

// Mirrors whether debug records are accepted, so the facade's question costs
// no lock; the log operation still decides under the lock.
std::atomic<bool> g_debug_accepted{false};

// Called with the lock held whenever the live configuration changes.
void set_live_config(StateLock& state, const LoggingConfig& config) {
    state->config = config;
    g_debug_accepted.store(level_accepted(config, Level::Debug));
}

void trim_ring(StateLock& state) {
    while (state->ring.size() > state->config.max_records) state->ring.pop_front();
}

std::atomic<bool> INITIALIZED{false};

// --- the facade's logger ----------------------------------------------------

class AppLoggerStatic final : public log::Logger {
public:
    // Debug and trace records the settings refuse are never formatted.
    bool wants(Level level) const override {
        return level <= Level::Info || (level == Level::Debug && g_debug_accepted.load());
    }

    void log(Level level, std::string_view target, std::string message) override {
        auto render = [&]() -> std::string { return std::move(message); };
        log_lazy(level, target, log::MessageRef(render));
    }

    void log_lazy(Level level, std::string_view target, log::MessageRef message) override {
        // Nothing may escape into the logging code's thread; an output failure
        // is silent.
        try {
            record(level, target, message);
        } catch (...) {
        }
    }

    void flush() override {
        std::fflush(stderr);
        flush_rows();
    }

private:
    void record(Level level, std::string_view target, log::MessageRef render) const {
        bool accepted = false;
        std::uint32_t max_records = 0;
        {
            StateLock state(APP_LOG_STATE());
            accepted = level_accepted(state->config, level);
            max_records = state->config.max_records;
        }
        if (level >= Level::Debug && !accepted) return;

        std::string message = kept_log_message(render());
        system_clock::time_point when = now();
        std::string line = format_log_line(when, level, target, message);

        if (level <= stderr_threshold_) write_stderr(line + "\n");

        if (accepted) {
            bool stored = false;
            {
                StateLock state(APP_LOG_STATE());
                if (state.was_poisoned()) {
                    stderr_fallback("Log mutex poisoned, recovering: " + line);
                }
                // Decided again: a reconfigure since the first look wins.
                if (level_accepted(state->config, level)) {
                    state->ring.push_back(line);
                    trim_ring(state);
                    stored = true;
                }
            }
            if (stored) {
                try {
                    send_row(DbLogRow{
                        .id = new_uuid_v4(),
                        .level = std::string(log::level_name(level)),
                        .message = message,
                        .module = std::string(target),
                        .timestamp = format_rfc3339(
                            std::chrono::time_point_cast<std::chrono::nanoseconds>(when)),
                        .max_records = max_records,
                    });
                } catch (...) {
                    // A failed hand-off to the writer is ignored.
                }
            }
        }

        if (level == Level::Error || level == Level::Warn) queue_alert(std::move(line));
    }

    Level stderr_threshold_ = Level::Info;
};

constinit AppLoggerStatic LOGGER;

// The settings file as text, or nothing when it cannot be used: a FIFO or a
// device under that name would stall or flood the process before it even
// has a window; the configuration manager deals with such a file later.
std::string read_settings_text(const std::string& path) {
    auto text = read_regular_file(path, config::kMaxConfigBytes);
    if (!text || json_nesting_exceeds(*text, config::kMaxConfigNesting)) return {};
    return std::move(*text);
}

// Hours, minutes, seconds and milliseconds of "HH:MM:SS.mmm"; seconds may be
// 60 (a leap second), as a time-of-day parser accepts.
bool parse_time_of_day(std::string_view t) {
    if (t.size() != 12 || t[2] != ':' || t[5] != ':' || t[8] != '.') return false;
    auto two = [&](std::size_t at, int max) {
        char a = t[at], b = t[at + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return false;
        return (a - '0') * 10 + (b - '0') <= max;
    };
    for (std::size_t i : {9u, 10u, 11u}) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return two(0, 23) && two(3, 59) && two(6, 60);
}

// The line's time of day on today's UTC date, or yesterday's when that would
// lie in the future (the line was logged before midnight).
std::string entry_timestamp(std::string_view tod, system_clock::time_point at) {
    using namespace std::chrono;
    std::string today = format_time_of_day(at);
    auto day = floor<days>(at);
    if (std::string_view(today) < tod) day -= days(1);
    year_month_day ymd{day};
    return fmt::format("{:04}-{:02}-{:02}T{}+00:00", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod);
}

}  // namespace

std::string kept_log_message(std::string_view message) {
    // The end of a cut never splits a character; redaction looks at a
    // bounded text, but at more than is kept, so that a secret met at the
    // first cut is gone with what the second one drops.
    auto cut = [](std::string_view s, std::size_t limit) {
        std::size_t at = std::min(limit, s.size());
        while (at > 0 && !text::is_char_boundary(s, at)) --at;
        return s.substr(0, at);
    };
    const std::size_t whole = message.size();
    const std::size_t looked_at = 4 * kMaxLogMessageBytes;
    std::string out = sanitize_log_text(cut(message, looked_at));
    if (whole <= looked_at && out.size() <= kMaxLogMessageBytes) return out;
    const std::string note = fmt::format(" … [message cut, {} bytes in all]", whole);
    out.resize(cut(out, kMaxLogMessageBytes - note.size()).size());
    out += note;
    return out;
}

std::string_view LogEntry::time_of_day() const {
    std::string_view ts = timestamp;
    return ts.size() >= 23 ? ts.substr(11, 12) : std::string_view{};
}

LoggingConfig apply_prerelease_override(LoggingConfig config) {
    config.enabled = true;
    config.level = LogLevel::Debug;
    if (config.max_records < 2000) config.max_records = 2000;
    return config;
}

std::string_view log_level_text(LogLevel level) {
    return config::to_text(level);
}

bool level_accepted(const LoggingConfig& config, Level level) {
    if (!config.enabled) return false;
    int limit = 0;
    switch (config.level) {
        case LogLevel::Off: return false;
        case LogLevel::Error: limit = static_cast<int>(Level::Error); break;
        case LogLevel::Warn: limit = static_cast<int>(Level::Warn); break;
        case LogLevel::Info: limit = static_cast<int>(Level::Info); break;
        case LogLevel::Debug: limit = static_cast<int>(Level::Debug); break;
    }
    return static_cast<int>(level) <= limit;
}

void stderr_fallback(std::string_view message) {
    std::string text = "[app_log FALLBACK] ";
    text.append(message);
    text.push_back('\n');
    write_stderr(text);
}

LoggingConfig load_logging_config_from_disk(const LoggingConfig& defaults) {
    LoggingConfig base = maybe_override(defaults);
    // The data folder the configuration manager will use, ORVEL_CONFIG_DIR
    // included: another folder's settings are not this run's.
    const char* over = std::getenv("ORVEL_CONFIG_DIR");
    const bool overridden = over && text::is_valid_utf8(over);
    std::optional<std::string> home = home_dir_from_env();
    if (!overridden && (!home || home->empty())) return base;
    auto dir = config::orvel_dir_path();
    if (!dir) return base;
    const std::string path = (*dir / "config.json").string();
    // A settings file that cannot be read leaves the defaults, silently.
    try {
        std::string text = read_settings_text(path);
        if (text.empty()) return base;
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded() || !doc.is_object()) return base;
        auto it = doc.find("logging");
        if (it == doc.end()) return base;
        Result<LoggingConfig> section = read_logging_config(*it);
        return maybe_override(section ? *section : defaults);
    } catch (...) {
        return base;
    }
}

void init(const LoggingConfig& defaults) {
    if (INITIALIZED.exchange(true)) return;
    if (const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); fd >= 0) g_stderr_fd.store(fd);
    LoggingConfig config = load_logging_config_from_disk(defaults);
    {
        StateLock state(APP_LOG_STATE());
        set_live_config(state, config);
        state->ring.clear();
    }
    if (!log::set_logger(&LOGGER)) {
        stderr_fallback(
            "CRITICAL: log::set_logger failed \u2014 another logger was already registered. "
            "In-app logging will not work.");
    }
    log::set_max_level(log::LevelFilter::Debug);
    if (config.enabled) {
        log::info(kTarget, "App logging active at startup (level={}, max_records={})",
                  log_level_text(config.level), config.max_records);
    } else {
        write_stderr("[app_log] Logging disabled in config. Enable in Settings > Advanced.\n");
    }
}

void reconfigure(const LoggingConfig& config) {
    StateLock state(APP_LOG_STATE());
    if (state.was_poisoned()) stderr_fallback("Log mutex poisoned during reconfigure, recovering");
    bool was_enabled = state->config.enabled;
    LoggingConfig live = maybe_override(config);
    set_live_config(state, live);
    trim_ring(state);
    if (live.enabled && !was_enabled) {
        state->ring.push_back(
            fmt::format("{} INFO [app_log] Logging enabled (level={}, max_records={})",
                        format_time_of_day(now()), log_level_text(live.level), live.max_records));
    }
}

LoggingConfig current_config() {
    StateLock state(APP_LOG_STATE());
    return state->config;
}

bool is_empty() {
    StateLock state(APP_LOG_STATE());
    return state->ring.empty();
}

std::string get_snapshot() {
    StateLock state(APP_LOG_STATE());
    std::string out;
    for (std::size_t i = 0; i < state->ring.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(state->ring[i]);
    }
    return out;
}

std::vector<LogEntry> recent_log_entries(std::size_t limit) {
    StateLock state(APP_LOG_STATE());
    const auto& ring = state->ring;
    std::size_t skip = ring.size() > limit ? ring.size() - limit : 0;
    system_clock::time_point at = now();
    std::vector<LogEntry> out;
    const RE2& re = log_line_re();
    std::string tod, level, target, message;
    for (auto it = ring.begin() + static_cast<std::ptrdiff_t>(skip); it != ring.end(); ++it) {
        if (!RE2::PartialMatch(*it, re, &tod, &level, &target, &message)) continue;
        if (!parse_time_of_day(tod)) continue;
        out.push_back(LogEntry{
            .timestamp = entry_timestamp(tod, at),
            .level = level,
            .message = sanitize_log_text(message),
        });
    }
    return out;
}

void log_injection_success(std::size_t chars, std::size_t words, std::string_view method) {
    if (log::max_level_filter() < log::LevelFilter::Info) return;
    log::info(kTarget, "Injection success: chars={} words={} method={}", chars, words, method);
}

// --- test seams ---------------------------------------------------------------

namespace test_hooks {

void set_outputs(const Outputs* outputs) {
    g_outputs.store(outputs);
}

void set_prerelease(std::optional<bool> value) {
    g_prerelease_override.store(value ? (*value ? 1 : 0) : -1);
}

void reset_state(const LoggingConfig& config) {
    StateLock state(APP_LOG_STATE());
    state->poisoned = false;
    set_live_config(state, config);
    state->ring.clear();
}

void run_locked(const std::function<void()>& fn) {
    StateLock state(APP_LOG_STATE());
    fn();
}

}  // namespace test_hooks

}  // namespace orvel::app_log
